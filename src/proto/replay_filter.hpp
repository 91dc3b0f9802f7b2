#pragma once
// Remembers the nonces of the sealed messages taken under one key, so that a
// recorded message sent again is recognised and dropped. Random 96-bit nonces
// do not repeat, so a repeat can only be a replay.
//
// Memory is bounded: two generations of 64-bit fingerprints, each holding up
// to `generation` of them; when the newer one fills, the older one is
// forgotten. The filter therefore always remembers at least the last
// `generation` messages and at most twice as many (16 MiB at most with the
// default, about 7 hours of a busy helper at 20 messages a second).
// Safe for concurrent use.

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace zintra::proto {

class ReplayFilter {
public:
    static constexpr std::size_t kDefaultGeneration = std::size_t{1} << 19;

    explicit ReplayFilter(std::size_t generation = kDefaultGeneration);

    // True the first time a nonce (the first 12 bytes of a sealed message)
    // is offered, which remembers it; false for one already seen.
    bool firstSighting(std::span<const std::uint8_t> nonce);

private:
    // Open addressing over fingerprints, at most half full; 0 marks a free
    // slot, so the fingerprint 0 is kept aside.
    class FingerprintSet {
    public:
        bool contains(std::uint64_t fingerprint, std::uint64_t seed) const;
        void insert(std::uint64_t fingerprint, std::uint64_t seed);
        std::size_t size() const { return size_; }
        void clear();

    private:
        std::size_t slot(std::uint64_t fingerprint, std::uint64_t seed) const;
        std::vector<std::uint64_t> slots_;
        std::size_t size_ = 0;
        bool hasZero_ = false;
    };

    std::mutex mu_;
    const std::size_t generation_;
    const std::uint64_t seed_;  // random: a peer cannot choose nonces that crowd one slot
    FingerprintSet newer_;
    FingerprintSet older_;
};

}  // namespace zintra::proto
