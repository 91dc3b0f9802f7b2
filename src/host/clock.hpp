#pragma once
// The host's sense of time. Every protocol delay (reconnect pauses, the
// acknowledgement wait, stream pacing) goes through a Clock, so tests can run
// the same code on a faster clock: at speed s, one virtual second passes in
// 1/s real seconds.

#include <chrono>
#include <stop_token>

namespace zintra::host {

class Clock {
public:
    using Duration = std::chrono::nanoseconds;
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit Clock(double speed = 1.0) : speed_(speed), origin_(std::chrono::steady_clock::now()) {}

    // Virtual time.
    TimePoint now() const;
    // The real steady-clock instant at which virtual time reaches `t`.
    std::chrono::steady_clock::time_point realDeadline(TimePoint t) const;
    // Sleeps for a virtual duration; false when stop was requested first.
    bool sleepFor(Duration d, std::stop_token stop = {}) const;

private:
    double speed_;
    std::chrono::steady_clock::time_point origin_;
};

}  // namespace zintra::host
