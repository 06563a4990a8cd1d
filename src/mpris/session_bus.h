// Reaching the session bus without side effects, and handing entries to a
// copy of the program that already runs.
#pragma once

#include <QDBusConnection>
#include <QStringList>

#include <optional>

namespace tarvena {

// The session bus when the environment names one (DBUS_SESSION_BUS_ADDRESS,
// or the XDG runtime folder's "bus" socket); never one started on demand by
// D-Bus's autolaunch, which would leave a daemon behind.
std::optional<QDBusConnection> sessionBusIfAny();

// When the environment names no session bus, points D-Bus at one that cannot
// exist, so that nothing in the process (Qt's accessibility bridge and tray
// icon ask for the session bus by themselves) starts one through autolaunch.
// Called before the application object exists.
void preventBusAutolaunch();

enum class Handover {
    NoneRunning, // no other copy holds kMprisServiceName: this one runs
    Handed,      // the running copy took the entries (or refused them for good)
    NoAnswer,    // a copy holds the name but did not answer within kHandoverTimeoutMs
};
inline constexpr int kHandoverTimeoutMs = 3000;

// Hands `entries` (absolute paths and stream addresses) to the copy that
// holds kMprisServiceName on `bus`, in one call: it appends them all and
// plays the first.
Handover openInRunningCopy(QDBusConnection bus, const QStringList& entries);

// When another copy holds kMprisServiceName on `bus`, asks it to show its
// window (MPRIS Raise) and returns true; false when none runs or it refused.
bool raiseRunningCopy(QDBusConnection bus);

} // namespace tarvena
