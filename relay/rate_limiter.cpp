#include "relay/rate_limiter.hpp"

#include <algorithm>

namespace zintra::relay {

double TokenBucket::available(unsigned perMinute, TimePoint now) const {
    if (tokens_ < 0) return perMinute;
    const double elapsed = std::chrono::duration<double>(now - last_).count();
    return std::min<double>(perMinute, tokens_ + std::max(0.0, elapsed) * perMinute / 60.0);
}

bool TokenBucket::take(unsigned perMinute, TimePoint now) {
    if (perMinute == 0) return true;
    const double tokens = available(perMinute, now);
    if (tokens < 1.0) return false;
    tokens_ = tokens - 1.0;
    last_ = now;
    return true;
}

bool TokenBucket::full(unsigned perMinute, TimePoint now) const { return available(perMinute, now) >= perMinute; }

bool RateLimiter::allow(const std::string& key, TimePoint now) {
    if (perMinute_ == 0) return true;
    std::lock_guard lock(mu_);
    auto it = buckets_.find(key);
    if (it == buckets_.end()) {
        if (buckets_.size() >= maxKeys_) prune(now);
        if (buckets_.size() >= maxKeys_) return false;
        it = buckets_.emplace(key, TokenBucket()).first;
    }
    return it->second.take(perMinute_, now);
}

void RateLimiter::prune(TimePoint now) {
    std::erase_if(buckets_, [&](const auto& entry) { return entry.second.full(perMinute_, now); });
}

}  // namespace zintra::relay
