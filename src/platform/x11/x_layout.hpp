#pragma once
// The desktop layout of an X screen in the coordinates the core uses: the
// origin is the primary monitor's top-left corner (as on Windows), so a
// monitor left of or above it has negative coordinates. The virtual screen
// is the whole root window.

#include <cstdint>
#include <vector>

#include "host/monitor.hpp"
#include "host/platform.hpp"
#include "platform/x11/x_connection.hpp"

namespace zintra::platform::x11 {

// A monitor as RandR reports it, in root-window pixels.
struct RootMonitor {
    std::int64_t x = 0, y = 0, w = 0, h = 0;
    bool primary = false;
};

struct Layout {
    std::vector<host::Monitor> monitors;  // in RandR's order
    std::int64_t originX = 0, originY = 0;  // root position of the desktop origin
    host::Rectangle64 virtualScreen;
    host::Rectangle64 primary;
};

// Pure: the layout of these monitors on a root window of rootW x rootH.
// Without a primary monitor (Xvfb names none) the first one at the root's
// top-left corner is the primary (origin and flag), else the first one, so
// that a monitor added elsewhere moves nothing; without any monitor the root
// window is the primary screen.
Layout layoutOf(const std::vector<RootMonitor>& monitors, std::int64_t rootW, std::int64_t rootH);

// The layout now: RandR's active monitors (none when RandR 1.5 is missing).
Result<Layout> queryLayout(const XConnection& x);

}  // namespace zintra::platform::x11
