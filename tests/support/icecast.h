// A real internet radio server for stream tests: Debian's icecast2 on a free
// loopback port from a generated configuration, fed by `ffmpeg -re` source
// clients. Everything it started is stopped with the object.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

class Icecast {
public:
    // The icecast2 program, or an empty path when it is not installed.
    static std::filesystem::path program();

    // Starts the server with its files in `dir`. `mountsXml` is added to the
    // configuration as it is (<mount> sections). Waits until it accepts
    // connections (up to 10 s; check running()).
    explicit Icecast(const std::filesystem::path& dir, const std::string& mountsXml = "");
    ~Icecast();
    Icecast(const Icecast&) = delete;
    Icecast& operator=(const Icecast&) = delete;

    bool running() const;
    // "http://127.0.0.1:<port><mount>"; mounts start with '/'.
    std::string url(const std::string& mount) const;

    // Starts an `ffmpeg -re` source client sending a sine of `hz` sampled at
    // `rate`, stereo, as MP3 (mount ending in .mp3) or Ogg Vorbis, and waits
    // (up to `timeout`) until the mount serves listeners. Returns the
    // client's process id, or -1 when the mount did not come up.
    pid_t startSource(const std::string& mount, int hz, int rate,
                      std::chrono::seconds timeout = std::chrono::seconds(20));
    // Kills a source client at once (SIGKILL), as a crash or a cut line would.
    void killSource(pid_t source);
    // How many times the server has moved listeners to `mount` (a fallback
    // taking them over, or a returning source taking them back).
    int listenerMovesTo(const std::string& mount) const;
    // Whether `mount` answers a listener with 200 now.
    bool serves(const std::string& mount) const;

    const int port;

private:
    std::filesystem::path dir_;
    pid_t server_ = -1;
    std::vector<pid_t> sources_;
};

} // namespace testsupport
