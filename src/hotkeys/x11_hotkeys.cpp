/*
 * Grabs system-wide hotkeys on the X root window and turns their presses into pressed() signals.
 * Each hotkey is grabbed once for every keycode that carries its keysym and once for every mix of
 * the lock modifiers, so CapsLock, NumLock or ScrollLock being on does not stop a match.
 * readLockMasks() builds the keysym index and those mixes, and it must run before any grab.
 * Registration sends all grab requests first (send) and only then waits for their answers (finish,
 * collect), keeping all of a key's grabs or none. held_ records what is grabbed, so handleEvent()
 * can match presses, renewGrabs() can redo the grabs after a keyboard change, and unregisterAll()
 * can release them.
 */
#include "x11_hotkeys.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unordered_map>

namespace tarvena {

namespace {

constexpr xcb_keysym_t XK_Num_Lock = 0xff7f;
constexpr xcb_keysym_t XK_Scroll_Lock = 0xff14;
constexpr std::uint8_t kBadAccess = 10;

// The modifiers a press is looked up by; lock and other bits are dropped.
constexpr std::uint16_t kRelevantState =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

// Alt becomes Mod1 and Super becomes Mod4, the same bits that kRelevantState keeps. A press's
// masked state can therefore be compared directly with this result.
std::uint16_t xModifiers(unsigned modifiers) {
    std::uint16_t mask = 0;
    if (modifiers & ModShift) mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & ModControl) mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & ModAlt) mask |= XCB_MOD_MASK_1;
    if (modifiers & ModSuper) mask |= XCB_MOD_MASK_4;
    return mask;
}

// xcb hands replies and errors to the caller as malloc'ed memory; CPtr frees them with free() when
// the pointer goes out of scope.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using CPtr = std::unique_ptr<T, FreeDeleter>;

// Every keycode of every keysym on the keyboard, in the order
// xcb_key_symbols_get_keycode() gives them (by column, then keycode), from one
// pass over the map: that call goes over the whole map for each keysym.
std::unordered_map<xcb_keysym_t, std::vector<std::uint8_t>>
keycodeIndex(xcb_connection_t* connection, xcb_key_symbols_t* symbols, int columns) {
    std::unordered_map<xcb_keysym_t, std::vector<std::uint8_t>> index;
    const xcb_setup_t* setup = xcb_get_setup(connection);
    // Columns form the outer loop, so each keysym's list is ordered by column first and keycode
    // second.
    for (int col = 0; col < columns; ++col) {
        for (int code = setup->min_keycode; code <= setup->max_keycode; ++code) {
            const xcb_keysym_t keysym =
                xcb_key_symbols_get_keysym(symbols, static_cast<xcb_keycode_t>(code), col);
            if (keysym == XCB_NO_SYMBOL) continue;
            // index[keysym] creates the list the first time the keysym is seen. The find lists a
            // keycode only once even when the keysym sits in several of its columns: a key with
            // the same keysym in columns 0 and 1 adds its code only at column 0.
            std::vector<std::uint8_t>& codes = index[keysym];
            if (std::find(codes.begin(), codes.end(), code) == codes.end())
                codes.push_back(static_cast<std::uint8_t>(code));
        }
    }
    return index;
}

// The keypad key that, with NumLock off, is the same key as `keysym` (0: none).
xcb_keysym_t keypadTwin(xcb_keysym_t keysym) {
    switch (keysym) {
    case 0xff50:
        return 0xff95; // Home: KP_Home
    case 0xff51:
        return 0xff96; // Left: KP_Left
    case 0xff52:
        return 0xff97; // Up: KP_Up
    case 0xff53:
        return 0xff98; // Right: KP_Right
    case 0xff54:
        return 0xff99; // Down: KP_Down
    case 0xff55:
        return 0xff9a; // Prior: KP_Prior
    case 0xff56:
        return 0xff9b; // Next: KP_Next
    case 0xff57:
        return 0xff9c; // End: KP_End
    case 0xff63:
        return 0xff9e; // Insert: KP_Insert
    default:
        return 0;
    }
}

// Returns null when there is no application or Qt runs on another platform, and the backend then
// stays inactive.
xcb_connection_t* qtConnection() {
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

} // namespace

// The event filter is installed only when the delegated constructor kept the connection.
// filtering_ then tells the destructor that there is a filter to remove and that the connection
// belongs to Qt.
X11HotkeyBackend::X11HotkeyBackend(QObject* parent) : X11HotkeyBackend(qtConnection(), parent) {
    if (connection_) {
        qGuiApp->installNativeEventFilter(this);
        filtering_ = true;
    }
}

