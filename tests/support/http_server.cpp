/*
 * Loopback socket helpers and a python3 http.server child process. freePort and Listener both bind
 * port 0 so that the kernel picks the port. HttpServer takes its port from freePort, forks the
 * server, and polls canConnect until it answers.
 */
#include "http_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace testsupport {

int freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The zeroed address has port 0, so bind takes any free port, which getsockname then reads
    // back. Closing the socket frees the port for the server that will bind it next.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        ADD_FAILURE() << "no loopback socket";
    close(fd);
    return ntohs(a.sin_port);
}

Listener::Listener() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        ADD_FAILURE() << "no loopback socket";
    port = ntohs(a.sin_port);
}

Listener::~Listener() {
    close(fd);
}

bool canConnect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

HttpServer::HttpServer(const std::filesystem::path& root) : port(freePort()) {
    pid_ = fork();
    if (pid_ == 0) {
        execlp("python3", "python3", "-m", "http.server", std::to_string(port).c_str(), "--bind",
               "127.0.0.1", "--directory", root.c_str(), static_cast<char*>(nullptr));
        // _exit keeps the child from running the parent's exit handlers and test cleanup when exec
        // fails.
        _exit(127);
    }
    for (int i = 0; i < 100 && !canConnect(port); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

HttpServer::~HttpServer() {
    kill(pid_, SIGTERM);
    // Waiting reaps the child, so no zombie remains once the object is gone.
    waitpid(pid_, nullptr, 0);
}

std::string HttpServer::url(const std::string& name, const std::string& scheme) const {
    return scheme + "://127.0.0.1:" + std::to_string(port) + "/" + name;
}

} // namespace testsupport
