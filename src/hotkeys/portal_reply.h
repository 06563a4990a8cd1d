// Reading what the desktop portal sends: each reader checks the D-Bus
// signature before it reads, so an answer of another shape (a broken or
// hostile portal) is recognised as malformed instead of read as garbage, and
// counts as a refusal.
#pragma once

#include <QDBusMessage>
#include <QString>
#include <QVariantMap>

#include <optional>
#include <vector>

namespace tarvena {

// Request.Response(u response, a{sv} results).
struct PortalResponse {
    uint response = 0;
    QVariantMap results;
};
std::optional<PortalResponse> readPortalResponse(const QDBusMessage& signal);

// The "shortcuts" of a BindShortcuts result, a(sa{sv}): each id and its
// trigger_description. A missing entry is an empty list; another type, or
// texts longer than a shortcut's id or trigger can sensibly be, are malformed.
struct BoundShortcut {
    QString id;
    QString trigger;
};
inline constexpr qsizetype kLongestPortalText = 256;
std::optional<std::vector<BoundShortcut>> readBoundShortcuts(const QVariantMap& results);

// The session handle of a CreateSession result (an object path, or a string
// from older portals); empty when it is missing or of another type.
QString readSessionHandle(const QVariantMap& results);

// GlobalShortcuts.Activated(o session_handle, s shortcut_id, t timestamp, a{sv}).
struct PortalActivation {
    QString session;
    QString id;
};
std::optional<PortalActivation> readPortalActivation(const QDBusMessage& signal);

} // namespace tarvena
