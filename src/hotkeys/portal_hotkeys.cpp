/*
 * Binds the collected hotkeys through the desktop portal's GlobalShortcuts in a chain of
 * asynchronous steps: registerKey only stores keys, submit() reads the portal version, versionRead
 * opens a session, and each Response signal leads on to binding and finally to bound_. One request
 * is outstanding at a time; requestPath_ and stage_ say which, and responded() routes by them.
 * Refusals close the session and emit refused(). A portal without shortcuts hands the stored keys
 * to an X11 backend whose presses are forwarded. Activated signals become pressed(id) only while
 * bound_ holds for the current session_.
 */
#include "portal_hotkeys.h"

#include "portal_reply.h"
#include "x11_hotkeys.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QStringList>

#include <algorithm>
#include <climits>
#include <cstdio>

namespace {

// One entry of the portal's a(sa{sv}) shortcut lists.
struct PortalShortcut {
    // The portal's shortcut id, one of the ids in kNames.
    QString id;
    QVariantMap properties;
};
using PortalShortcuts = QList<PortalShortcut>;

// Writes an entry as the (sa{sv}) struct that BindShortcuts expects.
QDBusArgument& operator<<(QDBusArgument& out, const PortalShortcut& s) {
    out.beginStructure();
    out << s.id << s.properties;
    out.endStructure();
    return out;
}

// Needed to register the type; answers are read by portal_reply.h, which
// checks their signature first.
const QDBusArgument& operator>>(const QDBusArgument& in, PortalShortcut& s) {
    in.beginStructure();
    in >> s.id >> s.properties;
    in.endStructure();
    return in;
}

} // namespace

// Declared so PortalShortcut and its list can travel in a QVariant into the BindShortcuts message.
Q_DECLARE_METATYPE(PortalShortcut)

