#pragma once
// Token buckets: a rate "per minute" with a burst of the same size, so a
// client may use a minute's allowance at once and then gets one token every
// 60/rate seconds. RateLimiter keeps one bucket per key (a source address) in
// a table of bounded size; when it is full, the key unseen for longest is
// forgotten, so a flood of new sources neither locks everyone out nor costs
// more than constant time per source.

#include "relay/clock.hpp"

#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace zintra::relay {

class TokenBucket {
public:
    // perMinute 0 means unlimited.
    bool take(unsigned perMinute, TimePoint now);

private:
    double available(unsigned perMinute, TimePoint now) const;
    double tokens_ = -1;  // < 0: never used, i.e. full
    TimePoint last_{};
};

class RateLimiter {
public:
    RateLimiter(unsigned perMinute, std::size_t maxKeys) : perMinute_(perMinute), maxKeys_(maxKeys) {}

    // Takes one token for key.
    bool allow(const std::string& key, TimePoint now);

private:
    struct Tracked {
        TokenBucket bucket;
        std::list<std::string>::iterator recency;
    };

    const unsigned perMinute_;
    const std::size_t maxKeys_;
    std::mutex mu_;
    std::unordered_map<std::string, Tracked> buckets_;
    std::list<std::string> recency_;  // most recently seen first
};

}  // namespace zintra::relay
