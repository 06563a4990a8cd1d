#include "x11window.h"

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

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

} // namespace

bool available() {
    return connection() != nullptr;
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
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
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
