#include "session_bus.h"

#include "entry_input.h"
#include "mpris_service.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QUrl>

#include <cstdlib>

namespace tarvena {

std::optional<QDBusConnection> sessionBusIfAny() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const bool named =
        (address && *address) ||
        (runtime && *runtime &&
         QFileInfo::exists(QString::fromLocal8Bit(runtime) + QStringLiteral("/bus")));
    if (!named) return std::nullopt;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return std::nullopt;
    return bus;
}

Handover openInRunningCopy(QDBusConnection bus, const QStringList& entries) {
    const QString service = QString::fromLatin1(kMprisServiceName);
    if (!bus.interface() || !bus.interface()->isServiceRegistered(service))
        return Handover::NoneRunning;
    QStringList uris;
    for (const QString& entry : entries)
        uris.append(isStreamAddress(entry)
                        ? entry
                        : QString::fromUtf8(QUrl::fromLocalFile(entry).toEncoded()));
    QDBusMessage call = QDBusMessage::createMethodCall(
        service, QString::fromLatin1(kMprisObjectPath), QString::fromLatin1(kHandoverInterface),
        QStringLiteral("Open"));
    call << uris;
    const QDBusMessage reply = bus.call(call, QDBus::Block, kHandoverTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage &&
        (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
         reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.Timeout")))
        return Handover::NoAnswer;
    return Handover::Handed;
}

} // namespace tarvena
