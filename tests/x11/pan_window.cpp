// x11_pan_window: full-screen motion from photographic content for the
// comparison (scripts/compare.sh).
//   x11_pan_window X Y W H FPS SECONDS
// A W x H override-redirect window at (X, Y) showing a generated photo-like
// picture (gradients, texture and grain, from a fixed seed) held in a pixmap
// twice as wide, panned 6 pixels FPS times a second for SECONDS (to the right
// end of the pixmap and back); then it holds still. Prints "still" when the
// motion stops. Ends when killed, or SECONDS + 60 s after it started.

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

std::uint32_t photoPixel(int x, int y, std::uint32_t& seed) {
    seed = seed * 1103515245u + 12345u;
    const double grain = static_cast<double>((seed >> 16) % 25) - 12;
    const double hills = 60 * std::sin(x * 0.011 + y * 0.006) + 35 * std::sin(x * 0.047) * std::cos(y * 0.039);
    const double sky = 90 * std::exp(-std::pow((y - 300) / 400.0, 2));
    std::uint32_t px = 0;
    for (int c = 0; c < 3; ++c) {
        const double v = 90 + hills * (0.6 + 0.2 * c) + sky * (c == 0 ? 1.0 : 0.4) + grain +
                         30 * std::sin(x * 0.003 * (c + 1) + y * 0.002);
        px |= static_cast<std::uint32_t>(std::clamp(v, 0.0, 255.0)) << (8 * c);
    }
    return px;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: x11_pan_window X Y W H FPS SECONDS\n");
        return 2;
    }
    const int x = std::atoi(argv[1]), y = std::atoi(argv[2]), w = std::atoi(argv[3]), h = std::atoi(argv[4]);
    const int fps = std::max(1, std::atoi(argv[5]));
    const double seconds = std::atof(argv[6]);
    if (w <= 0 || h <= 0) return 2;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (screen->root_depth != 24) return 1;

    // The picture, 2W wide.
    const int pw = 2 * w;
    const xcb_pixmap_t pix = xcb_generate_id(c);
    xcb_create_pixmap(c, screen->root_depth, pix, screen->root, static_cast<std::uint16_t>(pw), static_cast<std::uint16_t>(h));
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pix, 0, nullptr);
    std::uint32_t seed = 7;
    const int strip = std::max(1, 60000 / pw);  // rows per request, within the core request size
    std::vector<std::uint32_t> rows(static_cast<std::size_t>(pw) * strip);
    for (int top = 0; top < h; top += strip) {
        const int n = std::min(strip, h - top);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < pw; ++i) rows[static_cast<std::size_t>(j) * pw + i] = photoPixel(i, top + j, seed);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pix, gc, static_cast<std::uint16_t>(pw), static_cast<std::uint16_t>(n), 0,
                      static_cast<std::int16_t>(top), 0, screen->root_depth,
                      static_cast<std::uint32_t>(static_cast<std::size_t>(pw) * n * 4),
                      reinterpret_cast<const std::uint8_t*>(rows.data()));
    }

    const xcb_window_t win = xcb_generate_id(c);
    const std::uint32_t values[] = {pix, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT,
                      values);
    xcb_map_window(c, win);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

    const auto start = std::chrono::steady_clock::now();
    const auto motionEnd = start + std::chrono::duration<double>(seconds);
    const auto end = motionEnd + std::chrono::seconds(60);
    const auto period = std::chrono::microseconds(1'000'000 / fps);
    auto next = start;
    bool moving = true;
    int offset = 0, step = 6;
    while (std::chrono::steady_clock::now() < end) {
        const auto now = std::chrono::steady_clock::now();
        if (moving && now >= motionEnd) {
            moving = false;
            std::printf("still\n");
            std::fflush(stdout);
        }
        if (moving && now >= next) {
            next += period;
            if (offset + step < 0 || offset + step > w) step = -step;
            offset += step;
            xcb_copy_area(c, pix, win, gc, static_cast<std::int16_t>(offset), 0, 0, 0, static_cast<std::uint16_t>(w),
                          static_cast<std::uint16_t>(h));
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            if (xcb_connection_has_error(c)) return 1;
            continue;
        }
        std::this_thread::sleep_until(moving ? next : now + std::chrono::milliseconds(200));
    }
    xcb_disconnect(c);
    return 0;
}
