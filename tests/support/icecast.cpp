/*
 * Runs icecast2 and ffmpeg source clients as child processes for stream tests. The constructor
 * writes a configuration into its folder, spawns the server logging there and waits for its port.
 * startSource spawns one encoder per call and retries until the mount answers a plain HTTP
 * request. Source ids are kept so the destructor kills them before stopping the server, and
 * listenerMovesTo counts hand-overs in the server's error log.
 */
#include "icecast.h"

#include "fixtures.h"
#include "http_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace testsupport {

namespace {

constexpr const char* kSourcePassword = "tarvena-source";

// In the child, stdout and stderr append to `log` and stdin is /dev/null. The argv pointers point
// into `args`, which stays alive until execvp replaces the process. A failed exec ends the child
// with _exit(127).
pid_t spawn(const std::vector<std::string>& args, const fs::path& log) {
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

void stop(pid_t pid, int signal) {
    // A pid of 0 or -1 (nothing started) is ignored, so stop never signals this process group or
    // every process.
    if (pid <= 0) return;
    kill(pid, signal);
    waitpid(pid, nullptr, 0);
}

} // namespace

fs::path Icecast::program() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin"})
        if (fs::exists(fs::path(dir) / "icecast2")) return fs::path(dir) / "icecast2";
    return {};
}

Icecast::Icecast(const fs::path& dir, const std::string& mountsXml)
    : port(freePort()), dir_(dir / "icecast") {
    fs::create_directories(dir_);
    // icecast2 will not run as root: it switches to nobody once it has its
    // port, and then writes its logs as that user.
    const bool root = geteuid() == 0;
    // Opening the folder to everyone lets the server write its logs after it drops to nobody.
    if (root) fs::permissions(dir_, fs::perms::all);
    std::ostringstream xml;
    xml << "<icecast>\n"
        << "  <limits><sources>8</sources><source-timeout>5</source-timeout>"
        << "<burst-on-connect>1</burst-on-connect></limits>\n"
        << "  <authentication><source-password>" << kSourcePassword << "</source-password>"
        << "<admin-user>admin</admin-user><admin-password>tarvena-admin</admin-password>"
        << "</authentication>\n"
        << "  <hostname>127.0.0.1</hostname>\n"
        << "  <listen-socket><port>" << port
        << "</port><bind-address>127.0.0.1</bind-address></listen-socket>\n"
        << mountsXml << "\n"
        << "  <fileserve>0</fileserve>\n"
        << "  <paths><logdir>" << dir_.string() << "</logdir><pidfile>" << (dir_ / "pid").string()
        << "</pidfile><webroot>/usr/share/icecast2/web</webroot>"
        << "<adminroot>/usr/share/icecast2/admin</adminroot></paths>\n"
        << "  <logging><errorlog>error.log</errorlog><accesslog>access.log</accesslog>"
        << "<loglevel>3</loglevel></logging>\n"
        << "  <security><chroot>0</chroot>"
        << (root ? "<changeowner><user>nobody</user><group>nogroup</group></changeowner>" : "")
        << "</security>\n"
        << "</icecast>\n";
    writeFile(dir_ / "icecast.xml", xml.str());
    fs::path exe = program();
    // Without the program, server_ stays -1: running() is false and the destructor signals
    // nothing.
    if (exe.empty()) return;
    server_ = spawn({exe.string(), "-c", (dir_ / "icecast.xml").string()}, dir_ / "server.out");
    // Up to 200 tries 50 ms apart, about 10 s.
    for (int i = 0; i < 200 && !canConnect(port); ++i)
        std::this_thread::sleep_for(50ms);
}

Icecast::~Icecast() {
    for (pid_t source : sources_)
        stop(source, SIGKILL);
    stop(server_, SIGTERM);
}

bool Icecast::running() const {
    return server_ > 0 && canConnect(port);
}

