// The pairing key against the vectors the viewer page's tests also read.

#include "proto/pairing_key.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zintra::proto {
namespace {

// Turns each pair of hex digits into one byte. The i + 1 bound drops a lone trailing digit, so
// "abc" gives {0xab} and an empty string gives no bytes.
std::vector<std::uint8_t> fromHex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// A wrong length is reported without stopping the test. Copying at most min(N, size) bytes keeps a
// short input from being read past its end: a 30-byte vector for N = 32 leaves the last two bytes
// zero.
template <std::size_t N>
std::array<std::uint8_t, N> fixed(const std::vector<std::uint8_t>& v) {
    std::array<std::uint8_t, N> a{};
    EXPECT_EQ(v.size(), N);
    std::copy_n(v.begin(), std::min(N, v.size()), a.begin());
    return a;
}

TEST(PairingKey, MatchesTheVectors) {
    std::ifstream file(ZINTRA_PAIRING_KEY_VECTORS);
    ASSERT_TRUE(file) << ZINTRA_PAIRING_KEY_VECTORS;
    int vectors = 0;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string starting, viewer, host, expected;
        // Each vector line holds four whitespace-separated hex fields: the starting bytes, the
        // viewer nonce, the host nonce and the expected key.
        fields >> starting >> viewer >> host >> expected;
        const auto key = PairingKey(fromHex(starting), fixed<kPairingNonceSize>(fromHex(viewer)),
                                    fixed<kPairingNonceSize>(fromHex(host)));
        EXPECT_EQ(std::vector<std::uint8_t>(key.begin(), key.end()), fromHex(expected)) << line;
        ++vectors;
    }
    // Without this check, a vector file holding only comments or blank lines would pass.
    EXPECT_GT(vectors, 0);
}

TEST(PairingKey, EachInputChangesTheKey) {
    const std::vector<std::uint8_t> starting(16, 7);
    PairingNonce viewer{}, host{};
    const auto base = PairingKey(starting, viewer, host);
    // Each input is changed by one bit and restored before the next, so every comparison with base
    // differs in that one input only.
    viewer[31] ^= 1;
    EXPECT_NE(PairingKey(starting, viewer, host), base);
    EXPECT_NE(PairingKey(starting, host, viewer), PairingKey(starting, viewer, host)) << "the order of the nonces counts";
    viewer[31] ^= 1;
    host[0] ^= 1;
    EXPECT_NE(PairingKey(starting, viewer, host), base);
    host[0] ^= 1;
    auto other = starting;
    other[0] ^= 1;
    EXPECT_NE(PairingKey(other, viewer, host), base);
}

}  // namespace
}  // namespace zintra::proto
