/*
 * Detects repeated nonces using two generations of open-addressed fingerprint sets that share one
 * random seed. firstSighting reduces a nonce to a 64-bit fingerprint and checks both generations
 * under the mutex, then inserts the fingerprint into newer_. When newer_ already holds generation_
 * fingerprints, it becomes older_, and the previous older set is cleared and reused as the new
 * newer_.
 */
#include "proto/replay_filter.hpp"

#include <bit>
#include <cstring>

#include "crypto/random.hpp"

namespace zintra::proto {
namespace {

constexpr std::size_t kFirstSlots = 1024;

// Two distinct nonces share a fingerprint with probability 2^-64.
std::uint64_t fingerprintOf(std::span<const std::uint8_t> nonce) {
    // This reads bytes 0-7 and 8-11, so the nonce must hold at least 12 bytes. The tail is
    // multiplied and rotated before the XOR so that it can reach more than the low 32 bits.
    std::uint64_t head = 0;
    std::uint32_t tail = 0;
    std::memcpy(&head, nonce.data(), 8);
    std::memcpy(&tail, nonce.data() + 8, 4);
    return head ^ std::rotl(static_cast<std::uint64_t>(tail) * 0x9E3779B97F4A7C15ull, 17);
}

std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    return x ^ (x >> 33);
}

std::uint64_t randomSeed() {
    std::uint8_t bytes[8];
    crypto::secureRandom(bytes);
    std::uint64_t seed = 0;
    std::memcpy(&seed, bytes, sizeof seed);
    return seed;
}

}  // namespace

std::size_t ReplayFilter::FingerprintSet::slot(std::uint64_t fingerprint, std::uint64_t seed) const {
    // The mask only works on a power-of-two table; starting at 1024 slots and doubling on every
    // growth keeps it one.
    return static_cast<std::size_t>(mix(fingerprint ^ seed)) & (slots_.size() - 1);
}

bool ReplayFilter::FingerprintSet::contains(std::uint64_t fingerprint, std::uint64_t seed) const {
    if (fingerprint == 0) return hasZero_;
    if (slots_.empty()) return false;
    // The loop ends because the table is at most half full, so a probe always meets a free slot.
    for (std::size_t i = slot(fingerprint, seed);; i = (i + 1) & (slots_.size() - 1)) {
        if (slots_[i] == fingerprint) return true;
        if (slots_[i] == 0) return false;
    }
}

void ReplayFilter::FingerprintSet::insert(std::uint64_t fingerprint, std::uint64_t seed) {
    if (fingerprint == 0) {
        size_ += hasZero_ ? 0 : 1;
        hasZero_ = true;
        return;
    }
    // The table grows before it would pass half full. For example, 1024 slots become 2048 when
    // size_ is 512, since (512+1)*2 > 1024. size_ also counts the kept-aside zero.
    if ((size_ + 1) * 2 > slots_.size()) {
        std::vector<std::uint64_t> old = std::move(slots_);
        slots_.assign(old.empty() ? kFirstSlots : old.size() * 2, 0);
        // Re-inserting rebuilds size_ from the kept-aside zero plus each nonzero fingerprint; the
        // doubled table cannot grow again during this loop.
        size_ = hasZero_ ? 1 : 0;
        for (std::uint64_t f : old) {
            if (f != 0) insert(f, seed);
        }
    }
    std::size_t i = slot(fingerprint, seed);
    while (slots_[i] != 0) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = fingerprint;
    ++size_;
}

void ReplayFilter::FingerprintSet::clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    size_ = 0;
    hasZero_ = false;
}

ReplayFilter::ReplayFilter(std::size_t generation) : generation_(generation), seed_(randomSeed()) {}

bool ReplayFilter::firstSighting(std::span<const std::uint8_t> nonce) {
    const std::uint64_t f = fingerprintOf(nonce);
    std::lock_guard lock(mu_);
    // Both generations are checked before any rotation. With generation 2: after a and b, a third
    // nonce c moves {a,b} into older_ and starts newer_ with c, so a is still refused until the
    // next rotation.
    if (newer_.contains(f, seed_) || older_.contains(f, seed_)) return false;
    if (newer_.size() >= generation_) {
        std::swap(older_, newer_);
        newer_.clear();
    }
    newer_.insert(f, seed_);
    return true;
}

}  // namespace zintra::proto
