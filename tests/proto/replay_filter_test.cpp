#include "proto/replay_filter.hpp"

#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "crypto/random.hpp"

namespace zintra::proto {
namespace {

using Nonce = std::array<std::uint8_t, 12>;

Nonce numbered(std::uint64_t n) {
    Nonce nonce{};
    for (int i = 0; i < 8; ++i) nonce[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
    return nonce;
}

TEST(ReplayFilter, ARepeatIsRecognisedAndNonceBytesAllCount) {
    ReplayFilter filter;
    Nonce a{};
    crypto::secureRandom(a);
    EXPECT_TRUE(filter.firstSighting(a));
    EXPECT_FALSE(filter.firstSighting(a));
    EXPECT_FALSE(filter.firstSighting(a));
    // Nonces that differ in any one byte, the last four included, are new.
    for (std::size_t i = 0; i < a.size(); ++i) {
        Nonce b = a;
        b[i] ^= 0x01;
        EXPECT_TRUE(filter.firstSighting(b)) << i;
        EXPECT_FALSE(filter.firstSighting(b)) << i;
    }
    // The all-zero nonce is a nonce like any other.
    EXPECT_TRUE(filter.firstSighting(Nonce{}));
    EXPECT_FALSE(filter.firstSighting(Nonce{}));
}

TEST(ReplayFilter, RemembersAtLeastOneGenerationAndForgetsBeyondTwo) {
    constexpr std::size_t kGeneration = 5000;
    ReplayFilter filter(kGeneration);
    for (std::uint64_t n = 0; n < 3 * kGeneration; ++n) ASSERT_TRUE(filter.firstSighting(numbered(n))) << n;
    // The last full generation is always remembered...
    for (std::uint64_t n = 2 * kGeneration; n < 3 * kGeneration; ++n) {
        ASSERT_FALSE(filter.firstSighting(numbered(n))) << n;
    }
    // ...and what is older than two generations is gone (memory stays bounded).
    EXPECT_TRUE(filter.firstSighting(numbered(0)));
}

TEST(ReplayFilter, ManyRandomNoncesAreAllNew) {
    ReplayFilter filter;
    Nonce n{};
    for (int i = 0; i < 200000; ++i) {
        crypto::secureRandom(n);
        ASSERT_TRUE(filter.firstSighting(n)) << i;
    }
}

TEST(ReplayFilter, ConcurrentOffersTakeEachNonceOnce) {
    ReplayFilter filter;
    std::atomic<int> firsts{0};
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (std::uint64_t n = 0; n < 20000; ++n) {
                if (filter.firstSighting(numbered(n))) ++firsts;
            }
        });
    }
    threads.clear();
    EXPECT_EQ(firsts.load(), 20000);
}

}  // namespace
}  // namespace zintra::proto
