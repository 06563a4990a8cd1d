// System-wide hotkeys on X11: passive key grabs on the root window via xcb.
#pragma once

#include "hotkey_backend.h"

#include <QAbstractNativeEventFilter>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace tarvena {

class X11HotkeyBackend : public HotkeyBackend, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // On Qt's own connection (the application must run on "xcb"): presses
    // arrive through an application-wide native event filter.
    explicit X11HotkeyBackend(QObject* parent = nullptr);
    // On a connection of the caller's, who feeds its events to handleEvent().
    explicit X11HotkeyBackend(xcb_connection_t* connection, QObject* parent = nullptr);
    ~X11HotkeyBackend() override;

    bool registerKey(const Hotkey& key, QString* whyNot) override;
    // Sends every key's grabs before it waits for the server's answers: one
    // round trip for the whole table instead of one or two per key.
    int registerKeys(std::span<const Hotkey> keys, QString* whyNot) override;
    void unregisterAll() override;

    // Looks at one event of the connection: a press of a held key queues
    // pressed() and returns true; a keyboard mapping change renews the grabs.
    bool handleEvent(const xcb_generic_event_t* event);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    struct Grab {
        std::uint8_t keycode;
        std::uint16_t modifiers; // X modifier mask, lock bits included
    };
    struct Held {
        Hotkey key;
        std::vector<Grab> grabs;
    };

    struct Sent {
        Grab grab;
        xcb_void_cookie_t cookie;
    };
    // The grabs of one key sent and not yet answered: the key's own codes and
    // its keypad twin's.
    struct Attempt {
        bool hasKey = false; // the keyboard has the key at all
        std::vector<Sent> key, keypad;
    };

    Attempt send(const Hotkey& key);
    // Waits for the answers to `attempt`. The key's grabs count all or none,
    // and so do its twin's; the twin is a convenience that may be missing.
    // False, holding nothing of the key, and the reason when the key itself
    // could not be had.
    bool finish(const Hotkey& key, const Attempt& attempt, std::vector<Grab>* got, QString* whyNot);
    bool grab(const Hotkey& key, std::vector<Grab>* got, QString* whyNot);
    // Sends a grab of every code with `mods` and each lock mix.
    std::vector<Sent> sendAll(const std::vector<std::uint8_t>& codes, std::uint16_t mods,
                              const std::vector<std::uint16_t>& lockMixes);
    // The answers to `sent`: all the grabs or, on an error, none (those had
    // are given back). Returns the first X error code, 0 on success.
    int collect(const std::vector<Sent>& sent, std::vector<Grab>* got);
    void ungrab(const std::vector<Grab>& grabs);
    // Every keycode that carries `keysym` (0 never: it would grab every key).
    std::vector<std::uint8_t> keycodesFor(xcb_keysym_t keysym) const;
    // Reads the lock keys' modifier bits and indexes the keyboard map.
    void readLockMasks();
    void renewGrabs();

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
    xcb_key_symbols_t* symbols_ = nullptr;
    std::unordered_map<xcb_keysym_t, std::vector<std::uint8_t>> keycodes_; // from symbols_
    std::vector<std::uint16_t> lockMixes_; // every mix of CapsLock, NumLock, ScrollLock
    std::uint16_t numLock_ = 0;            // NumLock's modifier bit
    std::vector<Held> held_;
    bool filtering_ = false;
};

} // namespace tarvena
