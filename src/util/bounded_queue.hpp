#pragma once
// A fixed-capacity queue between threads: producers offer without waiting
// (a full queue drops the value), consumers wait with a deadline and a stop
// token.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>

namespace zintra::util {

template <typename T>
class BoundedQueue {
public:
    explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}

    // False when the queue was full and the value was dropped.
    bool tryPush(T value) {
        {
            std::lock_guard lock(mu_);
            if (items_.size() >= capacity_) return false;
            items_.push_back(std::move(value));
        }
        cv_.notify_one();
        return true;
    }

    // The oldest value, or nullopt when the deadline passed or stop was requested.
    template <typename Clock, typename Duration>
    std::optional<T> popUntil(std::chrono::time_point<Clock, Duration> deadline, std::stop_token stop) {
        std::unique_lock lock(mu_);
        if (!cv_.wait_until(lock, stop, deadline, [&] { return !items_.empty(); })) return std::nullopt;
        T value = std::move(items_.front());
        items_.pop_front();
        return value;
    }

    std::size_t size() const {
        std::lock_guard lock(mu_);
        return items_.size();
    }

private:
    const std::size_t capacity_;
    mutable std::mutex mu_;
    std::condition_variable_any cv_;
    std::deque<T> items_;
};

}  // namespace zintra::util
