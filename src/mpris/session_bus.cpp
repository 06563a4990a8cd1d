#include "session_bus.h"

#include "mpris_service.h"
#include "player.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QUrl>

#include <cstdlib>

namespace tarvena {

namespace {

// What preventBusAutolaunch sets: a socket path that cannot exist.
constexpr const char* kNoBus = "unix:path=/dev/null/no-session-bus";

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
    if (!busNamed() || qgetenv("DBUS_SESSION_BUS_ADDRESS") == kNoBus) return std::nullopt;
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

namespace {

bool runningCopyAnswers(QDBusConnection& bus, const QString& interface, const QString& method,
                        const QVariantList& arguments = {}) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(kMprisServiceName),
                                       QString::fromLatin1(kMprisObjectPath), interface, method);
    call.setArguments(arguments);
    return bus.call(call).type() == QDBusMessage::ReplyMessage;
}

bool runningCopyExists(QDBusConnection& bus) {
    return bus.interface() &&
           bus.interface()->isServiceRegistered(QString::fromLatin1(kMprisServiceName));
}

} // namespace

bool openInRunningCopy(QDBusConnection bus, const QStringList& entries) {
    if (!runningCopyExists(bus)) return false;
    for (const QString& entry : entries) {
        const QString uri =
            IsStreamUrl(entry) ? entry : QString::fromUtf8(QUrl::fromLocalFile(entry).toEncoded());
        if (!runningCopyAnswers(bus, QString::fromLatin1(kMprisPlayerInterface),
                                QStringLiteral("OpenUri"), {uri}))
            return false;
    }
    return true;
}

bool raiseRunningCopy(QDBusConnection bus) {
    return runningCopyExists(bus) &&
           runningCopyAnswers(bus, QStringLiteral("org.mpris.MediaPlayer2"),
                              QStringLiteral("Raise"));
}

} // namespace tarvena
