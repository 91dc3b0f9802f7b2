/*
 * Refills each token bucket lazily from the time since its last successful take. RateLimiter keeps
 * one bucket per key in a map paired with a recency list that evicts the least recently seen key
 * when the table is full.
 */
#include "relay/rate_limiter.hpp"

#include <algorithm>

namespace zintra::relay {

double TokenBucket::available(unsigned perMinute, TimePoint now) const {
    if (tokens_ < 0) return perMinute;
    const double elapsed = std::chrono::duration<double>(now - last_).count();
    // With perMinute 60, 0.5 tokens left and 2 s elapsed, the bucket holds 2.5 tokens, capped at
    // perMinute; a clock step backwards adds nothing.
    return std::min<double>(perMinute, tokens_ + std::max(0.0, elapsed) * perMinute / 60.0);
}

bool TokenBucket::take(unsigned perMinute, TimePoint now) {
    if (perMinute == 0) return true;
    const double tokens = available(perMinute, now);
    if (tokens < 1.0) return false;
    // A refused take leaves tokens_ and last_ alone, so the refill keeps counting from the last
    // success.
    tokens_ = tokens - 1.0;
    last_ = now;
    return true;
}

bool RateLimiter::allow(const std::string& key, TimePoint now) {
    if (perMinute_ == 0) return true;
    std::lock_guard lock(mu_);
    auto it = buckets_.find(key);
    if (it == buckets_.end()) {
        if (buckets_.size() >= maxKeys_) {
            // The back of the list is the least recently seen key; the new key starts with a full
            // bucket.
            buckets_.erase(recency_.back());
            recency_.pop_back();
        }
        recency_.push_front(key);
        it = buckets_.emplace(key, Tracked{TokenBucket(), recency_.begin()}).first;
    } else {
        // splice moves the node in place, so the iterator stored in Tracked stays valid.
        recency_.splice(recency_.begin(), recency_, it->second.recency);
    }
    return it->second.bucket.take(perMinute_, now);
}

}  // namespace zintra::relay
