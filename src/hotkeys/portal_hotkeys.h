// System-wide hotkeys in a Wayland session: the desktop portal's
// org.freedesktop.portal.GlobalShortcuts, reached over the session bus.
#pragma once

#include "hotkey_backend.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

#include <vector>

class QDBusPendingCallWatcher;
class QDBusServiceWatcher;

namespace tarvena {

class PortalHotkeyBackend : public HotkeyBackend {
    Q_OBJECT
public:
    explicit PortalHotkeyBackend(const QDBusConnection& bus, QObject* parent = nullptr);
    ~PortalHotkeyBackend() override;

    // Keys are only collected here: the portal binds them all at once in submit().
    bool registerKey(const Hotkey& key, QString* whyNot) override;
    // Closes the portal session (or gives back the X11 grabs of the fallback).
    void unregisterAll() override;
    // Asks the portal for its version, then opens a session and binds the
    // collected keys, without waiting: the desktop may first ask the user.
    // Without the portal's GlobalShortcuts the keys go to X11 grabs instead.
    void submit() override;

    // The shortcut id and the trigger in the portal's key-combination form
    // ("CTRL+ALT+Page_Down") under which the portal knows `key`.
    static QString shortcutId(const Hotkey& key);
    static QString trigger(const Hotkey& key);

private Q_SLOTS:
    void responded(const QDBusMessage& signal);
    void activated(const QDBusMessage& signal);
    void portalLost();

private:
    enum class Stage { CreateSession, BindShortcuts };
    void versionRead(QDBusPendingCallWatcher* call);
    void sessionCreated(uint response, const QVariantMap& results);
    void shortcutsBound(uint response, const QVariantMap& results);
    // Watches the Response of the request a call is about to make; returns
    // the token that call must pass as handle_token.
    QString expectResponse(Stage stage);
    void request(const QDBusMessage& call, const QString& token, const QString& what);
    void fallBackToX11(const QString& why);
    void refuse(const QString& reason);
    void closeSession();

    QDBusConnection bus_;
    std::vector<Hotkey> keys_;
    QString session_; // the open session's object path; empty when none
    QString requestPath_;
    Stage stage_ = Stage::CreateSession;
    int tokens_ = 0;
    bool bound_ = false;
    bool lostReported_ = false;
    QDBusServiceWatcher* portalWatch_ = nullptr;
    std::unique_ptr<HotkeyBackend> fallback_;
};

} // namespace tarvena
