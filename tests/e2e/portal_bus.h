// A private session bus with the real xdg-desktop-portal frontend on it. The
// desktop's GlobalShortcuts backend (KDE's, GNOME's) is stood in for by
// portal/shortcuts_backend.py, which records what the program binds and emits
// Activated when asked: no desktop runs on a test machine.
#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QStringList>

#include <filesystem>
#include <string>
#include <vector>

namespace e2e {

class PortalBus {
public:
    // `mode`: how the stand-in answers BindShortcuts (ok, rebind, partial,
    // cancel, refuse, never). Without `withPortal` the bus has no portal at all.
    PortalBus(const std::filesystem::path& dir, const std::string& mode, bool withPortal = true);
    ~PortalBus();

    // The bus, the stand-in and (when asked for) the portal are up.
    bool ready() const { return ready_; }
    // The environment of a program in a Wayland session on this bus.
    QStringList env(const QString& waylandDisplay = "tarvena-test-wayland") const;
    // What the stand-in was called with, in order: {"call": "BindShortcuts", ...}.
    std::vector<QJsonObject> calls() const;
    // The first recorded call named `name` (empty when none).
    QJsonObject call(const QString& name) const;
    // The stand-in emits Activated (and Deactivated) for `id` in the open session.
    bool activate(const std::string& id) const;
    // Ends the portal frontend, as a desktop's portal that crashes.
    void stopPortal();
    std::string portalLog() const;

private:
    bool start(QProcess& p, const QString& program, const QStringList& args);
    bool hasOwner(const std::string& name) const;
    std::filesystem::path dir_;
    QString address_;
    QProcess bus_, backend_, portal_;
    bool ready_ = false;
};

} // namespace e2e
