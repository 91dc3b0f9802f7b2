#pragma once
// The monitors a viewer can choose from: the primary first, the others in the
// platform's order, then (with more than one) the whole desktop.

#include <vector>

#include "host/monitor.hpp"
#include "host/platform.hpp"

namespace zintra::host {

std::vector<Monitor> monitorList(std::vector<Monitor> enumerated, const Rectangle64& virtualScreen,
                                 const Rectangle64& primaryScreen);

inline std::vector<Monitor> monitorList(Desktop& desktop) {
    return monitorList(desktop.enumerateMonitors(), desktop.virtualScreen(), desktop.primaryScreen());
}

}  // namespace zintra::host
