#pragma once
// Where the pointer is on the shown monitor, as the cursor message says it:
// pixels from the monitor's top-left corner, or (0xFFFF, 0xFFFF) when it is
// elsewhere or unknown.

#include <cstdint>
#include <optional>
#include <utility>

#include "host/monitor.hpp"

namespace zintra::host {

inline std::pair<std::int64_t, std::int64_t> cursorOnMonitor(
    const std::optional<std::pair<std::int64_t, std::int64_t>>& pos, const Monitor& m) {
    if (pos) {
        const std::int64_t rx = pos->first - m.X, ry = pos->second - m.Y;
        if (rx >= 0 && ry >= 0 && rx < m.W && ry < m.H) return {rx, ry};
    }
    return {0xFFFF, 0xFFFF};
}

}  // namespace zintra::host
