/*
 * Builds the core's desktop layout from the root window size and RandR's monitors. queryLayout
 * asks for both in one round trip and hands the result to layoutOf. layoutOf picks an origin
 * monitor and shifts every rectangle so that this monitor's top-left corner becomes (0, 0).
 */
#include "platform/x11/x_layout.hpp"

#include <xcb/randr.h>

#include <algorithm>

namespace zintra::platform::x11 {

Layout layoutOf(const std::vector<RootMonitor>& monitors, std::int64_t rootW, std::int64_t rootH) {
    Layout l;
    auto primary = std::find_if(monitors.begin(), monitors.end(), [](const RootMonitor& m) { return m.primary; });
    if (primary == monitors.end()) {
        // Fallback when no monitor is marked primary: the first monitor at root (0, 0).
        primary = std::find_if(monitors.begin(), monitors.end(), [](const RootMonitor& m) { return m.x == 0 && m.y == 0; });
    }
    // If neither lookup matched, the first monitor is used; with no monitors at all there is no
    // origin, and the origin stays (0, 0).
    const RootMonitor* origin = primary != monitors.end() ? &*primary : monitors.empty() ? nullptr : &monitors.front();
    if (origin) {
        l.originX = origin->x;
        l.originY = origin->y;
        l.primary = {0, 0, origin->w, origin->h};
    } else {
        l.primary = {0, 0, rootW, rootH};
    }
    // Example: origin at root (1920, 0) on a 3840x1080 root gives the virtual screen {-1920, 0,
    // 3840, 1080}.
    l.virtualScreen = {-l.originX, -l.originY, rootW, rootH};
    // X may name no primary monitor; the desktop always has one.
    for (const auto& m : monitors)
        l.monitors.push_back(host::Monitor{m.x - l.originX, m.y - l.originY, m.w, m.h, &m == origin, false});
    return l;
}

Result<Layout> queryLayout(const XConnection& x) {
    xcb_connection_t* c = x.get();
    // Both questions go out before either answer is awaited: one round trip.
    const auto geometry = xcb_get_geometry(c, x.root());
    const bool randr = x.extensions().randr;
    // The final argument 1 asks for active monitors only; without RandR an empty cookie is kept
    // and never waited on.
    const auto monitors = randr ? xcb_randr_get_monitors(c, x.root(), 1) : xcb_randr_get_monitors_cookie_t{};
    Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, geometry, nullptr));
    Reply<xcb_randr_get_monitors_reply_t> r(randr ? xcb_randr_get_monitors_reply(c, monitors, nullptr) : nullptr);
    // A missing reply means the display is gone, even if RandR alone failed.
    if (!g || (randr && !r)) return makeError("display gone");
    std::vector<RootMonitor> found;
    if (r) {
        for (auto it = xcb_randr_get_monitors_monitors_iterator(r.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
            const auto& m = *it.data;
            // Zero-sized monitors are left out, so they can never become the origin.
            if (m.width == 0 || m.height == 0) continue;
            found.push_back(RootMonitor{m.x, m.y, m.width, m.height, m.primary != 0});
        }
    }
    return layoutOf(found, g->width, g->height);
}

}  // namespace zintra::platform::x11