namespace tarvena {

namespace {

// The portal's bus name and object path, and the interfaces used on it.
const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");

// Plain char pointers keep kNames a constexpr table, indexed by hotkey id minus one.
struct ShortcutName {
    const char* id;
    const char* description;
};

// By hotkey id: what the desktop shows the user beside each key.
constexpr ShortcutName kNames[kHotkeyCount] = {
    {"seek-back-5s", "Seek back 5 seconds"},
    {"seek-forward-5s", "Seek forward 5 seconds"},
    {"volume-up", "Volume up"},
    {"volume-down", "Volume down"},
    {"previous", "Previous playlist entry"},
    {"next", "Next playlist entry"},
    {"play-current", "Play the current entry from its start"},
    {"stop", "Stop"},
    {"pause", "Pause or resume"},
    {"show-hide", "Show or hide the window"},
    {"translucency", "Window translucency on or off"},
    {"seek-back-60s", "Seek back 60 seconds"},
    {"seek-forward-60s", "Seek forward 60 seconds"},
    {"jump-to-file", "Jump to file"},
};

// Uses the same "tarvena: " stderr form as registerHotkeyTable's failure message.
void note(const QString& text) {
    std::fprintf(stderr, "tarvena: %s\n", qPrintable(text));
}

} // namespace

// The D-Bus types are registered before any call can marshal a PortalShortcuts list.
PortalHotkeyBackend::PortalHotkeyBackend(const QDBusConnection& bus, QObject* parent)
    : HotkeyBackend(parent), bus_(bus) {
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<PortalShortcuts>();
}

// A session that was never opened, or is already closed, makes this a no-op.
PortalHotkeyBackend::~PortalHotkeyBackend() {
    closeSession();
}

// Takes a hotkey-table id in 1..14: id 6 gives "next".
QString PortalHotkeyBackend::shortcutId(const Hotkey& key) {
    return QString::fromLatin1(kNames[key.id - 1].id);
}

// Modifier names and XKB keysym names: "Page Down" is Page_Down, a letter
// key is its lower-case keysym.
QString PortalHotkeyBackend::trigger(const Hotkey& key) {
    QString text;
    if (key.modifiers & ModControl) text += QLatin1String("CTRL+");
    if (key.modifiers & ModAlt) text += QLatin1String("ALT+");
    if (key.modifiers & ModShift) text += QLatin1String("SHIFT+");
    if (key.modifiers & ModSuper) text += QLatin1String("LOGO+");
    QString name = QString::fromLatin1(key.keyName).replace(QLatin1Char(' '), QLatin1Char('_'));
    return text + (name.size() == 1 ? name.toLower() : name);
}

// Always succeeds and leaves whyNot untouched: a key the portal will not bind fails later, as
// refused() after submit().
bool PortalHotkeyBackend::registerKey(const Hotkey& key, QString*) {
    keys_.push_back(key);
    return true;
}

// Clearing keys_ means a later submit() binds nothing until keys are registered again.
void PortalHotkeyBackend::unregisterAll() {
    if (fallback_) fallback_->unregisterAll();
    closeSession();
    keys_.clear();
}

// bound_ drops with the session, so activated() stops emitting at once.
void PortalHotkeyBackend::closeSession() {
    if (session_.isEmpty()) return;
    // Sent without waiting: the portal also closes a session whose owner left the bus.
    bus_.send(QDBusMessage::createMethodCall(kPortalService, session_, kSession,
                                             QStringLiteral("Close")));
    session_.clear();
    bound_ = false;
}

// Properties.Get(interface, "version") asks whether the portal has GlobalShortcuts at all; the
// answer arrives in versionRead.
void PortalHotkeyBackend::submit() {
    QDBusMessage get = QDBusMessage::createMethodCall(
        kPortalService, kPortalPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get << kShortcuts << QStringLiteral("version");
    auto* call = new QDBusPendingCallWatcher(bus_.asyncCall(get), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* c) {
        // The watcher is parented to this object and deleted once its reply is read.
        c->deleteLater();
        versionRead(c);
    });
}

void PortalHotkeyBackend::versionRead(QDBusPendingCallWatcher* call) {
    const QDBusPendingReply<QDBusVariant> reply = *call;
    // ServiceUnknown means no portal is on the bus. Any other error, such as an unknown interface
    // or property, is read as a portal without shortcuts.
    if (reply.isError()) {
        fallBackToX11(reply.error().name() ==
                              QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
                          ? QStringLiteral("no desktop portal on the session bus")
                          : QStringLiteral("the desktop portal offers no global shortcuts"));
        return;
    }
    // A reply that does not convert to a number gives 0, so it counts like a portal without the
    // interface.
    if (reply.value().variant().toUInt() < 1) {
        fallBackToX11(QStringLiteral("the desktop portal offers no global shortcuts"));
        return;
    }
    // Created only once the portal is known to serve shortcuts; losing the portal then disables
    // the keys.
    portalWatch_ = new QDBusServiceWatcher(kPortalService, bus_,
                                           QDBusServiceWatcher::WatchForUnregistration, this);
    connect(portalWatch_, &QDBusServiceWatcher::serviceUnregistered, this,
            &PortalHotkeyBackend::portalLost);
    // Connected ahead of the session; activated() drops every signal until bound_ is set for the
    // matching session.
    bus_.connect(kPortalService, kPortalPath, kShortcuts, QStringLiteral("Activated"), this,
                 SLOT(activated(QDBusMessage)));

    QDBusMessage create = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kShortcuts,
                                                         QStringLiteral("CreateSession"));
    // One token serves as both handle tokens: the first CreateSession passes "tarvena1" for each.
    const QString token = expectResponse(Stage::CreateSession);
    create << QVariantMap{{QStringLiteral("handle_token"), token},
                          {QStringLiteral("session_handle_token"), token}};
    request(create, token, QStringLiteral("CreateSession"));
}

