#pragma once
// The hub's two locks as its operations take them (see Hub): private to the
// hub's own files (hub.cpp, cluster/placement.cpp).

#include "relay/hub.hpp"

#include <mutex>
#include <utility>

namespace zintra::relay {

// Takes the rules lock, then the forwarding lock; ask() lets the second go
// while the store answers. Only one RuleLock lives at a time (the rules lock
// is its own), so the hub points at it for ask().
class Hub::RuleLock {
public:
    explicit RuleLock(Hub& hub) : hub_(hub), rules_(hub.rules_), forwarding_(hub.mu_) { hub_.ruleLock_ = this; }
    // Both locks are still held: stats() reads the counts under the second.
    ~RuleLock() {
        hub_.sharedCounts_ = hub_.shared_->counts();
        hub_.ruleLock_ = nullptr;
    }
    RuleLock(const RuleLock&) = delete;
    RuleLock& operator=(const RuleLock&) = delete;

private:
    friend class Hub;
    Hub& hub_;
    std::unique_lock<std::mutex> rules_;
    std::unique_lock<std::mutex> forwarding_;
};

template <typename Call>
decltype(auto) Hub::ask(Call&& call) {
    struct Relock {
        std::unique_lock<std::mutex>& lock;
        ~Relock() { lock.lock(); }
    };
    auto& forwarding = ruleLock_->forwarding_;
    forwarding.unlock();
    Relock relock{forwarding};
    return std::forward<Call>(call)(*shared_);
}

}  // namespace zintra::relay
