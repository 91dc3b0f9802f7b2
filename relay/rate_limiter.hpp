#pragma once
// Token buckets: a rate "per minute" with a burst of the same size, so a
// client may use a minute's allowance at once and then gets one token every
// 60/rate seconds. RateLimiter keeps one bucket per key (a source address) in
// a table of bounded size.

#include "relay/clock.hpp"

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace zintra::relay {

class TokenBucket {
public:
    // perMinute 0 means unlimited.
    bool take(unsigned perMinute, TimePoint now);
    // True when the bucket has refilled completely (nothing to remember).
    bool full(unsigned perMinute, TimePoint now) const;

private:
    double available(unsigned perMinute, TimePoint now) const;
    double tokens_ = -1;  // < 0: never used, i.e. full
    TimePoint last_{};
};

class RateLimiter {
public:
    RateLimiter(unsigned perMinute, std::size_t maxKeys) : perMinute_(perMinute), maxKeys_(maxKeys) {}

    // Takes one token for key. When the table is full of keys that are still
    // refilling, new keys are refused until some have refilled: under a flood
    // from that many sources, failing closed is the safe side.
    bool allow(const std::string& key, TimePoint now);

private:
    void prune(TimePoint now);

    const unsigned perMinute_;
    const std::size_t maxKeys_;
    std::mutex mu_;
    std::unordered_map<std::string, TokenBucket> buckets_;
};

}  // namespace zintra::relay
