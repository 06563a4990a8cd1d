#include "session_bus.h"

#include "mpris_service.h"
#include "player.h"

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

QStringList entriesFromArguments(const QStringList& arguments) {
    QStringList entries;
    for (const QString& arg : arguments) {
        if (arg.isEmpty()) continue;
        if (IsStreamUrl(arg)) {
            entries.append(arg);
            continue;
        }
        const QUrl url(arg);
        const QString path = url.isLocalFile() ? url.toLocalFile() : arg;
        entries.append(QFileInfo(path).absoluteFilePath());
    }
    return entries;
}

bool openInRunningCopy(QDBusConnection bus, const QStringList& entries) {
    const QString service = QString::fromLatin1(kMprisServiceName);
    if (!bus.interface() || !bus.interface()->isServiceRegistered(service)) return false;
    for (const QString& entry : entries) {
        const QString uri =
            IsStreamUrl(entry) ? entry : QString::fromUtf8(QUrl::fromLocalFile(entry).toEncoded());
        QDBusMessage call = QDBusMessage::createMethodCall(
            service, QString::fromLatin1(kMprisObjectPath),
            QString::fromLatin1(kMprisPlayerInterface), QStringLiteral("OpenUri"));
        call << uri;
        if (bus.call(call).type() == QDBusMessage::ErrorMessage) return false;
    }
    return true;
}

} // namespace tarvena
