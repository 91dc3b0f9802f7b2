#include "host/monitor_choice.hpp"

#include <algorithm>

namespace zintra::host {
namespace {

// The same screen in two lists: the whole-desktop entry whatever its size,
// any other by its place and size (being primary may move between them).
bool sameScreen(const Monitor& a, const Monitor& b) {
    if (a.All || b.All) return a.All == b.All;
    return a.X == b.X && a.Y == b.Y && a.W == b.W && a.H == b.H;
}

}  // namespace

MonitorChoice chooseMonitor(const std::vector<Monitor>& list, const std::vector<Monitor>& offered,
                            std::size_t shown, std::optional<std::size_t> picked) {
    if (picked) return {*picked < list.size() ? *picked : 0, true};
    if (offered.empty() || shown >= offered.size()) return {0, true};
    if (list == offered) return {shown, false};
    const auto same = std::find_if(list.begin(), list.end(),
                                   [&](const Monitor& m) { return sameScreen(m, offered[shown]); });
    return {same != list.end() ? static_cast<std::size_t>(same - list.begin()) : 0, true};
}

}  // namespace zintra::host
