/*
 * Turns SIGTERM, SIGHUP and SIGINT into a Qt signal on the UI thread. The handler writes the
 * signal number as one byte into a socket pair. A QSocketNotifier on the read end then calls
 * readSignal, which emits terminateRequested. The pair is process-wide and made only by the first
 * instance.
 */
#include "sessionend.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarvena {
namespace {

int signalPipe[2] = {-1, -1};

extern "C" void onUnixSignal(int sig) {
    const unsigned char byte = static_cast<unsigned char>(sig);
    // Async-signal-safe: one write; a full pipe already holds a pending end.
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

} // namespace

SessionEnd::SessionEnd(QObject* parent) : QObject(parent) {
    // If the socket pair cannot be made, no notifier or handler is installed.
    if (signalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    notifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SessionEnd::readSignal);
    struct sigaction sa {};
    sa.sa_handler = onUnixSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGHUP, SIGINT})
        ::sigaction(sig, &sa, nullptr);
    if (qGuiApp)
        connect(qGuiApp, &QGuiApplication::commitDataRequest, this,
                [this](QSessionManager&) { emit commitDataRequested(); });
}

SessionEnd::~SessionEnd() {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGHUP, SIGINT})
        ::sigaction(sig, &sa, nullptr);
}

void SessionEnd::readSignal() {
    unsigned char byte = 0;
    if (::read(signalPipe[0], &byte, 1) == 1) emit terminateRequested(byte);
}

} // namespace tarvena
