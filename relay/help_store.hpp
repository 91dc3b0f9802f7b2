#pragma once
// Help requests waiting for a helper page: kept per channel for a fixed time,
// with a cap per channel and a cap on the memory of the whole store. When a
// cap is hit the oldest requests go first. Not thread-safe: the hub's lock
// guards it.

#include "relay/clock.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace zintra::relay {

using SharedBytes = std::shared_ptr<const std::string>;

struct HelpStoreLimits {
    std::chrono::seconds ttl{3600};
    std::size_t maxPerChannel = 32;
    std::size_t maxBytes = 16u << 20;
};

class HelpStore {
public:
    explicit HelpStore(HelpStoreLimits limits) : limits_(limits) {}

    void add(const std::string& channel, SharedBytes request, TimePoint now);
    // The requests of channel still valid at now, oldest first.
    std::vector<SharedBytes> pending(const std::string& channel, TimePoint now);
    void expire(TimePoint now);

    std::size_t count() const { return count_; }
    std::size_t bytes() const { return bytes_; }

private:
    struct Entry {
        std::uint64_t seq;
        TimePoint at;
        SharedBytes data;
    };
    struct Ref {
        std::string channel;
        std::uint64_t seq;
    };
    static std::size_t cost(const Entry& e);
    void dropFront(std::deque<Entry>& list);
    void evictOldest();
    void compactOrder();

    HelpStoreLimits limits_;
    std::unordered_map<std::string, std::deque<Entry>> channels_;
    std::deque<Ref> order_;  // every entry in insertion (= expiry) order; may hold dropped ones
    std::uint64_t nextSeq_ = 0;
    std::size_t count_ = 0;
    std::size_t bytes_ = 0;
};

}  // namespace zintra::relay
