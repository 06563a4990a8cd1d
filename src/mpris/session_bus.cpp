/*
 * Decides from the environment alone whether a session bus exists, before any connection that
 * could autolaunch one is attempted. It also talks to a copy of the program that already holds the
 * MPRIS name. preventBusAutolaunch and sessionBusIfAny share the kNoBus address, which makes
 * busNamed report true. sessionBusIfAny therefore compares against that address to still report
 * that there is no bus. The hand-over and raise calls block for at most kHandoverTimeoutMs.
 */
#include "session_bus.h"

#include "entry_input.h"
#include "mpris_service.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QUrl>

#include <cstdlib>

namespace tarvena {

namespace {

// What preventBusAutolaunch sets: a socket path that cannot exist.
constexpr const char* kNoBus = "unix:path=/dev/null/no-session-bus";

// Only a non-empty address variable or an existing "bus" file in the runtime folder count as a
// named bus.
bool busNamed() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return (address && *address) ||
           (runtime && *runtime &&
            QFileInfo::exists(QString::fromLocal8Bit(runtime) + QStringLiteral("/bus")));
}

} // namespace

void preventBusAutolaunch() {
    if (!busNamed()) qputenv("DBUS_SESSION_BUS_ADDRESS", kNoBus);
}

std::optional<QDBusConnection> sessionBusIfAny() {
    // This comparison is needed because, after preventBusAutolaunch, the address variable is set
    // and busNamed returns true.
    if (!busNamed() || qgetenv("DBUS_SESSION_BUS_ADDRESS") == kNoBus) return std::nullopt;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return std::nullopt;
    return bus;
}

Handover openInRunningCopy(QDBusConnection bus, const QStringList& entries) {
    const QString service = QString::fromLatin1(kMprisServiceName);
    if (!bus.interface() || !bus.interface()->isServiceRegistered(service))
        return Handover::NoneRunning;
    QStringList uris;
    // Stream addresses go as they are, while paths become percent-encoded file: URLs, the form the
    // receiving openUris accepts.
    for (const QString& entry : entries)
        uris.append(isStreamAddress(entry)
                        ? entry
                        : QString::fromUtf8(QUrl::fromLocalFile(entry).toEncoded()));
    QDBusMessage call = QDBusMessage::createMethodCall(
        service, QString::fromLatin1(kMprisObjectPath), QString::fromLatin1(kHandoverInterface),
        QStringLiteral("Open"));
    call << uris;
    const QDBusMessage reply = bus.call(call, QDBus::Block, kHandoverTimeoutMs);
    // Only silence counts as NoAnswer. Any other error, such as InvalidArgs for a refused path,
    // counts as Handed, so this copy does not open the entries itself.
    if (reply.type() == QDBusMessage::ErrorMessage &&
        (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
         reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.Timeout")))
        return Handover::NoAnswer;
    return Handover::Handed;
}

namespace {

bool runningCopyExists(QDBusConnection& bus) {
    return bus.interface() &&
           bus.interface()->isServiceRegistered(QString::fromLatin1(kMprisServiceName));
}

} // namespace

bool raiseRunningCopy(QDBusConnection bus) {
    if (!runningCopyExists(bus)) return false;
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kMprisServiceName), QString::fromLatin1(kMprisObjectPath),
        QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("Raise"));
    // Only a normal method reply counts as success; an error reply or a timeout gives false.
    return bus.call(call, QDBus::Block, kHandoverTimeoutMs).type() == QDBusMessage::ReplyMessage;
}

} // namespace tarvena
