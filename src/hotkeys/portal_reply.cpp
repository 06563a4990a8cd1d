/*
 * Turns raw portal messages and result maps into plain structs, checking each signature and type
 * before reading. A wrong shape gives nothing, or an empty value. Bound shortcut ids and triggers
 * longer than kLongestPortalText reject the whole list.
 */
#include "portal_reply.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>

namespace tarvena {

namespace {

// A variant's text when it holds one of the plain types D-Bus sends as text.
std::optional<QString> textOf(const QVariant& v) {
    // Strings and object paths both give their text; an integer or any other type gives nothing.
    const int type = v.userType();
    if (type == QMetaType::QString) return v.toString();
    if (type == qMetaTypeId<QDBusObjectPath>()) return v.value<QDBusObjectPath>().path();
    return std::nullopt;
}

bool fits(const QString& text) {
    return text.size() <= kLongestPortalText;
}

// a{sv}: Qt hands it over as a map when it knows the type it is reading into,
// as a QDBusArgument when not (a slot taking the whole message).
std::optional<QVariantMap> mapOf(const QVariant& v) {
    // Both forms are accepted, but a QDBusArgument must carry exactly a{sv} before it is cast.
    if (v.userType() == QMetaType::QVariantMap) return v.toMap();
    if (v.userType() != qMetaTypeId<QDBusArgument>()) return std::nullopt;
    const QDBusArgument arg = v.value<QDBusArgument>();
    if (arg.currentSignature() != QLatin1String("a{sv}")) return std::nullopt;
    return qdbus_cast<QVariantMap>(arg);
}

} // namespace

std::optional<PortalResponse> readPortalResponse(const QDBusMessage& signal) {
    const QVariantList args = signal.arguments();
    // Needs exactly a uint code and a results map; an extra argument or another order gives
    // nothing.
    if (signal.signature() != QLatin1String("ua{sv}") || args.size() != 2) return std::nullopt;
    const auto results = mapOf(args[1]);
    if (!results) return std::nullopt;
    return PortalResponse{args[0].toUInt(), *results};
}

std::optional<std::vector<BoundShortcut>> readBoundShortcuts(const QVariantMap& results) {
    const auto found = results.constFind(QStringLiteral("shortcuts"));
    // A missing shortcuts entry is an empty list, not an error; the caller then finds every key
    // missing.
    if (found == results.cend()) return std::vector<BoundShortcut>();
    if (found->userType() != qMetaTypeId<QDBusArgument>()) return std::nullopt;
    const QDBusArgument list = found->value<QDBusArgument>();
    if (list.currentSignature() != QLatin1String("a(sa{sv})")) return std::nullopt;

    std::vector<BoundShortcut> shortcuts;
    list.beginArray();
    while (!list.atEnd()) {
        BoundShortcut s;
        QVariantMap properties;
        list.beginStructure();
        list >> s.id >> properties;
        list.endStructure();
        const QVariant trigger = properties.value(QStringLiteral("trigger_description"));
        // trigger_description is optional, but when present it must be text.
        if (trigger.isValid()) {
            const auto text = textOf(trigger);
            if (!text) return std::nullopt;
            s.trigger = *text;
        }
        // One over-long id or trigger rejects the whole list.
        if (!fits(s.id) || !fits(s.trigger)) return std::nullopt;
        shortcuts.push_back(std::move(s));
    }
    list.endArray();
    return shortcuts;
}

QString readSessionHandle(const QVariantMap& results) {
    // A missing or non-text handle gives an empty string, which sessionCreated treats as no
    // session.
    return textOf(results.value(QStringLiteral("session_handle"))).value_or(QString());
}

std::optional<PortalActivation> readPortalActivation(const QDBusMessage& signal) {
    const QVariantList args = signal.arguments();
    // Only the leading object path and string are checked and read; the timestamp and options are
    // ignored.
    if (!signal.signature().startsWith(QLatin1String("os")) || args.size() < 2) return std::nullopt;
    return PortalActivation{args[0].value<QDBusObjectPath>().path(), args[1].toString()};
}

} // namespace tarvena
