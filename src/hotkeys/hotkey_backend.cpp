/*
 * Picks the session's hotkey backend and registers the hotkey table through it, all or nothing,
 * before submitting it. registerKeys is the default loop behind that registration.
 */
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

// Keys before the failing index stay held; a caller that wants all or nothing gives them back, as
// registerHotkeyTable does.
int HotkeyBackend::registerKeys(std::span<const Hotkey> keys, QString* whyNot) {
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (!registerKey(keys[i], whyNot)) return static_cast<int>(i);
    return -1;
}

HotkeyRegistration registerHotkeyTable(HotkeyBackend& backend) {
    const auto& table = hotkeyTable();
    QString reason;
    const int failed = backend.registerKeys(table, &reason);
    if (failed >= 0) {
        backend.unregisterAll();
        std::fprintf(stderr, "tarvena: %s\n", qPrintable(reason));
        // The table holds ids in order, so a failure at index 3 reports id 4.
        return {table[std::size_t(failed)].id, reason};
    }
    // Reached only when every key is held; the default failedId of 0 in the returned value means
    // success.
    backend.submit();
    return {};
}

} // namespace tarvena
