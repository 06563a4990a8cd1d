#include "hotkey_backend.h"

#include "x11_hotkeys.h"

#include <cstdio>

namespace tarvena {

std::unique_ptr<HotkeyBackend> createHotkeyBackend(QObject* parent) {
    // Off "xcb" the X11 backend has no connection and refuses every key,
    // saying that an X11 display is needed.
    return std::make_unique<X11HotkeyBackend>(parent);
}

HotkeyRegistration registerHotkeyTable(HotkeyBackend& backend) {
    for (const Hotkey& key : hotkeyTable()) {
        QString reason;
        if (!backend.registerKey(key, &reason)) {
            backend.unregisterAll();
            std::fprintf(stderr, "tarvena: %s\n", qPrintable(reason));
            return {key.id, reason};
        }
    }
    return {};
}

} // namespace tarvena
