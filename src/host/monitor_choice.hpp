#pragma once
// Which entry of the monitor list a stream shows, and whether the viewer must
// be told (a new hello): after the viewer picks one, when the list itself
// changes (a monitor plugged in, removed or resized), and at the start.

#include <cstddef>
#include <optional>
#include <vector>

#include "host/monitor.hpp"

namespace zintra::host {

struct MonitorChoice {
    std::size_t index = 0;  // into the current list
    bool newHello = false;
};

// `list` is the current monitor list (never empty); `offered` the list the
// viewer was last given (empty before the first hello) and `shown` the index
// shown from it; `picked` the viewer's pick since the last call, if any.
// A pick out of range and a shown monitor that no longer exists both fall
// back to entry 0, the primary; a changed list keeps the shown monitor where
// it still exists (the whole-desktop entry stays the whole desktop).
MonitorChoice chooseMonitor(const std::vector<Monitor>& list, const std::vector<Monitor>& offered,
                            std::size_t shown, std::optional<std::size_t> picked);

}  // namespace zintra::host