X11HotkeyBackend::X11HotkeyBackend(xcb_connection_t* connection, QObject* parent)
    : HotkeyBackend(parent), connection_(connection) {
    // A connection that is null or already broken leaves connection_ null. registerKey() then only
    // reports why, and nativeEventFilter() ignores every event.
    if (!connection_ || xcb_connection_has_error(connection_)) {
        connection_ = nullptr;
        return;
    }
    // Grabs go on the root window of the first screen in the setup.
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    symbols_ = xcb_key_symbols_alloc(connection_);
    readLockMasks();
}

X11HotkeyBackend::~X11HotkeyBackend() {
    if (filtering_ && qGuiApp) qGuiApp->removeNativeEventFilter(this);
    // Qt's connection is gone once the application is: the server then has
    // dropped the grabs already.
    if (connection_ && (!filtering_ || qGuiApp)) unregisterAll();
    if (symbols_) xcb_key_symbols_free(symbols_);
}

// The result is a copy, so it stays valid when readLockMasks() replaces keycodes_. A keysym absent
// from the map gives an empty list.
std::vector<std::uint8_t> X11HotkeyBackend::keycodesFor(xcb_keysym_t keysym) const {
    const auto it = keycodes_.find(keysym);
    return it == keycodes_.end() ? std::vector<std::uint8_t>{} : it->second;
}

void X11HotkeyBackend::readLockMasks() {
    std::uint16_t numLock = 0, scrollLock = 0;
    // Asked before the keyboard mapping is read: the answers take one round
    // trip. One keycode's mapping tells how many columns the map has.
    const auto modifiers = xcb_get_modifier_mapping(connection_);
    const auto firstKey =
        xcb_get_keyboard_mapping(connection_, xcb_get_setup(connection_)->min_keycode, 1);
    CPtr<xcb_get_keyboard_mapping_reply_t> firstKeyMap(
        xcb_get_keyboard_mapping_reply(connection_, firstKey, nullptr));
    keycodes_ =
        keycodeIndex(connection_, symbols_, firstKeyMap ? firstKeyMap->keysyms_per_keycode : 0);
    // The lock keysyms are looked up in the fresh index. Their keycodes are then matched against
    // each modifier's keycodes to learn which of the eight modifier bits each lock sets.
    const auto numCodes = keycodesFor(XK_Num_Lock);
    const auto scrollCodes = keycodesFor(XK_Scroll_Lock);
    CPtr<xcb_get_modifier_mapping_reply_t> mapping(
        xcb_get_modifier_mapping_reply(connection_, modifiers, nullptr));
    if (mapping) {
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mapping.get());
        const int perModifier = mapping->keycodes_per_modifier;
        // The reply lists keycodes_per_modifier codes for each of the 8 modifiers in X order:
        // Shift, Lock, Control, Mod1 to Mod5. Bit `mod` of the mask is that modifier, and a 0
        // keycode marks an unused slot.
        for (int mod = 0; mod < 8; ++mod) {
            for (int i = 0; i < perModifier; ++i) {
                const xcb_keycode_t code = codes[mod * perModifier + i];
                if (code == 0) continue;
                if (std::find(numCodes.begin(), numCodes.end(), code) != numCodes.end())
                    numLock |= 1u << mod;
                if (std::find(scrollCodes.begin(), scrollCodes.end(), code) != scrollCodes.end())
                    scrollLock |= 1u << mod;
            }
        }
    }
    // A lock bit that doubles as one of the modifiers looked at must not be
    // treated as ignorable.
    numLock_ = std::uint16_t(numLock & ~kRelevantState);
    const std::uint16_t locks[] = {XCB_MOD_MASK_LOCK, numLock_,
                                   std::uint16_t(scrollLock & ~kRelevantState)};
    // Starts from the empty mix and, for each lock bit present, adds that bit to every mix built
    // so far. With CapsLock, a NumLock bit N and no ScrollLock bit, this gives {0, Lock, N,
    // Lock|N}, which means four grabs per keycode. The find skips a mix that is already present
    // when two locks share a bit.
    lockMixes_.assign(1, 0);
    for (std::uint16_t lock : locks) {
        if (lock == 0) continue;
        const std::size_t n = lockMixes_.size();
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint16_t mix = lockMixes_[i] | lock;
            if (std::find(lockMixes_.begin(), lockMixes_.end(), mix) == lockMixes_.end())
                lockMixes_.push_back(mix);
        }
    }
}

