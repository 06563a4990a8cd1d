#include "hotkey_backend.h"

#include "portal_hotkeys.h"
#include "x11_hotkeys.h"

#include <QDBusConnection>

#include <cstdio>

namespace tarvena {

std::unique_ptr<HotkeyBackend> createHotkeyBackend(QObject* parent) {
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        const QDBusConnection bus = QDBusConnection::sessionBus();
        if (bus.isConnected()) return std::make_unique<PortalHotkeyBackend>(bus, parent);
        std::fprintf(stderr, "tarvena: no session bus, so no desktop portal: the hotkeys are X11 "
                             "key grabs and work only while an X11 window has the focus\n");
    }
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
    backend.submit();
    return {};
}

} // namespace tarvena
