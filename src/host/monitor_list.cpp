/*
 * Puts the primary monitor first, keeping the others in enumeration order, falls back to the
 * primary screen when none is enumerated, and adds the whole desktop only with two or more.
 */
#include "host/monitor_list.hpp"

#include <algorithm>

namespace zintra::host {

std::vector<Monitor> monitorList(std::vector<Monitor> list, const Rectangle64& vs, const Rectangle64& primary) {
    std::stable_sort(list.begin(), list.end(), [](const Monitor& a, const Monitor& b) { return a.Primary && !b.Primary; });
    if (list.empty()) list.push_back(Monitor{0, 0, primary.w, primary.h, true, false});
    if (list.size() > 1) list.push_back(Monitor{vs.x, vs.y, vs.w, vs.h, false, true});
    return list;
}

}  // namespace zintra::host
