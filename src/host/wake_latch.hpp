#pragma once
// A flag one thread raises and another waits for: wake() ends the current
// wait, or the next one when nobody waits yet. Each wait consumes it.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace zintra::host {

class WakeLatch {
public:
    void wake() {
        {
            std::lock_guard lock(mu_);
            raised_ = true;
        }
        cv_.notify_all();
    }
    // True when woken (rather than by the deadline or stop).
    bool wait(std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
        std::unique_lock lock(mu_);
        const bool woken = cv_.wait_until(lock, stop, deadline, [&] { return raised_; });
        raised_ = false;
        return woken;
    }
    // Consumes a raised flag without waiting; true when it was raised.
    bool take() {
        std::lock_guard lock(mu_);
        const bool was = raised_;
        raised_ = false;
        return was;
    }

private:
    std::mutex mu_;
    std::condition_variable_any cv_;
    bool raised_ = false;
};

}  // namespace zintra::host
