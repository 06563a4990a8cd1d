// Warm start-up of the real program with a 10,000-entry playlist (or another
// size), stage by stage from the exec to the window mapped and first painted,
// beside a bare Qt 6 window (a list and a label: the floor of our stack) and,
// when it is installed, Audacious; then the program's idle resident memory.
// The programs take turns within each round. Needs an X display with a window
// manager (scripts/x-env.sh start) and prints its figures.
//   startup [--dummy] [--entries N] [runs] [executable]   (default 9 rounds
//   after one warm-up round, of the tarvena built beside it, with 10,000
//   entries; another executable compares builds)
// The programs start as on a desktop: with a session bus (a private one when
// none is named) and a PulseAudio server with a null sink. --dummy leaves the
// sound server out and gives the program SDL's dummy output.
//
// "mapped" is seen from outside, the same way for every program: the moment
// the window manager maps the frame around the program's window (the
// program's _NET_WM_PID). The stages come from the programs' own
// "tarvena-probe <stage> <ns>" lines, each stage ending at its stamp.
#include "fixtures.h"
#include "pulse.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

long long monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// tarvena.list with `count` entries, UTF-16LE with its mark and CR LF.
void writePlaylist(const std::filesystem::path& file, int count) {
    std::ofstream out(file, std::ios::binary);
    out.write("\xFF\xFE", 2);
    for (int i = 0; i < count; ++i) {
        const std::string line = "/home/user/Music/Artist " + std::to_string(i % 300) + "/Album " +
                                 std::to_string(i % 40) + "/" + std::to_string(i) +
                                 " - Some Title.mp3\r\n";
        for (char c : line)
            out.put(c).put('\0');
    }
}

// A field of /proc/PID/status in kB ("VmRSS", "RssAnon", "RssFile").
long statusKb(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0)
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    return -1;
}

// What the stamps mean, for the table; a stamp not named here shows as it is.
const std::map<std::string, std::string> kStageNames = {
    {"main", "shared libraries (exec to main)"},
    {"application", "QApplication"},
    {"window", "window built"},
    {"settings file", "settings file read"},
    {"frame", "frame extents"},
    {"settings", "settings applied"},
    {"playlist", "playlist loaded"},
    {"hotkeys", "hotkeys registered"},
    {"engine", "engine version and init"},
    {"shown", "show()"},
    {"mapped", "mapped (first expose)"},
    {"painted", "first paint flushed"},
};

// Watches the root window for the frame the window manager maps around a
// window of a given process.
class MapWatch {
public:
    MapWatch() : c_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(c_)) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
        pidAtom_ = atom("_NET_WM_PID");
        xcb_flush(c_);
    }
    ~MapWatch() { xcb_disconnect(c_); }
    bool ok() const { return root_ != 0; }
    int fd() const { return xcb_get_file_descriptor(c_); }

    void watch(pid_t pid) {
        pid_ = pid;
        frames_.clear();
        mappedAt_ = -1;
    }
    // Handles what has arrived; the time the frame was mapped, or -1.
    long long poll() {
        while (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) {
            const long long now = monotonicNs();
            switch (ev->response_type & 0x7f) {
            case XCB_REPARENT_NOTIFY: {
                const auto* r = reinterpret_cast<xcb_reparent_notify_event_t*>(ev);
                // The frame maps after the window is put in it; a tray
                // icon goes into the tray's window, mapped long before.
                if (r->event == root_ && r->parent != root_ && pidOf(r->window) == pid_)
                    frames_.insert(r->parent);
                break;
            }
            case XCB_MAP_NOTIFY: {
                const auto* m = reinterpret_cast<xcb_map_notify_event_t*>(ev);
                if (m->event == root_ && frames_.count(m->window) && mappedAt_ < 0) mappedAt_ = now;
                break;
            }
            default:
                break;
            }
            std::free(ev);
        }
        return mappedAt_;
    }

private:
    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t a = r ? r->atom : 0;
        std::free(r);
        return a;
    }
    pid_t pidOf(xcb_window_t w) {
        xcb_get_property_reply_t* r = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, w, pidAtom_, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        pid_t pid = -1;
        if (r && xcb_get_property_value_length(r) == 4)
            pid = static_cast<pid_t>(*static_cast<const uint32_t*>(xcb_get_property_value(r)));
        std::free(r);
        return pid;
    }
    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
    xcb_atom_t pidAtom_ = 0;
    pid_t pid_ = -1;
    std::set<xcb_window_t> frames_;
    long long mappedAt_ = -1;
};

struct Program {
    std::string name;
    std::vector<std::string> argv;
    bool stamps; // prints tarvena-probe lines up to "painted"
};

