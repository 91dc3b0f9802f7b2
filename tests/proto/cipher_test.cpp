/*
 * Checks the authenticated cipher: NewCipher accepts keys of 16, 24 or 32 bytes, Seal adds 28
 * bytes with a fresh nonce each time, and Open rejects short or altered input with distinct
 * messages. Ciphers are shared as const instances, and one is used from several threads at once.
 */
#include "proto/cipher.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace zintra::proto {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// A 16-byte key with every byte set to fill, so different fills give different keys.
std::shared_ptr<const Cipher> makeCipher(std::uint8_t fill) {
    std::vector<std::uint8_t> key(16, fill);
    auto c = NewCipher(key);
    EXPECT_TRUE(c);
    return *c;
}

TEST(Cipher, KeySizes) {
    for (std::size_t n : {16u, 24u, 32u}) EXPECT_TRUE(NewCipher(std::vector<std::uint8_t>(n))) << n;
    for (std::size_t n : {0u, 15u, 17u, 33u}) EXPECT_FALSE(NewCipher(std::vector<std::uint8_t>(n))) << n;
}

TEST(Cipher, SealOpensAndAddsTwentyEightBytesWithFreshNonces) {
    auto c = makeCipher(7);
    // Sizes around 16-byte boundaries and a large message check that the overhead is always 28.
    for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 1000u, 100000u}) {
        std::vector<std::uint8_t> plain(n, 0x5A);
        auto a = c->Seal(plain);
        auto b = c->Seal(plain);
        EXPECT_EQ(a.size(), n + 28);
        EXPECT_NE(a, b);  // different nonces
        auto opened = c->Open(a);
        ASSERT_TRUE(opened) << opened.message();
        EXPECT_EQ(*opened, plain);
        EXPECT_EQ(*c->Open(b), plain);
    }
}

TEST(Cipher, ShortMessages) {
    auto c = makeCipher(1);
    // Below 28 bytes Open reports the length before trying to authenticate.
    EXPECT_EQ(c->Open(std::vector<std::uint8_t>(27)).message(), "message too short");
    EXPECT_EQ(c->Open({}).message(), "message too short");
    // 28 bytes are tried: zeros fail authentication, the seal of nothing opens empty.
    EXPECT_EQ(c->Open(std::vector<std::uint8_t>(28)).message(), "message authentication failed");
    auto empty = c->Seal({});
    ASSERT_EQ(empty.size(), 28u);
    auto opened = c->Open(empty);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->empty());
}

// Every single-bit flip at every position, the nonce and overhead included, must fail
// authentication.
TEST(Cipher, AnyFlippedBitFails) {
    auto c = makeCipher(3);
    const auto sealed = c->Seal(bytes("hello, helper"));
    for (std::size_t i = 0; i < sealed.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            auto tampered = sealed;
            tampered[i] ^= static_cast<std::uint8_t>(1 << bit);
            ASSERT_EQ(c->Open(tampered).message(), "message authentication failed") << i << ":" << bit;
        }
    }
}

TEST(Cipher, KeysDoNotCross) {
    // Two keys that differ only in their fill byte cannot open each other's messages.
    auto link = makeCipher(1), session = makeCipher(2);
    EXPECT_FALSE(session->Open(link->Seal(bytes("x"))));
    EXPECT_FALSE(link->Open(session->Seal(bytes("x"))));
}

TEST(Cipher, ConcurrentSealAndOpenOnOneInstance) {
    auto c = makeCipher(9);
    std::vector<std::jthread> threads;
    std::atomic<int> failures{0};
    // Four threads each seal and open 300 messages of 2000 bytes through the same instance.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            std::vector<std::uint8_t> plain(2000, static_cast<std::uint8_t>(t));
            for (int i = 0; i < 300; ++i) {
                auto opened = c->Open(c->Seal(plain));
                if (!opened || *opened != plain) ++failures;
            }
        });
    }
    // Clearing the jthreads joins them all before failures is read.
    threads.clear();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace zintra::proto
