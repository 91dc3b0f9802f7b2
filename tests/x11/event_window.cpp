// x11_event_window: a small X test window that records what reaches it.
//   x11_event_window X Y W H RRGGBB
// Maps an override-redirect window of that colour, takes the input focus,
// prints "ready" and then one line per event on stdout:
//   button-press N X Y | button-release N X Y | key-press KEYCODE KEYSYM | key-release KEYCODE KEYSYM
// (KEYSYM in hex, looked up when the event is handled). Reads commands on
// stdin: "fill X Y W H RRGGBB" paints a rectangle of the window and answers
// "filled" once the server has done it. Ends at the end of stdin.

#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

namespace {

xcb_keysym_t keysymOf(xcb_connection_t* c, xcb_keycode_t code) {
    auto* r = xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, code, 1), nullptr);
    if (!r) return 0;
    xcb_keysym_t s = xcb_get_keyboard_mapping_keysyms_length(r) > 0 ? xcb_get_keyboard_mapping_keysyms(r)[0] : 0;
    std::free(r);
    return s;
}

void fill(xcb_connection_t* c, xcb_window_t w, xcb_gcontext_t gc, int x, int y, int width, int height,
          std::uint32_t rgb) {
    xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &rgb);
    const xcb_rectangle_t r{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                            static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
    xcb_poly_fill_rectangle(c, w, gc, 1, &r);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // round trip: drawn
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: x11_event_window X Y W H RRGGBB\n");
        return 2;
    }
    const int x = std::atoi(argv[1]), y = std::atoi(argv[2]), w = std::atoi(argv[3]), h = std::atoi(argv[4]);
    const std::uint32_t colour = static_cast<std::uint32_t>(std::strtoul(argv[5], nullptr, 16));
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t win = xcb_generate_id(c);
    const std::uint32_t values[] = {colour, 1,
                                    XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                        XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                        XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, win, 0, nullptr);
    xcb_map_window(c, win);
    xcb_flush(c);

    bool ready = false;
    std::string pending;
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {0, POLLIN, 0}};
    while (true) {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            const auto type = e->response_type & 0x7f;
            if (type == XCB_EXPOSE && !ready) {
                xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, win, XCB_CURRENT_TIME);
                std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
                ready = true;
                std::cout << "ready" << std::endl;
            } else if (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE) {
                const auto* b = reinterpret_cast<xcb_button_press_event_t*>(e);
                std::cout << (type == XCB_BUTTON_PRESS ? "button-press " : "button-release ") << int(b->detail) << ' '
                          << b->event_x << ' ' << b->event_y << std::endl;
            } else if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
                const auto* k = reinterpret_cast<xcb_key_press_event_t*>(e);
                std::cout << (type == XCB_KEY_PRESS ? "key-press " : "key-release ") << int(k->detail) << ' '
                          << std::hex << keysymOf(c, k->detail) << std::dec << std::endl;
            }
            std::free(e);
        }
        if (xcb_connection_has_error(c)) return 1;
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buf[512];
            const ssize_t n = read(0, buf, sizeof buf);
            if (n <= 0) break;
            pending.append(buf, static_cast<std::size_t>(n));
            for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
                std::istringstream in(pending.substr(0, nl));
                std::string word, hex;
                int fx = 0, fy = 0, fw = 0, fh = 0;
                if (in >> word >> fx >> fy >> fw >> fh >> hex && word == "fill") {
                    fill(c, win, gc, fx, fy, fw, fh, static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16)));
                    std::cout << "filled" << std::endl;
                }
            }
        }
    }
    xcb_disconnect(c);
    return 0;
}