// Nothing is waited for here; the cookies are checked later in finish(). A keysym with no keycode
// leaves hasKey false and sends no request.
auto X11HotkeyBackend::send(const Hotkey& key) -> Attempt {
    Attempt attempt;
    const auto codes = keycodesFor(key.keysym);
    attempt.hasKey = !codes.empty();
    if (!attempt.hasKey) return attempt;
    const std::uint16_t mods = xModifiers(key.modifiers);
    attempt.key = sendAll(codes, mods, lockMixes_);
    // The keypad's twin of a navigation key runs the same command, with NumLock
    // off only (with NumLock on it is a digit).
    if (const xcb_keysym_t twin = keypadTwin(key.keysym)) {
        std::vector<std::uint16_t> numLockOff;
        for (std::uint16_t lock : lockMixes_)
            if (!(lock & numLock_)) numLockOff.push_back(lock);
        attempt.keypad = sendAll(keycodesFor(twin), mods, numLockOff);
    }
    return attempt;
}

bool X11HotkeyBackend::finish(const Hotkey& key, const Attempt& attempt, std::vector<Grab>* got,
                              QString* whyNot) {
    const QString name = describeHotkey(key);
    if (!attempt.hasKey) {
        *whyNot =
            QStringLiteral("%1: the keyboard has no %2 key").arg(name, QLatin1String(key.keyName));
        return false;
    }
    std::vector<Grab> keyGrabs, keypadGrabs;
    // Both sets are collected before either one is judged, so every cookie of the attempt gets
    // checked.
    const int errorCode = collect(attempt.key, &keyGrabs);
    // When another program holds the twin, the hotkey still counts as registered.
    const bool keypadHeld = collect(attempt.keypad, &keypadGrabs) == 0;
    // The twin's grabs, which collect() kept only if all of them succeeded, are released as well,
    // so nothing of the key stays held.
    if (errorCode != 0) {
        ungrab(keypadGrabs);
        *whyNot =
            errorCode == kBadAccess
                ? QStringLiteral("%1 is held by another program").arg(name)
                : QStringLiteral("%1 could not be grabbed (X error %2)").arg(name).arg(errorCode);
        return false;
    }
    got->insert(got->end(), keyGrabs.begin(), keyGrabs.end());
    if (keypadHeld) got->insert(got->end(), keypadGrabs.begin(), keypadGrabs.end());
    return true;
}

bool X11HotkeyBackend::grab(const Hotkey& key, std::vector<Grab>* got, QString* whyNot) {
    return finish(key, send(key), got, whyNot);
}

// Issues one checked grab for each keycode and lock mix without waiting. For example, two keycodes
// and four mixes send eight requests.
auto X11HotkeyBackend::sendAll(const std::vector<std::uint8_t>& codes, std::uint16_t mods,
                               const std::vector<std::uint16_t>& lockMixes) -> std::vector<Sent> {
    std::vector<Sent> sent;
    for (std::uint8_t code : codes) {
        for (std::uint16_t lock : lockMixes) {
            const Grab g{code, std::uint16_t(mods | lock)};
            sent.push_back({g, xcb_grab_key_checked(connection_, 1, root_, g.modifiers, code,
                                                    XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)});
        }
    }
    return sent;
}

int X11HotkeyBackend::collect(const std::vector<Sent>& sent, std::vector<Grab>* got) {
    // The first check waits for the server once; every later request has
    // been answered by then.
    int errorCode = 0;
    std::vector<Grab> had;
    for (const Sent& s : sent) {
        CPtr<xcb_generic_error_t> error(xcb_request_check(connection_, s.cookie));
        if (error)
            errorCode = errorCode ? errorCode : error->error_code;
        else
            had.push_back(s.grab);
    }
    if (errorCode != 0)
        ungrab(had);
    else
        got->insert(got->end(), had.begin(), had.end());
    return errorCode;
}

// Ungrab requests are unchecked and get no reply to push them out, so the flush sends them right
// away.
void X11HotkeyBackend::ungrab(const std::vector<Grab>& grabs) {
    for (const Grab& g : grabs)
        xcb_ungrab_key(connection_, g.keycode, root_, g.modifiers);
    xcb_flush(connection_);
}

