#include "platform/x11/x_layout.hpp"

#include <xcb/randr.h>

#include <algorithm>

namespace zintra::platform::x11 {

Layout layoutOf(const std::vector<RootMonitor>& monitors, std::int64_t rootW, std::int64_t rootH) {
    Layout l;
    const auto primary = std::find_if(monitors.begin(), monitors.end(), [](const RootMonitor& m) { return m.primary; });
    const RootMonitor* origin = primary != monitors.end() ? &*primary : monitors.empty() ? nullptr : &monitors.front();
    if (origin) {
        l.originX = origin->x;
        l.originY = origin->y;
        l.primary = {0, 0, origin->w, origin->h};
    } else {
        l.primary = {0, 0, rootW, rootH};
    }
    l.virtualScreen = {-l.originX, -l.originY, rootW, rootH};
    // X may name no primary monitor; the desktop always has one.
    for (const auto& m : monitors)
        l.monitors.push_back(host::Monitor{m.x - l.originX, m.y - l.originY, m.w, m.h, &m == origin, false});
    return l;
}

Result<Layout> queryLayout(const XConnection& x) {
    auto size = x.rootSize();
    if (!size) return size.error();
    std::vector<RootMonitor> found;
    if (x.extensions().randr) {
        xcb_connection_t* c = x.get();
        Reply<xcb_randr_get_monitors_reply_t> r(
            xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, x.root(), 1), nullptr));
        if (!r) return makeError("display gone");
        for (auto it = xcb_randr_get_monitors_monitors_iterator(r.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
            const auto& m = *it.data;
            if (m.width == 0 || m.height == 0) continue;
            found.push_back(RootMonitor{m.x, m.y, m.width, m.height, m.primary != 0});
        }
    }
    return layoutOf(found, size->first, size->second);
}

}  // namespace zintra::platform::x11
