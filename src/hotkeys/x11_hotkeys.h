// System-wide hotkeys on X11: passive key grabs on the root window via xcb.
#pragma once

#include "hotkey_backend.h"

#include <QAbstractNativeEventFilter>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdint>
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

    bool grab(const Hotkey& key, std::vector<Grab>* got, QString* whyNot);
    // Grabs every code with `mods` and each lock mix; all of them or, on an
    // error, none. Returns the first X error code, 0 on success.
    int grabAll(const std::vector<std::uint8_t>& codes, std::uint16_t mods,
                const std::vector<std::uint16_t>& lockMixes, std::vector<Grab>* got);
    void ungrab(const std::vector<Grab>& grabs);
    void readLockMasks();
    void renewGrabs();

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
    xcb_key_symbols_t* symbols_ = nullptr;
    std::vector<std::uint16_t> lockMixes_; // every mix of CapsLock, NumLock, ScrollLock
    std::uint16_t numLock_ = 0;            // NumLock's modifier bit
    std::vector<Held> held_;
    bool filtering_ = false;
};

} // namespace tarvena
