#pragma once
// Help requests waiting for a helper page: kept per channel for a fixed time,
// with caps per channel, per source address and on the memory of the whole
// store. A cap never lets one sender push out another's requests unless that
// other holds more: a full channel gives up a request of the source holding
// most of it, a full store one of the source holding most bytes, and a tie
// with the newcomer leaves the newcomer unstored. Not thread-safe: the hub's
// lock guards it.

#include "relay/clock.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zintra::relay {

using SharedBytes = std::shared_ptr<const std::string>;

struct HelpStoreLimits {
    std::chrono::seconds ttl{3600};
    std::size_t maxPerChannel = 32;
    std::size_t maxBytes = 16u << 20;
    std::size_t maxPerSource = 8;  // requests kept from one address, all channels together
};

class HelpStore {
public:
    explicit HelpStore(HelpStoreLimits limits) : limits_(limits) {}

    // Whether the request was kept.
    bool add(const std::string& channel, SharedBytes request, TimePoint now, const std::string& source = {});
    // The requests of channel still valid at now, oldest first.
    std::vector<SharedBytes> pending(const std::string& channel, TimePoint now);
    void expire(TimePoint now);

    std::size_t count() const { return entries_.size(); }
    std::size_t bytes() const { return bytes_; }

    // Bookkeeping per stored request, counted against the memory cap so that
    // a flood of tiny requests is bounded too.
    static constexpr std::size_t kEntryOverhead = 128;

private:
    struct Entry {
        std::string channel;
        std::string source;
        TimePoint at;
        SharedBytes data;
    };
    struct SourceUse {
        std::set<std::uint64_t> seqs;
        std::size_t bytes = 0;
    };
    static std::size_t cost(const SharedBytes& data) { return data->size() + kEntryOverhead; }
    void remove(std::uint64_t seq);
    bool makeRoomInChannel(const std::set<std::uint64_t>& channel, const std::string& source);
    bool makeRoomInStore(const std::string& source, std::size_t needed);
    std::uint64_t oldestOf(const std::string& source, const std::set<std::uint64_t>& within) const;

    HelpStoreLimits limits_;
    std::map<std::uint64_t, Entry> entries_;  // by arrival, which is expiry order
    std::unordered_map<std::string, std::set<std::uint64_t>> channels_;
    std::unordered_map<std::string, SourceUse> sources_;
    std::set<std::pair<std::size_t, std::string>> sourcesByBytes_;
    std::uint64_t nextSeq_ = 0;
    std::size_t bytes_ = 0;
};

}  // namespace zintra::relay