std::string Icecast::url(const std::string& mount) const {
    return "http://127.0.0.1:" + std::to_string(port) + mount;
}

bool Icecast::serves(const std::string& mount) const {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        std::string request = "GET " + mount + " HTTP/1.0\r\n\r\n";
        if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            pollfd p{fd, POLLIN, 0};
            char buf[64];
            // Waits up to 2 s for the first reply and reads at most 64 bytes, enough for the
            // status line. No reply or a failed connect leaves answer empty, which gives false.
            ssize_t n = poll(&p, 1, 2000) == 1 ? read(fd, buf, sizeof buf) : 0;
            if (n > 0) answer.assign(buf, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    // rfind at position 0 is a prefix test: only a status line that begins with 200 for HTTP/1.0
    // or 1.1 counts.
    return answer.rfind("HTTP/1.0 200", 0) == 0 || answer.rfind("HTTP/1.1 200", 0) == 0;
}

int Icecast::listenerMovesTo(const std::string& mount) const {
    // The error log's lines read: passing <n> listeners to "<mount>"
    const std::string log = readFile(dir_ / "error.log");
    int moves = 0;
    // ++at steps past the match just found, so the next search finds the next occurrence. For a
    // last line without a newline, end is npos and substr takes the rest.
    for (std::size_t at = 0; (at = log.find("passing ", at)) != std::string::npos; ++at) {
        const std::size_t end = log.find('\n', at);
        const std::string line = log.substr(at, end - at);
        // Lines passing zero listeners are left out, so only moves that carried someone count.
        if (line.find(" to \"" + mount + "\"") != std::string::npos &&
            line.rfind("passing 0 ", 0) != 0)
            ++moves;
    }
    return moves;
}

pid_t Icecast::startSource(const std::string& mount, int hz, int rate,
                           std::chrono::seconds timeout) {
    // Any mount not ending in .mp3 gets Ogg Vorbis.
    const bool mp3 = mount.ends_with(".mp3");
    std::vector<std::string> args = {
        "ffmpeg",
        "-nostdin",
        "-hide_banner",
        "-loglevel",
        "error",
        "-re",
        "-f",
        "lavfi",
        "-i",
        "sine=frequency=" + std::to_string(hz) + ":sample_rate=" + std::to_string(rate),
        "-af",
        "pan=stereo|c0=c0|c1=c0"};
    const std::vector<std::string> encode =
        mp3 ? std::vector<std::string>{"-c:a",          "libmp3lame", "-b:a", "128k",
                                       "-content_type", "audio/mpeg", "-f",   "mp3"}
            : std::vector<std::string>{"-c:a",          "libvorbis",       "-q:a", "4",
                                       "-content_type", "application/ogg", "-f",   "ogg"};
    args.insert(args.end(), encode.begin(), encode.end());
    // The source user with the configured password, to this server's port and the given mount.
    args.push_back("icecast://source:" + std::string(kSourcePassword) +
                   "@127.0.0.1:" + std::to_string(port) + mount);
    // The deadline is fixed before the first spawn, so all respawns share one timeout.
    const auto until = std::chrono::steady_clock::now() + timeout;
    pid_t pid = spawn(args, dir_ / "sources.out");
    while (!serves(mount)) {
        if (std::chrono::steady_clock::now() > until) {
            ADD_FAILURE() << "mount " << mount << " did not come up; see " << dir_;
            stop(pid, SIGKILL);
            return -1;
        }
        // A server still starting up (it changes its user after binding) can
        // turn a source away: connect again.
        if (waitpid(pid, nullptr, WNOHANG) == pid) pid = spawn(args, dir_ / "sources.out");
        std::this_thread::sleep_for(100ms);
    }
    sources_.push_back(pid);
    return pid;
}

void Icecast::killSource(pid_t source) {
    stop(source, SIGKILL);
    // Forgetting the id keeps the destructor from signalling it again.
    sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
}

} // namespace testsupport
