#include "host/clock.hpp"

#include <condition_variable>
#include <mutex>

namespace zintra::host {

Clock::TimePoint Clock::now() const {
    const auto real = std::chrono::steady_clock::now() - origin_;
    return origin_ + std::chrono::duration_cast<Duration>(real * speed_);
}

std::chrono::steady_clock::time_point Clock::realDeadline(TimePoint t) const {
    return origin_ + std::chrono::duration_cast<Duration>((t - origin_) / speed_);
}

bool Clock::sleepFor(Duration d, std::stop_token stop) const {
    if (stop.stop_requested()) return false;
    if (d <= Duration::zero()) return true;
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    const auto deadline = realDeadline(now() + d);
    cv.wait_until(lock, stop, deadline, [] { return false; });
    return !stop.stop_requested();
}

}  // namespace zintra::host
