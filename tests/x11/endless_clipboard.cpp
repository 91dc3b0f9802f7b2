// x11_endless_clipboard: a CLIPBOARD owner that never finishes a transfer.
// Takes the selection, prints "owner", and answers every request for text
// with an INCR transfer announced as 1 GiB that goes on for ever: a chunk of
// 4 KiB each time the requestor deletes the property, never the empty one
// that ends it. Prints "sending" when the first transfer starts. Runs until
// it is ended or its display goes.

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>

namespace {

// Interns `name` and returns XCB_NONE if there is no reply.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                                    nullptr);
    const xcb_atom_t a = r ? r->atom : XCB_NONE;
    std::free(r);
    return a;
}

// Queues a SelectionNotify echoing the request's time, requestor, selection and target. A
// `property` of XCB_NONE refuses the request. Nothing is flushed here; the main loop flushes after
// each event.
void notify(xcb_connection_t* c, const xcb_selection_request_event_t& r, xcb_atom_t property) {
    xcb_selection_notify_event_t n{};
    n.response_type = XCB_SELECTION_NOTIFY;
    n.time = r.time;
    n.requestor = r.requestor;
    n.selection = r.selection;
    n.target = r.target;
    n.property = property;
    xcb_send_event(c, 0, r.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
}

}  // namespace

int main() {
    int screenNumber = 0;
    // Connects to the display in DISPLAY, and `screenNumber` receives the screen that display
    // names.
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) return 1;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Steps the root iterator to that screen, so the owner window is made under the right root.
    for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&it);
    const xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, it.data->root, -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t clipboard = atom(c, "CLIPBOARD"), targets = atom(c, "TARGETS"), utf8 = atom(c, "UTF8_STRING"),
                     incr = atom(c, "INCR");
    // Ownership is read back because setting it can fail silently. The program exits with status 1
    // unless this window is now the owner.
    xcb_set_selection_owner(c, w, clipboard, XCB_CURRENT_TIME);
    auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
    const bool owned = owner && owner->owner == w;
    std::free(owner);
    if (!owned) return 1;
    std::printf("owner\n");
    std::fflush(stdout);

    const std::string chunk(4096, 'x');
    // One (requestor window, property) pair per INCR transfer begun. Pairs are never removed, so
    // every transfer keeps getting chunks, and a repeated request only re-inserts the same pair.
    std::set<std::pair<xcb_window_t, xcb_atom_t>> transfers;
    bool announced = false;
    while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
        const std::uint8_t type = e->response_type & 0x7f;
        if (type == XCB_SELECTION_REQUEST) {
            const auto& r = *reinterpret_cast<xcb_selection_request_event_t*>(e);
            // A request with property None names no property to write, so the target atom is used
            // in its place.
            const xcb_atom_t property = r.property != XCB_NONE ? r.property : r.target;
            // Offers exactly two targets, TARGETS and UTF8_STRING, as two 32-bit atoms.
            if (r.target == targets) {
                const xcb_atom_t list[] = {targets, utf8};
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, r.requestor, property, XCB_ATOM_ATOM, 32, 2, list);
                notify(c, r, property);
            } else if (r.target == utf8) {
                // Selecting property changes on the requestor's window is what brings its
                // deletions here. Without this, no further chunk would ever be sent.
                const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
                xcb_change_window_attributes(c, r.requestor, XCB_CW_EVENT_MASK, &mask);
                // 1 << 30 bytes, the 1 GiB announced, far more than is ever sent.
                const std::uint32_t size = 1u << 30;
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, r.requestor, property, incr, 32, 1, &size);
                notify(c, r, property);
                transfers.insert({r.requestor, property});
                if (!announced) {
                    std::printf("sending\n");
                    std::fflush(stdout);
                    announced = true;
                }
            } else {
                // Any other target is refused.
                notify(c, r, XCB_NONE);
            }
        } else if (type == XCB_PROPERTY_NOTIFY) {
            const auto& n = *reinterpret_cast<xcb_property_notify_event_t*>(e);
            // Each deletion of a tracked property is answered with another 4096-byte UTF8_STRING
            // chunk of format 8. The zero-length chunk that would end an INCR transfer is never
            // written.
            if (n.state == XCB_PROPERTY_DELETE && transfers.contains({n.window, n.atom}))
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, n.window, n.atom, utf8, 8,
                                    static_cast<std::uint32_t>(chunk.size()), chunk.data());
        }
        std::free(e);
        // The replies above are only queued, so each event's output is flushed before waiting for
        // the next event.
        xcb_flush(c);
    }
    // Reached when waiting for an event returns null, which happens when the connection to the
    // display fails.
    xcb_disconnect(c);
    return 0;
}