QString PortalHotkeyBackend::expectResponse(Stage stage) {
    // The request's path is known before the call (sender and token), so the
    // Response cannot arrive before its receiver is connected.
    const QString token = QStringLiteral("tarvena%1").arg(++tokens_);
    // A unique name ":1.42" becomes "1_42", so the path ends in ".../request/1_42/tarvena1".
    QString sender = bus_.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    requestPath_ =
        QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    // Only one request is watched at a time: a new call overwrites requestPath_ and stage_.
    stage_ = stage;
    // Taken as a message whatever its arguments: one of another shape is a
    // refusal, not a Response that never comes.
    bus_.connect(kPortalService, requestPath_, kRequest, QStringLiteral("Response"), this,
                 SLOT(responded(QDBusMessage)));
    return token;
}

void PortalHotkeyBackend::responded(const QDBusMessage& signal) {
    // Unhooked first, so a repeated Response on the same path is not handled twice.
    bus_.disconnect(kPortalService, requestPath_, kRequest, QStringLiteral("Response"), this,
                    SLOT(responded(QDBusMessage)));
    const char* what = stage_ == Stage::CreateSession ? "CreateSession" : "BindShortcuts";
    const auto response = readPortalResponse(signal);
    // The signature text is cut to kLongestPortalText characters before it goes into the reason.
    if (!response) {
        refuse(QStringLiteral("the desktop portal answered %1 with a malformed reply (%2)")
                   .arg(QLatin1String(what), signal.signature().left(kLongestPortalText)));
        return;
    }
    if (stage_ == Stage::CreateSession)
        sessionCreated(response->response, response->results);
    else
        shortcutsBound(response->response, response->results);
}

// A call the portal rejects outright (bad arguments, a backend that failed)
// never gets a Response: it counts as a refusal.
void PortalHotkeyBackend::request(const QDBusMessage& call, const QString& token,
                                  const QString& what) {
    // With INT_MAX the call itself gets no practical D-Bus timeout while the portal handles it.
    auto* watch = new QDBusPendingCallWatcher(bus_.asyncCall(call, INT_MAX), this);
    connect(watch, &QDBusPendingCallWatcher::finished, this,
            [this, token, what](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                const QDBusPendingReply<QDBusObjectPath> reply = *w;
                // Only an error for the request still watched counts: once tarvena2 is requested,
                // a late error of tarvena1 no longer matches the path's ending and is dropped.
                if (reply.isError() && requestPath_.endsWith(QLatin1Char('/') + token))
                    refuse(QStringLiteral("the desktop portal failed %1: %2")
                               .arg(what, reply.error().message()));
            });
}

void PortalHotkeyBackend::sessionCreated(uint response, const QVariantMap& results) {
    session_ = readSessionHandle(results);
    // Response 0 with a session handle is success; any other code, or no usable handle, refuses.
    if (response != 0 || session_.isEmpty()) {
        session_.clear();
        refuse(QStringLiteral("the desktop portal opened no shortcut session (response %1)")
                   .arg(response));
        return;
    }
    PortalShortcuts shortcuts;
    // One entry per stored key, in registration order, each with its description and preferred
    // trigger.
    for (const Hotkey& key : keys_)
        shortcuts.append(
            {shortcutId(key),
             {{QStringLiteral("description"), QString::fromLatin1(kNames[key.id - 1].description)},
              {QStringLiteral("preferred_trigger"), trigger(key)}}});
    QDBusMessage bind = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kShortcuts,
                                                       QStringLiteral("BindShortcuts"));
    const QString token = expectResponse(Stage::BindShortcuts);
    // The arguments follow BindShortcuts(o session, a(sa{sv}) shortcuts, s parent_window, a{sv}
    // options); the empty string gives no parent window.
    bind << QVariant::fromValue(QDBusObjectPath(session_)) << QVariant::fromValue(shortcuts)
         << QString() << QVariantMap{{QStringLiteral("handle_token"), token}};
    request(bind, token, QStringLiteral("BindShortcuts"));
}

