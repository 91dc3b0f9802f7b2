// x11_marker_window: the marker of the comparison (scripts/compare.sh).
//   x11_marker_window X Y SIZE PERIOD_MS LOG
// A SIZE x SIZE override-redirect window at (X, Y) that takes a new colour
// (from a fixed seed) every PERIOD_MS and stays above every other window. Each
// change is logged as "<steady ms> <rrggbb>" in LOG once the X server has drawn
// it: the time is taken after a round trip that follows the drawing, on the
// monotonic clock the viewers use. Ends when killed, or after an hour.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: x11_marker_window X Y SIZE PERIOD_MS LOG\n");
        return 2;
    }
    const int x = std::atoi(argv[1]), y = std::atoi(argv[2]), size = std::atoi(argv[3]);
    const int period = std::atoi(argv[4]);
    std::FILE* log = std::fopen(argv[5], "a");
    if (!log || size <= 0 || period <= 0) return 2;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t win = xcb_generate_id(c);
    const std::uint32_t values[] = {0, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(size), static_cast<std::uint16_t>(size),
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, win, 0, nullptr);
    xcb_map_window(c, win);
    xcb_flush(c);

    std::uint32_t colour = 12345;
    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    while (std::chrono::steady_clock::now() - start < std::chrono::hours(1)) {
        std::this_thread::sleep_until(next);
        next += std::chrono::milliseconds(period);
        colour = (colour * 1103515245u + 12345u) % 16777216u;
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(c, win, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
        const xcb_rectangle_t r{0, 0, static_cast<std::uint16_t>(size), static_cast<std::uint16_t>(size)};
        xcb_poly_fill_rectangle(c, win, gc, 1, &r);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // drawn
        if (xcb_connection_has_error(c)) return 1;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
        std::fprintf(log, "%lld %06x\n", static_cast<long long>(ms), colour);
        std::fflush(log);
    }
    xcb_disconnect(c);
    return 0;
}
