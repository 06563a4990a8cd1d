#include "x11window.h"

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace tarvena::x11 {
namespace {

xcb_connection_t* connection() {
    auto* x = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x ? x->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const QString& name) {
    const QByteArray n = name.toLatin1();
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, n.size(), n.constData()), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(r);
    return a;
}

std::vector<xcb_atom_t> currentStates(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop) {
    std::vector<xcb_atom_t> out;
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, XCB_ATOM_ATOM, 0, 64), nullptr);
    if (r) {
        const auto* v = static_cast<const xcb_atom_t*>(xcb_get_property_value(r));
        out.assign(v, v + xcb_get_property_value_length(r) / sizeof(xcb_atom_t));
        std::free(r);
    }
    return out;
}

bool isViewable(xcb_connection_t* c, xcb_window_t w) {
    xcb_get_window_attributes_reply_t* r =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
    const bool viewable = r && r->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(r);
    return viewable;
}

xcb_window_t rootOf(xcb_connection_t* c) {
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

bool wmSupports(xcb_connection_t* c, xcb_atom_t hint) {
    const xcb_atom_t supported = atom(c, QStringLiteral("_NET_SUPPORTED"));
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, rootOf(c), supported, XCB_ATOM_ATOM, 0, 4096), nullptr);
    bool found = false;
    if (r) {
        const auto* v = static_cast<const xcb_atom_t*>(xcb_get_property_value(r));
        const int n = xcb_get_property_value_length(r) / int(sizeof(xcb_atom_t));
        found = std::find(v, v + n, hint) != v + n;
        std::free(r);
    }
    return found;
}

// _NET_FRAME_EXTENTS of `w` (left, right, top, bottom), when it is set.
bool readFrameExtents(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, QMargins* out) {
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, w, prop, XCB_ATOM_CARDINAL, 0, 4), nullptr);
    bool ok = false;
    if (r && r->format == 32 && xcb_get_property_value_length(r) == 16) {
        const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r));
        // Anything beyond a sane frame is not one: treated as none.
        if (std::all_of(v, v + 4, [](uint32_t e) { return e <= 1000; })) {
            *out = QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));
            ok = true;
        }
    }
    std::free(r);
    return ok;
}

} // namespace

bool available() {
    return connection() != nullptr;
}

bool requestFrameExtents(QWidget* window) {
    xcb_connection_t* c = connection();
    if (!c || !window) return false;
    const auto w = static_cast<xcb_window_t>(window->winId());
    const xcb_atom_t request = atom(c, QStringLiteral("_NET_REQUEST_FRAME_EXTENTS"));
    if (isViewable(c, w) || !wmSupports(c, request)) return false;
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = request;
    xcb_send_event(c, 0, rootOf(c),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(c);
    return true;
}

QMargins frameExtents(QWidget* window, int waitMs) {
    xcb_connection_t* c = connection();
    if (!c || !window) return {};
    const auto w = static_cast<xcb_window_t>(window->winId());
    const xcb_atom_t extents = atom(c, QStringLiteral("_NET_FRAME_EXTENTS"));
    QMargins m;
    if (readFrameExtents(c, w, extents, &m) || !requestFrameExtents(window)) return m;
    QElapsedTimer waited;
    waited.start();
    while (!readFrameExtents(c, w, extents, &m)) {
        if (waited.elapsed() > waitMs) return {};
        QThread::msleep(1);
    }
    return m;
}

void addNetWmStates(QWidget* window, const QStringList& atoms) {
    xcb_connection_t* c = connection();
    if (!c || !window) return;
    const auto w = static_cast<xcb_window_t>(window->winId());
    const xcb_atom_t netWmState = atom(c, QStringLiteral("_NET_WM_STATE"));
    const std::vector<xcb_atom_t> have = currentStates(c, w, netWmState);
    std::vector<xcb_atom_t> missing;
    for (const QString& name : atoms) {
        const xcb_atom_t a = atom(c, name);
        if (a != XCB_ATOM_NONE && std::find(have.begin(), have.end(), a) == have.end())
            missing.push_back(a);
    }
    if (missing.empty()) return;
    if (!isViewable(c, w)) {
        xcb_change_property(c, XCB_PROP_MODE_APPEND, w, netWmState, XCB_ATOM_ATOM, 32,
                            static_cast<uint32_t>(missing.size()), missing.data());
    } else {
        const xcb_window_t root = rootOf(c);
        for (std::size_t i = 0; i < missing.size(); i += 2) {
            xcb_client_message_event_t ev{};
            ev.response_type = XCB_CLIENT_MESSAGE;
            ev.format = 32;
            ev.window = w;
            ev.type = netWmState;
            ev.data.data32[0] = 1; // _NET_WM_STATE_ADD
            ev.data.data32[1] = missing[i];
            ev.data.data32[2] = i + 1 < missing.size() ? missing[i + 1] : 0;
            ev.data.data32[3] = 1; // source: application
            xcb_send_event(c, 0, root,
                           XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT |
                               XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                           reinterpret_cast<const char*>(&ev));
        }
    }
    xcb_flush(c);
}

void flush() {
    if (xcb_connection_t* c = connection()) xcb_flush(c);
}

} // namespace tarvena::x11
