// A loopback HTTP server for stream tests: python3's http.server serving a
// folder on 127.0.0.1, started in a child process and stopped with the object.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace testsupport {

// A TCP port on 127.0.0.1 that was free a moment ago.
int freePort();

// Whether a TCP connection to 127.0.0.1:`port` is accepted.
bool canConnect(int port);

// A listening socket on 127.0.0.1 with a free port. The kernel completes
// connections to it whether or not anyone accepts them: unaccepted, it is a
// server that takes a connection and never answers.
struct Listener {
    Listener();
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    int fd = -1;
    int port = 0;
};

class HttpServer {
public:
    // Serves `root`; returns once the server accepts connections (or after 5 s).
    explicit HttpServer(const std::filesystem::path& root);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // "<scheme>://127.0.0.1:<port>/<name>"
    std::string url(const std::string& name, const std::string& scheme = "http") const;

    const int port;

private:
    pid_t pid_ = -1;
};

} // namespace testsupport
