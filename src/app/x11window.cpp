/*
 * Talks to the X server through the XCB connection behind Qt's X11 platform: it reads a window's
 * frame extents, asks the window manager to estimate them for an unmapped window, and adds
 * _NET_WM_STATE atoms. Atom interning and the window-attributes request go out together and are
 * read afterwards, so each query costs one round trip. Every attributes cookie is read or freed on
 * every path. Each public function returns early, doing nothing, when there is no X11 connection
 * or no window.
 */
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

// Null when there is no GUI application or it does not run on X11; available() and each public
// function rest on this.
xcb_connection_t* connection() {
    auto* x = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x ? x->connection() : nullptr;
}

// Atoms interned together: every request is sent before any answer is read,
// so that they take one round trip to the X server, not one each.
class AtomRequest {
public:
    // Only sends the requests; no reply is read until take() or the destructor.
    AtomRequest(xcb_connection_t* c, const QStringList& names) : c_(c) {
        for (const QString& name : names) {
            const QByteArray n = name.toLatin1();
            cookies_.push_back(xcb_intern_atom(c, 0, n.size(), n.constData()));
        }
    }
    // Replies not taken are still read: xcb_discard_reply's locking is not seen
    // by ThreadSanitizer, which then reports its unlock.
    ~AtomRequest() { take(); }
    AtomRequest(const AtomRequest&) = delete;
    AtomRequest& operator=(const AtomRequest&) = delete;
    // In the order of the names; XCB_ATOM_NONE for one the server did not give.
    std::vector<xcb_atom_t> take() {
        // Each reply is read once. After cookies_ is cleared, a second call, such as the one from
        // the destructor, reads nothing and returns an empty vector.
        std::vector<xcb_atom_t> atoms;
        for (const xcb_intern_atom_cookie_t cookie : cookies_) {
            xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c_, cookie, nullptr);
            atoms.push_back(r ? r->atom : xcb_atom_t{XCB_ATOM_NONE});
            std::free(r);
        }
        cookies_.clear();
        return atoms;
    }

private:
    xcb_connection_t* c_;
    std::vector<xcb_intern_atom_cookie_t> cookies_;
};

std::vector<xcb_atom_t> atomsOfProperty(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    std::vector<xcb_atom_t> out;
    if (xcb_get_property_reply_t* r = xcb_get_property_reply(c, cookie, nullptr)) {
        const auto* v = static_cast<const xcb_atom_t*>(xcb_get_property_value(r));
        // The value length is in bytes, hence the division. An empty vector comes back when there
        // is no reply.
        out.assign(v, v + xcb_get_property_value_length(r) / sizeof(xcb_atom_t));
        std::free(r);
    }
    return out;
}

bool isViewable(xcb_connection_t* c, xcb_get_window_attributes_cookie_t cookie) {
    xcb_get_window_attributes_reply_t* r = xcb_get_window_attributes_reply(c, cookie, nullptr);
    const bool viewable = r && r->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(r);
    return viewable;
}

xcb_window_t rootOf(xcb_connection_t* c) {
    // The root window of the first screen in the connection setup.
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

// _NET_FRAME_EXTENTS of `w` (left, right, top, bottom), when it is set.
bool readFrameExtents(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, QMargins* out) {
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, w, prop, XCB_ATOM_CARDINAL, 0, 4), nullptr);
    bool ok = false;
    // Exactly four 32-bit values (16 bytes) are accepted. Any other shape leaves *out untouched
    // and returns false.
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

// Sends _NET_REQUEST_FRAME_EXTENTS for `w` when the window manager supports it
// and the window is not mapped; `request` and `supported` are those atoms.
bool sendFrameExtentsRequest(xcb_connection_t* c, xcb_window_t w, xcb_atom_t request,
                             xcb_atom_t supported, xcb_get_window_attributes_cookie_t attributes) {
    const std::vector<xcb_atom_t> supports =
        atomsOfProperty(c, xcb_get_property(c, 0, rootOf(c), supported, XCB_ATOM_ATOM, 0, 4096));
    // isViewable comes first in the condition, so the attributes reply is read on every path,
    // including when the request is not sent.
    if (isViewable(c, attributes) || request == XCB_ATOM_NONE ||
        std::find(supports.begin(), supports.end(), request) == supports.end())
        return false;
    // A client message with no data, sent to the root with the substructure masks so that the
    // window manager receives it.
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

// The frame atoms, in this order, and `w`'s attributes, asked for together:
// one round trip.
struct FrameQuery {
    std::vector<xcb_atom_t> atoms; // _NET_REQUEST_FRAME_EXTENTS, _NET_SUPPORTED, _NET_FRAME_EXTENTS
    xcb_get_window_attributes_cookie_t attributes;
};

FrameQuery askFrame(xcb_connection_t* c, xcb_window_t w) {
    AtomRequest interned(c,
                         {QStringLiteral("_NET_REQUEST_FRAME_EXTENTS"),
                          QStringLiteral("_NET_SUPPORTED"), QStringLiteral("_NET_FRAME_EXTENTS")});
    const auto attributes = xcb_get_window_attributes(c, w);
    // The intern replies are read here, but the attributes reply is left to the caller, who must
    // consume it.
    return {interned.take(), attributes};
}

} // namespace

