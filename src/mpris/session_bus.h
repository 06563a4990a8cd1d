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

// Command-line arguments as playlist entries: local files as absolute paths
// ("file:" URLs too), stream addresses as given.
QStringList entriesFromArguments(const QStringList& arguments);

// When another copy holds kMprisServiceName on `bus`, hands it every entry
// through OpenUri and returns true; false when none runs (or it refused).
bool openInRunningCopy(QDBusConnection bus, const QStringList& entries);

} // namespace tarvena
