/*
 * Runs a private D-Bus session bus with a Python GlobalShortcuts backend and, optionally, the real
 * xdg-desktop-portal frontend, for the program under test to bind shortcuts through. The
 * constructor starts dbus-daemon, reads its address, and then starts the backend and portal with
 * an environment aimed at that bus. It waits for each service to own its bus name before setting
 * ready_. Tests then read the backend's JSON-line log through calls() and call(), and trigger
 * shortcuts with activate(). The destructor stops the processes in the reverse of their start
 * order.
 */
#include "portal_bus.h"

#include "program.h"

#include <QJsonDocument>
#include <QProcessEnvironment>

#include <sstream>

namespace e2e {

namespace {

// Build-defined folder holding session-bus.conf, the backend script and the .portal file; also
// handed to the portal as XDG_DESKTOP_PORTAL_DIR.
const std::filesystem::path kPortalDir = TARVENA_PORTAL_DIR;
constexpr const char* kDesktop = "tarvenatest"; // the UseIn of the stand-in's .portal file
constexpr const char* kBackendName = "org.freedesktop.impl.portal.desktop.tarvenatest";

} // namespace

// Every failed step returns early and leaves ready_ false; the order matters, since the backend
// and portal need the bus address, and the portal must find the backend's name already owned.
PortalBus::PortalBus(const std::filesystem::path& dir, const std::string& mode, bool withPortal)
    : dir_(dir) {
    const QString socket = QString::fromStdString((dir / "bus").string());
    // Separate channels keep stdout to the address line alone, so the readLine below is not mixed
    // with stderr output.
    bus_.setProcessChannelMode(QProcess::SeparateChannels);
    if (!start(
            bus_, "dbus-daemon",
            {"--nofork", "--print-address=1",
             "--config-file=" + QString::fromStdString((kPortalDir / "session-bus.conf").string()),
             "--address=unix:path=" + socket}))
        return;
    // With --print-address=1 the daemon writes its address to stdout once it listens; up to 10 s
    // is allowed for that line.
    if (!bus_.waitForReadyRead(10000)) return;
    address_ = QString::fromUtf8(bus_.readLine()).trimmed();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", address_);
    // Matching the UseIn of the backend's .portal file makes the frontend choose this backend over
    // any installed desktop's.
    env.insert("XDG_CURRENT_DESKTOP", kDesktop);
    env.insert("XDG_DESKTOP_PORTAL_DIR", QString::fromStdString(kPortalDir.string()));
    backend_.setProcessEnvironment(env);
    backend_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The backend gets the answer mode and the log path it appends calls to; readiness is its bus
    // name being owned, polled every 40 ms for up to 15 s.
    if (!start(backend_, "/usr/bin/python3",
               {QString::fromStdString((kPortalDir / "shortcuts_backend.py").string()),
                QString::fromStdString(mode),
                QString::fromStdString((dir / "backend.log").string())}) ||
        !eventually([&] { return hasOwner(kBackendName); }, 15000))
        return;
    if (withPortal) {
        portal_.setProcessEnvironment(env);
        portal_.setStandardOutputFile(QString::fromStdString((dir / "portal.log").string()));
        portal_.setStandardErrorFile(QString::fromStdString((dir / "portal.log").string()));
        if (!start(portal_, "/usr/libexec/xdg-desktop-portal", {"--verbose"}) ||
            !eventually([&] { return hasOwner("org.freedesktop.portal.Desktop"); }, 15000))
            return;
    }
    ready_ = true;
}

// Portal first, then backend, then the bus they talk over; each gets SIGTERM and, after 3 s,
// SIGKILL. Processes never started are NotRunning and skipped.
PortalBus::~PortalBus() {
    for (QProcess* p : {&portal_, &backend_, &bus_}) {
        if (p->state() == QProcess::NotRunning) continue;
        p->terminate();
        if (!p->waitForFinished(3000)) {
            p->kill();
            p->waitForFinished(3000);
        }
    }
}

bool PortalBus::start(QProcess& p, const QString& program, const QStringList& args) {
    p.start(program, args);
    return p.waitForStarted(10000);
}

QStringList PortalBus::env(const QString& waylandDisplay) const {
    return {"DBUS_SESSION_BUS_ADDRESS=" + address_, "WAYLAND_DISPLAY=" + waylandDisplay};
}

// dbus-send prints "boolean true" for an owned name; stderr is merged, so any failure, such as the
// bus not being up, reads as false.
bool PortalBus::hasOwner(const std::string& name) const {
    return shell("DBUS_SESSION_BUS_ADDRESS='" + address_.toStdString() +
                 "' dbus-send --session --print-reply --dest=org.freedesktop.DBus "
                 "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:" +
                 name + " 2>&1")
               .find("boolean true") != std::string::npos;
}

// One JSON object per line of backend.log, in file order; a line that is not valid JSON yields an
// empty object, so indices still match lines.
std::vector<QJsonObject> PortalBus::calls() const {
    std::vector<QJsonObject> out;
    std::istringstream lines(readFile(dir_ / "backend.log"));
    for (std::string line; std::getline(lines, line);)
        out.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
    return out;
}

QJsonObject PortalBus::call(const QString& name) const {
    for (const QJsonObject& c : calls())
        if (c.value("call").toString() == name) return c;
    return {};
}

// A successful reply prints "method return"; an error reply does not, giving false.
bool PortalBus::activate(const std::string& id) const {
    return shell("DBUS_SESSION_BUS_ADDRESS='" + address_.toStdString() + "' dbus-send --session " +
                 "--print-reply --dest=" + kBackendName +
                 " /org/freedesktop/portal/desktop org.tarvena.test.ShortcutsBackend.Activate "
                 "string:" +
                 id + " 2>&1")
               .find("method return") != std::string::npos;
}

// SIGTERM without SIGKILL, waiting up to 5 s; once it has ended, the destructor skips it as
// NotRunning.
void PortalBus::stopPortal() {
    portal_.terminate();
    portal_.waitForFinished(5000);
}

std::string PortalBus::portalLog() const {
    return readFile(dir_ / "portal.log");
}

} // namespace e2e