void PortalHotkeyBackend::shortcutsBound(uint response, const QVariantMap& results) {
    if (response != 0) {
        // Code 1 is the user cancelling; any other non-zero code, such as 2, is a plain refusal
        // that carries its number.
        refuse(response == 1
                   ? QStringLiteral("the global shortcuts were cancelled at the desktop")
                   : QStringLiteral("the desktop refused the global shortcuts (response %1)")
                         .arg(response));
        return;
    }
    const auto bound = readBoundShortcuts(results);
    if (!bound) {
        refuse(QStringLiteral("the desktop portal answered BindShortcuts with a malformed list"));
        return;
    }
    // Every stored key must come back by id. Missing keys are listed as, say, "next (Ctrl+Alt+Page
    // Down)".
    QStringList missing, chosen;
    bool differs = false;
    for (const Hotkey& key : keys_) {
        const QString id = shortcutId(key);
        auto it = std::find_if(bound->begin(), bound->end(),
                               [&](const BoundShortcut& s) { return s.id == id; });
        if (it == bound->end()) {
            missing.append(QStringLiteral("%1 (%2)").arg(id, describeHotkey(key)));
            continue;
        }
        const QString& got = it->trigger;
        // Another trigger, or none (shown as "-"), is not a failure: it is only reported, in one
        // note naming every key's trigger.
        differs = differs || got != trigger(key);
        chosen.append(QStringLiteral("%1 %2").arg(id, got.isEmpty() ? QStringLiteral("-") : got));
    }
    if (!missing.isEmpty()) {
        refuse(
            QStringLiteral("the desktop did not bind %1").arg(missing.join(QStringLiteral(", "))));
        return;
    }
    if (differs)
        note(QStringLiteral("the desktop bound the hotkeys to other keys: %1")
                 .arg(chosen.join(QStringLiteral(", "))));
    // From here on, activated() turns signals into pressed().
    bound_ = true;
}

// Activated(o session_handle, s shortcut_id, t timestamp, a{sv} options)
void PortalHotkeyBackend::activated(const QDBusMessage& signal) {
    const auto activation = readPortalActivation(signal);
    // Signals that arrive before binding, belong to another session or cannot be read are ignored,
    // as are ids of keys that were not stored.
    if (!bound_ || !activation || activation->session != session_) return;
    for (const Hotkey& key : keys_)
        if (shortcutId(key) == activation->id) {
            emit pressed(key.id);
            return;
        }
}

// The session goes with the portal, and clearing it makes later Activated signals fall through. No
// refused() follows, so the program keeps running without hotkeys, and the note appears only the
// first time.
void PortalHotkeyBackend::portalLost() {
    session_.clear();
    bound_ = false;
    if (lostReported_) return;
    lostReported_ = true;
    note(QStringLiteral("the desktop portal left the session bus: the hotkeys no longer work"));
}

void PortalHotkeyBackend::refuse(const QString& reason) {
    // The session is closed before refused() is emitted, so handlers already find it gone.
    closeSession();
    note(reason);
    emit refused(reason);
}

void PortalHotkeyBackend::fallBackToX11(const QString& why) {
    note(QStringLiteral("%1: the hotkeys are X11 key grabs and work only while an X11 window "
                        "has the focus")
             .arg(why));
    // The X11 backend is a child of this one, and its presses come out as this backend's
    // pressed().
    fallback_ = std::make_unique<X11HotkeyBackend>(this);
    connect(fallback_.get(), &HotkeyBackend::pressed, this, &HotkeyBackend::pressed);
    // All or nothing, as in registerHotkeyTable: the first key X11 refuses gives back every grab
    // and emits refused() with its reason.
    for (const Hotkey& key : keys_) {
        QString reason;
        if (!fallback_->registerKey(key, &reason)) {
            fallback_->unregisterAll();
            note(reason);
            emit refused(reason);
            return;
        }
    }
}

} // namespace tarvena
