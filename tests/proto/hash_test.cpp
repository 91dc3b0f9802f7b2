/*
 * Checks sha256, which hashes a list of byte pieces as if they were concatenated, and hmacSha256
 * against known-answer vectors, compared as lowercase hex.
 */
#include "crypto/hash.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zintra::crypto {
namespace {

// Two characters per byte, high nibble first, so 0xab becomes "ab".
std::string hex(const Digest& d) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (auto b : d) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Hash, Sha256KnownAnswersAcrossPieces) {
    EXPECT_EQ(hex(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const auto a = bytes("ab"), c = bytes("c");
    // Two pieces hashed together must give the digest of their concatenation, abc.
    EXPECT_EQ(hex(sha256({a, c})), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");  // "abc"
}

// The vectors cover a key shorter than the output, one of 20 bytes, and one of 131 bytes, longer
// than a 64-byte block, which is hashed first.
TEST(Hash, HmacSha256Rfc4231) {
    // Test case 1 (short key) and test case 6 (key longer than a block).
    EXPECT_EQ(hex(hmacSha256(std::vector<std::uint8_t>(20, 0x0b), bytes("Hi There"))),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    EXPECT_EQ(hex(hmacSha256(std::vector<std::uint8_t>(131, 0xaa),
                             bytes("Test Using Larger Than Block-Size Key - Hash Key First"))),
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
    // Test case 2: a key shorter than the output.
    EXPECT_EQ(hex(hmacSha256(bytes("Jefe"), bytes("what do ya want for nothing?"))),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

}  // namespace
}  // namespace zintra::crypto
