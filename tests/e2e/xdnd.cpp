/*
 * Drives drag-and-drop and ping round trips against one X window, each call over its own xcb
 * connection that closes when the call returns. dropFiles acts as the XDND source: an unmapped
 * window owns the XDND selection, Enter and Position go to the target's middle, and an accepting
 * Status is answered with Drop. The target's selection request is then answered with the paths as
 * a URI list. caughtUp and longestPing use Pinger to send _NET_WM_PING messages and wait for their
 * echoes on the root window. nextEvent's deadline bounds every wait.
 */
#include "xdnd.h"

#include <QUrl>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace e2e {

namespace {

// Announced in XdndEnter in the top byte of the second data word: 5 << 24 gives 0x05000000.
constexpr std::uint32_t kXdndVersion = 5;

// Opens the display named by the environment; callers must check xcb_connection_has_error before
// use, since the destructor disconnects either way. atom creates the name if absent and gives
// XCB_ATOM_NONE when no reply comes.
struct Connection {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ~Connection() { xcb_disconnect(c); }
    xcb_atom_t atom(const char* name) {
        auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(c, cookie, nullptr), &std::free);
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
};

// With an empty event mask the server hands the message to the client that created `to`. At most
// five data words fit data32. The flush makes it leave before the caller starts waiting.
void sendClientMessage(xcb_connection_t* c, xcb_window_t to, xcb_atom_t type,
                       std::initializer_list<std::uint32_t> data) {
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = to;
    e.type = type;
    std::size_t i = 0;
    for (std::uint32_t d : data)
        e.data.data32[i++] = d;
    xcb_send_event(c, 0, to, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
    xcb_flush(c);
}

using Event = std::unique_ptr<xcb_generic_event_t, decltype(&std::free)>;

// The next event on `c`, or null once `until` has passed or the connection broke.
Event nextEvent(xcb_connection_t* c, std::chrono::steady_clock::time_point until) {
    // Polls instead of blocking in xcb_wait_for_event so the deadline holds, sleeping 5 ms between
    // empty polls.
    while (std::chrono::steady_clock::now() < until) {
        if (xcb_generic_event_t* event = xcb_poll_for_event(c)) return Event(event, &std::free);
        // A broken connection ends the wait at once instead of spinning until the deadline.
        if (xcb_connection_has_error(c)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return Event(nullptr, &std::free);
}

} // namespace

bool dropFiles(unsigned long targetId, const std::vector<std::string>& paths, int ms) {
    Connection x;
    // Without a display no drop happens: false.
    if (xcb_connection_has_error(x.c)) return false;
    const auto target = static_cast<xcb_window_t>(targetId);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x.c)).data;
    const xcb_atom_t enter = x.atom("XdndEnter"), position = x.atom("XdndPosition"),
                     status = x.atom("XdndStatus"), drop = x.atom("XdndDrop"),
                     finished = x.atom("XdndFinished"), selection = x.atom("XdndSelection"),
                     copy = x.atom("XdndActionCopy"), uriList = x.atom("text/uri-list");

    // Each path becomes a percent-encoded file URI, each line ended by CRLF.
    std::string uris;
    for (const std::string& p : paths)
        uris += QUrl::fromLocalFile(QString::fromStdString(p)).toEncoded().toStdString() + "\r\n";

    // The drag's source: an unmapped window owning the XDND selection.
    xcb_window_t source = xcb_generate_id(x.c);
    // A 1 x 1 input-only window, never mapped, that only owns the selection and names the source
    // in every message.
    xcb_create_window(x.c, XCB_COPY_FROM_PARENT, source, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(x.c, source, selection, XCB_CURRENT_TIME);

    // The middle of the target in root coordinates.
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
        xcb_get_geometry_reply(x.c, xcb_get_geometry(x.c, target), nullptr), &std::free);
    if (!geometry) return false;
    std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> at(
        xcb_translate_coordinates_reply(
            x.c,
            xcb_translate_coordinates(x.c, target, screen->root,
                                      static_cast<std::int16_t>(geometry->width / 2),
                                      static_cast<std::int16_t>(geometry->height / 2)),
            nullptr),
        &std::free);
    if (!at) return false;
    // Root x in the high 16 bits, y in the low 16: a middle at (500, 300) gives 0x01F4012C. The
    // cast to uint16 keeps a negative y from sign-extending into x.
    const std::uint32_t where =
        static_cast<std::uint32_t>(at->dst_x) << 16 | static_cast<std::uint16_t>(at->dst_y);

    // Bit 0 of the second word stays clear, so the types are the ones listed here: only
    // text/uri-list.
    sendClientMessage(x.c, target, enter, {source, kXdndVersion << 24, uriList, 0, 0});
    sendClientMessage(x.c, target, position, {source, 0, where, XCB_CURRENT_TIME, copy});

    bool accepted = false, dropped = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // A null event, at the deadline or on a broken connection, ends the loop and the call returns
    // false.
    while (const Event event = nextEvent(x.c, until)) {
        // Clears the 0x80 bit that marks events sent with SendEvent, which is how the target's
        // client messages arrive.
        const int type = event->response_type & 0x7f;
        if (type == XCB_CLIENT_MESSAGE) {
            auto* m = reinterpret_cast<xcb_client_message_event_t*>(event.get());
            // Only the first Status counts; bit 0 of its second word is acceptance. A refusal
            // gives up at once.
            if (m->type == status && !dropped) {
                accepted = m->data.data32[1] & 1;
                if (!accepted) break; // the target refused the files
                dropped = true;
                sendClientMessage(x.c, target, drop, {source, 0, XCB_CURRENT_TIME});
            } else if (m->type == finished) {
                xcb_destroy_window(x.c, source);
                xcb_flush(x.c);
                return accepted;
            }
        } else if (type == XCB_SELECTION_REQUEST) {
            // The target asks for the dropped data.
            auto* r = reinterpret_cast<xcb_selection_request_event_t*>(event.get());
            xcb_selection_notify_event_t reply{};
            reply.response_type = XCB_SELECTION_NOTIFY;
            reply.time = r->time;
            reply.requestor = r->requestor;
            reply.selection = r->selection;
            reply.target = r->target;
            reply.property = XCB_ATOM_NONE;
            // Only the URI list is served; any other target gets property None, a refusal.
            if (r->target == uriList) {
                // A requestor that names no property gets the data under the target's name.
                const xcb_atom_t property = r->property ? r->property : r->target;
                xcb_change_property(x.c, XCB_PROP_MODE_REPLACE, r->requestor, property, uriList, 8,
                                    static_cast<std::uint32_t>(uris.size()), uris.data());
                reply.property = property;
            }
            xcb_send_event(x.c, 0, r->requestor, XCB_EVENT_MASK_NO_EVENT,
                           reinterpret_cast<const char*>(&reply));
            xcb_flush(x.c);
        }
    }
    xcb_destroy_window(x.c, source);
    xcb_flush(x.c);
    return false;
}

namespace {

// A connection that hears the answers to the pings it sends to one window.
struct Pinger {
    // On a failed connection ok stays false, and roundTrip must not be called.
    explicit Pinger(unsigned long targetId) : target(static_cast<xcb_window_t>(targetId)) {
        if (xcb_connection_has_error(x.c)) return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x.c)).data;
        // The answer goes to the root window, to whoever listens for its structure
        // (Qt) or its children's (the ICCCM's wording).
        const std::uint32_t mask =
            XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        // Event masks are per client, so this adds root notifications for this connection alone.
        xcb_change_window_attributes(x.c, screen->root, XCB_CW_EVENT_MASK, &mask);
        protocols = x.atom("WM_PROTOCOLS");
        ping = x.atom("_NET_WM_PING");
        ok = true;
    }
    // Sends one ping and waits for its answer; false after `ms`. Stamps tell
    // the answers apart from those to the window manager's pings.
    bool roundTrip(std::uint32_t stamp, int ms) {
        // The first data word is the ping atom, the second the stamp, the third the window; the
        // answer comes back on the root window.
        sendClientMessage(x.c, target, protocols, {ping, stamp, target, 0, 0});
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const Event event = nextEvent(x.c, until);
            if (!event) return false;
            // Structure notifications that the root mask also brings are skipped.
            if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) continue;
            const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
            if (m->type == protocols && m->data.data32[0] == ping && m->data.data32[1] == stamp &&
                m->data.data32[2] == target)
                return true;
        }
    }
    Connection x;
    const xcb_window_t target;
    xcb_atom_t protocols = 0, ping = 0;
    bool ok = false;
};

} // namespace

// True only when two pings, stamps 0x7A11 and 0x7A12, are each answered within `ms`.
bool caughtUp(unsigned long targetId, int ms) {
    Pinger p(targetId);
    return p.ok && p.roundTrip(0x7A11u, ms) && p.roundTrip(0x7A12u, ms);
}

// Pings while busy() holds, `everyMs` apart, and gives the slowest round trip in ms; -1 on a
// failed connection or a ping unanswered within `limitMs`, 0 when busy() is false at once.
int longestPing(unsigned long targetId, const std::function<bool()>& busy, int everyMs,
                int limitMs) {
    Pinger p(targetId);
    if (!p.ok) return -1;
    int longest = 0;
    // Stamps count up from 0x7B00, apart from caughtUp's two.
    for (std::uint32_t stamp = 0x7B00u; busy(); ++stamp) {
        const auto sent = std::chrono::steady_clock::now();
        if (!p.roundTrip(stamp, limitMs)) return -1;
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - sent);
        longest = std::max(longest, int(took.count()));
        std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
    }
    return longest;
}

} // namespace e2e
