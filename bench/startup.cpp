// Warm start-up of the real program to a mapped window with a 10,000-entry
// playlist, and its idle resident memory afterwards. Needs an X display
// (scripts/x-env.sh start) and prints its figures.
//   startup [runs] [executable]   (default 10 runs after one warm-up run, of
//   the tarvena built beside it; another executable compares builds)
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// The program's stamps: "tarvena-probe <stage> <ns>" lines.
long long stampOf(const std::string& text, const std::string& stage) {
    const std::string key = "tarvena-probe " + stage + " ";
    const auto at = text.find(key);
    return at == std::string::npos ? -1 : std::stoll(text.substr(at + key.size()));
}

struct Run {
    // Milliseconds since the exec: main() entered, QApplication built, window
    // built, start-up steps done, window mapped.
    double main = -1, application = -1, window = -1, created = -1, mapped = -1;
    long rssKb = -1, anonKb = -1, fileKb = -1;
};

Run runOnce(const std::string& exe, const std::filesystem::path& dir, bool measureRss) {
    int pipeFd[2];
    if (pipe(pipeFd) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFd[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFd[0]);
    std::filesystem::current_path(dir);
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    pid_t pid = 0;
    const long long start = monotonicNs();
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFd[1]);
    Run run;
    if (rc != 0) {
        close(pipeFd[0]);
        return run;
    }
    // Read stderr until the program reports its window exposed.
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(pipeFd[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, n);
        const auto at = text.find("tarvena-probe mapped ");
        if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
            auto since = [&](const char* stage) { return (stampOf(text, stage) - start) / 1e6; };
            run = {since("main"), since("application"), since("window"), since("created"),
                   since("mapped")};
            break;
        }
    }
    if (measureRss) {
        std::this_thread::sleep_for(std::chrono::seconds(2)); // idle: the status timer ticks
        run.rssKb = statusKb(pid, "VmRSS");
        run.anonKb = statusKb(pid, "RssAnon");
        run.fileKb = statusKb(pid, "RssFile");
    }
    kill(pid, SIGKILL); // no save: the list stays as generated
    close(pipeFd[0]);
    waitpid(pid, nullptr, 0);
    return run;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "startup: needs an X display (eval \"$(scripts/x-env.sh start)\")\n");
        return 1;
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const std::string exe = std::filesystem::absolute(argc > 2 ? argv[2] : TARVENA_EXE);
    const auto dir =
        std::filesystem::temp_directory_path() / ("tarvena-startup-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    writePlaylist(dir / "tarvena.list", 10000);
    setenv("TARVENA_STARTUP_PROBE", "1", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 0);

    runOnce(exe, dir, false); // warm-up: caches, fonts
    std::vector<double> main, application, window, created, mapped;
    Run last;
    for (int i = 0; i < runs; ++i) {
        last = runOnce(exe, dir, i == runs - 1);
        if (last.mapped < 0) {
            std::fprintf(stderr, "startup: run %d: no mapped window reported\n", i);
            return 1;
        }
        main.push_back(last.main);
        application.push_back(last.application);
        window.push_back(last.window);
        created.push_back(last.created);
        mapped.push_back(last.mapped);
    }
    std::filesystem::remove_all(dir);
    std::printf(
        "start-up to mapped window, 10,000 entries: median %.1f ms, min %.1f ms, max %.1f ms "
        "(%d runs; budget < 150 ms)\n",
        median(mapped), *std::min_element(mapped.begin(), mapped.end()),
        *std::max_element(mapped.begin(), mapped.end()), runs);
    std::printf("  medians since exec: main() entered %.1f ms (shared libraries loaded), "
                "QApplication %.1f ms, window built %.1f ms, start-up steps done %.1f ms\n",
                median(main), median(application), median(window), median(created));
    std::printf(
        "idle RSS after start, 10,000 entries: %.1f MB (budget < 40 MB): %.1f MB anonymous, "
        "%.1f MB file-backed\n",
        last.rssKb / 1024.0, last.anonKb / 1024.0, last.fileKb / 1024.0);
    return 0;
}
