#include "pulse.h"

#include "audio.h"
#include "fixtures.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace testsupport {

namespace {

// Asks `done` every 20 ms until it holds or `timeout` has passed; whether it held.
template <class Done> bool poll(std::chrono::milliseconds timeout, Done done) {
    for (auto waited = 0ms;; waited += 20ms) {
        if (done()) return true;
        if (waited >= timeout) return false;
        std::this_thread::sleep_for(20ms);
    }
}

} // namespace

PulseServer::PulseServer(const fs::path& dir) : dir_(dir / "pulse") {
    const char* server = std::getenv("TARVENA_TEST_SOUND_SERVER");
    pipewire_ = server && std::string(server) == "pipewire";
    fs::create_directories(dir_ / "run");
    fs::create_directories(dir_ / "home");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    const fs::path socket = pipewire_ ? dir_ / "run" / "pulse" / "native" : dir_ / "native";
    const std::string address = "unix:" + socket.string();
    env_ = "XDG_RUNTIME_DIR='" + (dir_ / "run").string() + "' HOME='" + (dir_ / "home").string() +
           "' PULSE_SERVER='" + address + "' ";
    setenv("PULSE_SERVER", address.c_str(), 1);
    unsetenv("SDL_AUDIODRIVER");
    if (pipewire_) {
        startPipeWire();
        if (pipewireGroup_ <= 0) return;
    }
    start();
}

void PulseServer::startPipeWire() {
    // The graph runs at the sink's rate, so nothing is resampled on the way to
    // the monitor.
    const fs::path conf = dir_ / "home" / ".config" / "pipewire" / "pipewire.conf.d";
    fs::create_directories(conf);
    writeFile(conf / "rate.conf", "context.properties = {\n"
                                  "    default.clock.rate = 44100\n"
                                  "    default.clock.allowed-rates = [ 44100 ]\n"
                                  "}\n");
    // One process group, in a session of its own, that ends with this
    // process should a test die before the destructor runs, and takes
    // pipewire-pulse (by its pid file) with it. WirePlumber needs a bus; this
    // one is theirs alone, so servers run side by side.
    const std::string bus = "unix:path=" + (dir_ / "bus").string();
    env_ += "DBUS_SESSION_BUS_ADDRESS='" + bus + "' ";
    const std::string group =
        shell(env_ +
              "setsid sh -c 'dbus-daemon --session --nofork --nopidfile --address=\"$0\" & "
              "sleep 0.2; pipewire & sleep 0.2; wireplumber & "
              "while kill -0 " +
              std::to_string(getpid()) +
              " 2>/dev/null; do sleep 1; done; "
              "kill $(cat \"$XDG_RUNTIME_DIR/pulse/pid\"); kill 0' '" +
              bus + "' </dev/null >>'" + (dir_ / "pa.log").string() + "' 2>&1 & echo $!");
    pipewireGroup_ = std::atoi(group.c_str());
    // pipewire-pulse gives up on a pipewire that is not listening yet.
    poll(5s, [&] { return fs::exists(dir_ / "run" / "pipewire-0"); });
}

bool PulseServer::answers() const {
    return run(env_ + "pactl info >/dev/null 2>&1") == 0;
}

void PulseServer::start() {
    if (pipewire_) {
        const std::string pid = shell(env_ + "pipewire-pulse </dev/null >>'" +
                                      (dir_ / "pa.log").string() + "' 2>&1 & echo $!");
        pid_ = std::atoi(pid.c_str());
        // The sink lives in pipewire-pulse, and goes with it. It can be made
        // the default once wireplumber runs.
        const bool ready =
            poll(5s, [&] { return answers(); }) &&
            run(env_ + "pactl load-module module-null-sink sink_name=t rate=44100 "
                       "channels=2 >/dev/null") == 0 &&
            poll(5s, [&] { return run(env_ + "pactl set-default-sink t 2>/dev/null") == 0; });
        if (!ready) stop(SIGKILL);
        return;
    }
    // It also ends by itself 10 s after its last client leaves, should a
    // test die before its destructor runs. Kept off the session bus, where
    // only one server may hold its name (tests run side by side).
    const int started =
        run(env_ +
            "env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS pulseaudio -n --daemonize=yes "
            "--system=false --exit-idle-time=10 "
            "--disallow-exit --use-pid-file=yes --log-target=file:'" +
            (dir_ / "pa.log").string() +
            "' -L 'module-native-protocol-unix socket=" + (dir_ / "native").string() +
            " auth-anonymous=1' -L 'module-null-sink sink_name=t rate=44100 channels=2' "
            ">/dev/null 2>&1");
    if (started != 0) return;
    poll(5s, [&] { return answers(); });
    const std::string pid = readFile(dir_ / "run" / "pulse" / "pid");
    if (!pid.empty()) pid_ = std::atoi(pid.c_str());
}

void PulseServer::hang(bool hung) {
    if (pid_ > 0) kill(pid_, hung ? SIGSTOP : SIGCONT);
}

void PulseServer::stop(int signal) {
    if (pid_ <= 0) return;
    kill(pid_, signal);
    poll(2s, [&] { return kill(pid_, 0) != 0; });
    pid_ = -1;
}

void PulseServer::restart() {
    if (recorder_ > 0) kill(recorder_, SIGKILL);
    recorder_ = -1;
    stop(SIGKILL);
    fs::remove(dir_ / "run" / "pulse" / "pid");
    start();
}

PulseServer::~PulseServer() {
    if (recorder_ > 0) kill(recorder_, SIGKILL);
    stop(SIGTERM);
    if (pipewireGroup_ > 0) kill(-pipewireGroup_, SIGTERM);
    unsetenv("PULSE_SERVER");
}

std::string PulseServer::pactl(const std::string& args) const {
    return shell(env_ + "pactl " + args + " 2>&1");
}

int PulseServer::streams() const {
    std::istringstream lines(pactl("list short sink-inputs"));
    int n = 0;
    for (std::string line; std::getline(lines, line);)
        n += !line.empty();
    return n;
}

void PulseServer::startRecording() {
    const std::string pid =
        shell(env_ +
              "parec -d t.monitor --raw --format=s16le --rate=44100 --channels=2 "
              "--latency-msec=20 > '" +
              (dir_ / "monitor.raw").string() + "' 2>/dev/null & echo $!");
    recorder_ = std::atoi(pid.c_str());
    // The recording runs once the server lists it.
    poll(2s, [&] { return !pactl("list short source-outputs").empty(); });
}

bool PulseServer::waitForSound() const {
    return poll(10s, [&] {
        const std::vector<std::int16_t> s = readS16(dir_ / "monitor.raw");
        return std::any_of(s.begin(), s.end(), [](std::int16_t v) { return v != 0; });
    });
}

std::vector<std::int16_t> PulseServer::stopRecording() {
    if (recorder_ <= 0) return {};
    kill(recorder_, SIGTERM);
    poll(2s, [&] { return kill(recorder_, 0) != 0; });
    recorder_ = -1;
    return readS16(dir_ / "monitor.raw");
}

} // namespace testsupport