bool available() {
    return connection() != nullptr;
}

bool requestFrameExtents(QWidget* window) {
    xcb_connection_t* c = connection();
    if (!c || !window) return false;
    const auto w = static_cast<xcb_window_t>(window->winId());
    const FrameQuery q = askFrame(c, w);
    return sendFrameExtentsRequest(c, w, q.atoms[0], q.atoms[1], q.attributes);
}

QMargins frameExtents(QWidget* window, int waitMs) {
    xcb_connection_t* c = connection();
    if (!c || !window) return {};
    const auto w = static_cast<xcb_window_t>(window->winId());
    const FrameQuery q = askFrame(c, w);
    QMargins m;
    // When the extents are already set, the attributes cookie still has to be read, because
    // sendFrameExtentsRequest is skipped.
    if (readFrameExtents(c, w, q.atoms[2], &m)) {
        // Come already, with the answers read before it: freed, not discarded (see above).
        std::free(xcb_get_window_attributes_reply(c, q.attributes, nullptr));
        return m;
    }
    // No request could be sent, so m is still the empty margins.
    if (!sendFrameExtentsRequest(c, w, q.atoms[0], q.atoms[1], q.attributes)) return m;
    QElapsedTimer waited;
    waited.start();
    // Polls every millisecond and blocks the calling thread for up to waitMs. A timeout gives
    // empty margins, the same as having none.
    while (!readFrameExtents(c, w, q.atoms[2], &m)) {
        if (waited.elapsed() > waitMs) return {};
        QThread::msleep(1);
    }
    return m;
}

void addNetWmStates(QWidget* window, const QStringList& atoms) {
    xcb_connection_t* c = connection();
    if (!c || !window) return;
    const auto w = static_cast<xcb_window_t>(window->winId());
    // _NET_WM_STATE is listed first, so a[0] is that atom and the caller's atoms follow in their
    // own order.
    AtomRequest interned(c, QStringList{QStringLiteral("_NET_WM_STATE")} + atoms);
    const auto attributes = xcb_get_window_attributes(c, w);
    const std::vector<xcb_atom_t> a = interned.take();
    const xcb_atom_t netWmState = a[0];
    const std::vector<xcb_atom_t> have =
        atomsOfProperty(c, xcb_get_property(c, 0, w, netWmState, XCB_ATOM_ATOM, 0, 64));
    std::vector<xcb_atom_t> missing;
    // Atoms the server did not intern, and those the window already has, are skipped, so nothing
    // is added twice.
    for (auto it = a.begin() + 1; it != a.end(); ++it)
        if (*it != XCB_ATOM_NONE && std::find(have.begin(), have.end(), *it) == have.end())
            missing.push_back(*it);
    // Read before the early return below, so the attributes reply is taken even when nothing is
    // missing.
    const bool viewable = isViewable(c, attributes);
    if (missing.empty()) return;
    // While the window is not mapped, the property is appended directly. Once it is mapped, each
    // change goes to the window manager as a request.
    if (!viewable) {
        xcb_change_property(c, XCB_PROP_MODE_APPEND, w, netWmState, XCB_ATOM_ATOM, 32,
                            static_cast<uint32_t>(missing.size()), missing.data());
    } else {
        const xcb_window_t root = rootOf(c);
        // Each message carries up to two atoms. Example: three missing atoms give the messages (a,
        // b) and (c, 0).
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
    // Sends any buffered requests now; with no X11 connection this does nothing.
    if (xcb_connection_t* c = connection()) xcb_flush(c);
}

} // namespace tarvena::x11
