// Helpers for hotkey tests on the X display of the environment.
#pragma once

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <string>
#include <vector>

namespace hotkeytest {

// The test process's Qt application, made on first use on the platform that
// QT_QPA_PLATFORM names (xcb in the test environment).
QGuiApplication& app();

// `xdotool key <keys>`; false when xdotool fails.
bool pressKeys(const std::string& keys);

// Runs the event loop until `ids` holds `count` values or `ms` have passed.
void waitForIds(const std::vector<int>& ids, std::size_t count, int ms = 3000);

// Runs the event loop for `ms`.
void processEventsFor(int ms);

// A second X client of its own connection, as another program would be.
class OtherClient {
public:
    OtherClient();
    ~OtherClient();
    xcb_connection_t* connection() const { return c_; }
    // Grabs modifiers+keysym on the root window, without lock variants.
    bool grab(std::uint16_t modifiers, std::uint32_t keysym);
    // The key modifier and lock bits the server now holds.
    std::uint16_t keyState();

private:
    xcb_connection_t* c_;
};

} // namespace hotkeytest
