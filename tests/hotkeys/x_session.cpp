/*
 * Helpers that drive the X display from outside the program under test. Keys are pressed by
 * running xdotool, and Qt's event loop is run in 10 ms slices either for a fixed time or until
 * enough hotkey ids have arrived. OtherClient opens an xcb connection of its own, so its key grabs
 * and its view of the modifier state come from a client other than the backend's.
 */
#include "x_session.h"

#include "fixtures.h"

#include <QElapsedTimer>

#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <memory>

namespace hotkeytest {

// Every static here lives until the process ends. Qt needs argc and argv to stay valid for as long
// as the application exists. The instance is built on the first call and never deleted, so every
// later call returns the same application.
QGuiApplication& app() {
    static int argc = 1;
    static char name[] = "tarvena_hotkeys_tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* instance = new QGuiApplication(argc, argv);
    return *instance;
}

bool pressKeys(const std::string& keys) {
    return testsupport::run("xdotool key " + keys) == 0;
}

// `ids` is filled by a signal handler that only runs inside processEvents. Without the loop, the
// vector would never grow.
void waitForIds(const std::vector<int>& ids, std::size_t count, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (ids.size() < count && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void processEventsFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A null display name makes xcb connect to the display that DISPLAY names.
OtherClient::OtherClient() : c_(xcb_connect(nullptr, nullptr)) {}

OtherClient::~OtherClient() {
    xcb_disconnect(c_);
}

// Only the first keycode that the keysym maps to is grabbed. If no keycode carries the keysym,
// nothing is sent and the result is false.
bool OtherClient::grab(std::uint16_t modifiers, std::uint32_t keysym) {
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(c_);
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym);
    const xcb_keycode_t code = codes ? codes[0] : 0;
    std::free(codes);
    xcb_key_symbols_free(symbols);
    if (code == 0) return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    // The checked grab waits for the server's answer, so a key that another client already holds
    // comes back as an error and the result is false.
    xcb_generic_error_t* error =
        xcb_request_check(c_, xcb_grab_key_checked(c_, 1, root, modifiers, code,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    std::free(error);
    return error == nullptr;
}

std::uint16_t OtherClient::keyState() {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    xcb_query_pointer_reply_t* reply =
        xcb_query_pointer_reply(c_, xcb_query_pointer(c_, root), nullptr);
    // The low 8 bits are Shift, Lock, Control and Mod1 to Mod5; masking drops the pointer-button
    // bits. A missing reply gives 0.
    const std::uint16_t mask = reply ? reply->mask & 0xff : 0;
    std::free(reply);
    return mask;
}

} // namespace hotkeytest
