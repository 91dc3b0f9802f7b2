#pragma once
// The relay's notion of time: a monotonic clock that tests can replace.

#include <chrono>
#include <functional>

namespace zintra::relay {

using TimePoint = std::chrono::steady_clock::time_point;
using Clock = std::function<TimePoint()>;

inline Clock steadyClock() {
    return [] { return std::chrono::steady_clock::now(); };
}

}  // namespace zintra::relay