struct Run {
    std::vector<std::pair<std::string, double>> stages; // stamp, ms since the exec
    double mapped = -1;                                 // frame mapped, ms since the exec
    long rssKb = -1, anonKb = -1, fileKb = -1;
};

std::vector<std::pair<std::string, double>> stampsOf(const std::string& text, long long start) {
    std::vector<std::pair<std::string, double>> out;
    const std::string key = "tarvena-probe ";
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        if (at > 0 && text[at - 1] != '\n') continue;
        const auto end = text.find('\n', at);
        if (end == std::string::npos) break;
        const auto space = text.rfind(' ', end); // stage names may hold spaces
        if (space < at + key.size()) continue;
        const std::string stage = text.substr(at + key.size(), space - at - key.size());
        if (stage == "tray") continue;
        out.emplace_back(stage,
                         (std::stoll(text.substr(space + 1, end - space - 1)) - start) / 1e6);
    }
    return out;
}

Run runOnce(MapWatch& x, const Program& program, const std::filesystem::path& dir,
            bool measureRss) {
    int pipeFd[2];
    if (pipe(pipeFd) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFd[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFd[0]);
    std::filesystem::current_path(dir);
    std::vector<char*> argv;
    for (const std::string& a : program.argv)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    x.poll(); // what earlier runs left
    pid_t pid = 0;
    const long long start = monotonicNs();
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFd[1]);
    Run run;
    if (rc != 0) {
        close(pipeFd[0]);
        return run;
    }
    x.watch(pid);
    std::string text;
    bool open = true;
    const long long giveUp = start + 20'000'000'000LL;
    while (monotonicNs() < giveUp) {
        const long long mappedAt = x.poll();
        if (mappedAt >= 0) run.mapped = (mappedAt - start) / 1e6;
        const bool painted =
            !program.stamps || text.find("tarvena-probe painted ") != std::string::npos;
        if (run.mapped >= 0 && painted && (!program.stamps || text.back() == '\n')) break;
        pollfd fds[2] = {{x.fd(), POLLIN, 0}, {pipeFd[0], POLLIN, 0}};
        ::poll(fds, open ? 2 : 1, 100);
        if (open && (fds[1].revents & (POLLIN | POLLHUP))) {
            char buf[4096];
            const ssize_t n = read(pipeFd[0], buf, sizeof buf);
            if (n <= 0)
                open = false;
            else
                text.append(buf, n);
        }
    }
    if (program.stamps) run.stages = stampsOf(text, start);
    if (measureRss) {
        std::this_thread::sleep_for(std::chrono::seconds(2)); // idle: the status timer ticks
        run.rssKb = statusKb(pid, "VmRSS");
        run.anonKb = statusKb(pid, "RssAnon");
        run.fileKb = statusKb(pid, "RssFile");
    }
    kill(pid, SIGKILL); // no save: the list stays as generated
    close(pipeFd[0]);
    waitpid(pid, nullptr, 0);
    if (run.mapped < 0) std::fprintf(stderr, "startup: %s: no mapped window seen\n", argv[0]);
    return run;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

bool installed(const char* name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    for (std::size_t at = 0; at <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', at), dirs.size());
        if (access((dirs.substr(at, end - at) + "/" + name).c_str(), X_OK) == 0) return true;
        at = end + 1;
    }
    return false;
}

void printStages(const Program& program, const std::vector<Run>& runs, double floorMapped) {
    // Stages in the order the program stamps them (taken from the first run).
    std::printf("\n%s, medians of %zu runs (ms):\n  %-34s %8s %8s\n", program.name.c_str(),
                runs.size(), "stage", "stage", "since exec");
    for (std::size_t i = 0; i < runs.front().stages.size(); ++i) {
        const std::string& stage = runs.front().stages[i].first;
        std::vector<double> took, at;
        for (const Run& r : runs) {
            if (i >= r.stages.size() || r.stages[i].first != stage) continue;
            at.push_back(r.stages[i].second);
            took.push_back(r.stages[i].second - (i == 0 ? 0 : r.stages[i - 1].second));
        }
        const auto named = kStageNames.find(stage);
        std::printf("  %-34s %8.1f %8.1f\n",
                    named == kStageNames.end() ? stage.c_str() : named->second.c_str(),
                    median(took), median(at));
    }
    std::vector<double> mapped;
    for (const Run& r : runs)
        mapped.push_back(r.mapped);
    std::printf("  %-34s %8s %8.1f   (min %.1f, max %.1f)", "frame mapped (seen by the bench)", "",
                median(mapped), *std::min_element(mapped.begin(), mapped.end()),
                *std::max_element(mapped.begin(), mapped.end()));
    if (floorMapped > 0) std::printf("  %.2f x the bare Qt window", median(mapped) / floorMapped);
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "startup: needs an X display (eval \"$(scripts/x-env.sh start)\")\n");
        return 1;
    }
    MapWatch x;
    if (!x.ok()) {
        std::fprintf(stderr, "startup: cannot connect to the X display\n");
        return 1;
    }
    bool dummy = false;
    int entries = 10000;
    for (; argc > 1 && std::strncmp(argv[1], "--", 2) == 0; --argc, ++argv) {
        if (std::strcmp(argv[1], "--dummy") == 0) {
            dummy = true;
        } else if (std::strcmp(argv[1], "--entries") == 0 && argc > 2) {
            entries = std::max(0, std::atoi(argv[2]));
            --argc, ++argv;
        } else {
            std::fprintf(stderr, "startup: unknown option %s\n", argv[1]);
            return 1;
        }
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const std::string exe = std::filesystem::absolute(argc > 2 ? argv[2] : TARVENA_EXE);
    const testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "home");
    writePlaylist(dir / "tarvena.list", entries);
    setenv("TARVENA_STARTUP_PROBE", "1", 1);
    // Audacious keeps its settings in a home of its own for the bench.
    setenv("XDG_CONFIG_HOME", (dir / "home").c_str(), 1);

    // The desktop's services; the bus ends with the bench.
    pid_t busPid = -1;
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        const std::string bus =
            testsupport::shell("dbus-daemon --session --fork --print-address=1 --print-pid=1");
        const auto newline = bus.find('\n');
        if (newline == std::string::npos) {
            std::fprintf(stderr, "startup: cannot start a session bus (dbus-daemon)\n");
            return 1;
        }
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.substr(0, newline).c_str(), 1);
        busPid = std::atoi(bus.c_str() + newline + 1);
    }
    std::optional<testsupport::PulseServer> sound;
    if (dummy) {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
    } else {
        sound.emplace(dir / "sound");
        if (!sound->running()) {
            std::fprintf(stderr, "startup: cannot start the sound server\n");
            return 1;
        }
    }

    std::vector<Program> programs = {
        {"tarvena", {exe}, true},
        {"bare Qt 6 window (list and label)", {BARE_WINDOW_EXE}, true},
    };
    if (installed("audacious"))
        programs.push_back({"Audacious", {"audacious"}, false});
    else
        std::printf("Audacious is not installed: compared with the bare Qt window only\n");

    std::vector<std::vector<Run>> runs(programs.size());
    for (int round = -1; round < rounds; ++round) { // round -1 warms caches and fonts
        for (std::size_t p = 0; p < programs.size(); ++p) {
            Run run = runOnce(x, programs[p], dir.path(), p == 0 && round == rounds - 1);
            if (run.mapped < 0) {
                if (busPid > 0) kill(busPid, SIGTERM);
                return 1;
            }
            if (round >= 0) runs[p].push_back(std::move(run));
        }
    }
    if (busPid > 0) kill(busPid, SIGTERM);

    std::vector<double> bare;
    for (const Run& r : runs[1])
        bare.push_back(r.mapped);
    for (std::size_t p = 0; p < programs.size(); ++p) {
        if (programs[p].stamps)
            printStages(programs[p], runs[p], p == 1 ? -1 : median(bare));
        else {
            std::vector<double> mapped;
            for (const Run& r : runs[p])
                mapped.push_back(r.mapped);
            std::printf("\n%s, medians of %zu runs: frame mapped %.1f ms since exec "
                        "(min %.1f, max %.1f)\n",
                        programs[p].name.c_str(), runs[p].size(), median(mapped),
                        *std::min_element(mapped.begin(), mapped.end()),
                        *std::max_element(mapped.begin(), mapped.end()));
        }
    }
    const Run& last = runs[0].back();
    std::printf("\nbudget: tarvena mapped within 1.1 x the bare Qt window's, at or below "
                "Audacious'\n");
    std::printf("idle RSS after start, %d entries: %.1f MB (budget < 28 MB with 10,000): %.1f MB "
                "anonymous, %.1f MB file-backed\n",
                entries, last.rssKb / 1024.0, last.anonKb / 1024.0, last.fileKb / 1024.0);
    std::printf("%s; load average at the end: ",
                dummy ? "SDL dummy output, no sound server" : "PulseAudio server with a null sink");
    std::fflush(stdout);
    std::ifstream loadavg("/proc/loadavg");
    std::string load;
    std::getline(loadavg, load);
    std::printf("%s\n", load.c_str());
    return 0;
}