// Without a connection nothing is tried, and the reason names the platform Qt runs on. A key that
// is grabbed goes into held_ together with its grabs, where presses and renewals find it.
bool X11HotkeyBackend::registerKey(const Hotkey& key, QString* whyNot) {
    QString reason;
    if (!connection_) {
        reason = QStringLiteral("%1 cannot be registered: system-wide hotkeys need an X11 "
                                "display, and Qt runs on the \"%2\" platform")
                     .arg(describeHotkey(key), QGuiApplication::platformName());
    } else {
        std::vector<Grab> got;
        if (grab(key, &got, &reason)) {
            held_.push_back({key, std::move(got)});
            return true;
        }
    }
    if (whyNot) *whyNot = reason;
    return false;
}

// Returns the index of the first key that could not be registered, or -1 when all were. The keys
// before that one stay held; that key and the ones after it hold nothing.
int X11HotkeyBackend::registerKeys(std::span<const Hotkey> keys, QString* whyNot) {
    // Without a connection, the base class handles the whole table.
    if (!connection_) return HotkeyBackend::registerKeys(keys, whyNot);
    std::vector<Attempt> attempts;
    for (const Hotkey& key : keys)
        attempts.push_back(send(key));
    int failed = -1;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        std::vector<Grab> got;
        QString reason;
        const bool had = finish(keys[i], attempts[i], &got, &reason);
        if (failed >= 0) {
            ungrab(got); // keys after the one that failed are not kept
        } else if (!had) {
            failed = static_cast<int>(i);
            if (whyNot) *whyNot = reason;
        } else {
            held_.push_back({keys[i], std::move(got)});
        }
    }
    return failed;
}

// Releases every key's grabs and forgets the keys, so later presses match nothing.
void X11HotkeyBackend::unregisterAll() {
    for (const Held& h : held_)
        ungrab(h.grabs);
    held_.clear();
}

// All grabs are released before readLockMasks() rebuilds the index and the lock mixes, and then
// each held key is grabbed anew. A key that fails stays in held_ with no grabs, so its presses
// match nothing, and only stderr reports it.
void X11HotkeyBackend::renewGrabs() {
    for (Held& h : held_) {
        ungrab(h.grabs);
        h.grabs.clear();
    }
    readLockMasks();
    for (Held& h : held_) {
        QString reason;
        if (!grab(h.key, &h.grabs, &reason))
            std::fprintf(stderr, "tarvena: after a keyboard change, %s\n", qPrintable(reason));
    }
}

bool X11HotkeyBackend::handleEvent(const xcb_generic_event_t* event) {
    // The top bit of response_type marks events that came through SendEvent; masking it off treats
    // them like the server's own.
    switch (event->response_type & ~0x80) {
    case XCB_KEY_PRESS: {
        const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
        // Only presses reported on the root window, where the grabs were made, are considered.
        if (press->event != root_) return false;
        // Lock bits and other bits are dropped so that a press with CapsLock or NumLock on still
        // matches. For example, the state Control|Lock|N masks to Control, which equals
        // xModifiers(ModControl).
        const std::uint16_t state = press->state & kRelevantState;
        for (const Held& h : held_) {
            if (xModifiers(h.key.modifiers) != state) continue;
            for (const Grab& g : h.grabs) {
                // Any of the key's grabs, its own keycodes or its keypad twin's, fires the same
                // id.
                if (g.keycode == press->detail) {
                    // Queued: the command runs from the event loop, not inside
                    // Qt's dispatch of the X event (it may open a message box).
                    QMetaObject::invokeMethod(
                        this, [this, id = h.key.id] { emit pressed(id); }, Qt::QueuedConnection);
                    return true;
                }
            }
        }
        return false;
    }
    case XCB_MAPPING_NOTIFY: {
        auto* change = const_cast<xcb_mapping_notify_event_t*>(
            reinterpret_cast<const xcb_mapping_notify_event_t*>(event));
        // Pointer mapping changes are ignored. Keyboard and modifier changes refresh symbols_ and
        // regrab every key, since keycodes and lock bits may have moved.
        if (change->request == XCB_MAPPING_KEYBOARD || change->request == XCB_MAPPING_MODIFIER) {
            xcb_refresh_keyboard_mapping(symbols_, change);
            renewGrabs();
        }
        return false; // Qt renews its own keymap from the same event
    }
    default:
        return false;
    }
}

bool X11HotkeyBackend::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    // Only xcb events are examined, and only while a connection exists; anything else passes on to
    // Qt untouched.
    if (eventType != "xcb_generic_event_t" || !connection_) return false;
    return handleEvent(static_cast<const xcb_generic_event_t*>(message));
}

} // namespace tarvena
