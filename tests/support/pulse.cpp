#include "pulse.h"

#include "audio.h"
#include "fixtures.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace testsupport {

PulseServer::PulseServer(const fs::path& dir) : dir_(dir / "pulse") {
    fs::create_directories(dir_ / "run");
    fs::create_directories(dir_ / "home");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    const std::string socket = "unix:" + (dir_ / "native").string();
    env_ = "XDG_RUNTIME_DIR='" + (dir_ / "run").string() + "' HOME='" + (dir_ / "home").string() +
           "' PULSE_SERVER='" + socket + "' ";
    setenv("PULSE_SERVER", socket.c_str(), 1);
    unsetenv("SDL_AUDIODRIVER");
    start();
}

void PulseServer::start() {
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
    for (int i = 0; i < 100 && run(env_ + "pactl info >/dev/null 2>&1") != 0; ++i)
        std::this_thread::sleep_for(50ms);
    const std::string pid = readFile(dir_ / "run" / "pulse" / "pid");
    if (!pid.empty()) pid_ = std::atoi(pid.c_str());
}

void PulseServer::stop(int signal) {
    if (pid_ <= 0) return;
    kill(pid_, signal);
    for (int i = 0; i < 100 && kill(pid_, 0) == 0; ++i)
        std::this_thread::sleep_for(20ms);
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
    for (int i = 0; i < 100 && pactl("list short source-outputs").empty(); ++i)
        std::this_thread::sleep_for(20ms);
}

bool PulseServer::waitForSound() const {
    for (int i = 0; i < 500; ++i) {
        for (std::int16_t v : readS16(dir_ / "monitor.raw"))
            if (v != 0) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

std::vector<std::int16_t> PulseServer::stopRecording() {
    if (recorder_ <= 0) return {};
    kill(recorder_, SIGTERM);
    for (int i = 0; i < 100 && kill(recorder_, 0) == 0; ++i)
        std::this_thread::sleep_for(20ms);
    recorder_ = -1;
    return readS16(dir_ / "monitor.raw");
}

} // namespace testsupport
