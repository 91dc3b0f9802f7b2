/*
 * Checks the form of room and channel identifiers and of short codes, and draws new short codes
 * from OpenSSL's random bytes.
 */
#include "relay/ids.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <array>

namespace zintra::relay {

namespace {

bool urlSafeBase64(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

bool validId(std::string_view id) {
    return id.size() == 12 && std::all_of(id.begin(), id.end(), urlSafeBase64);
}

bool validShortCode(std::string_view code) {
    return code.size() == kShortCodeLength &&
           std::all_of(code.begin(), code.end(),
                       [](char c) { return kShortCodeAlphabet.find(c) != std::string_view::npos; });
}

Result<std::string> randomShortCode() {
    // Rejection sampling: bytes at or above the largest multiple of the
    // alphabet size are drawn again, so every letter is equally likely.
    constexpr unsigned kSize = static_cast<unsigned>(kShortCodeAlphabet.size());
    // With 23 letters, 256 / 23 = 11, so kLimit is 253 and only bytes 253 to 255 are drawn again.
    constexpr unsigned kLimit = 256 / kSize * kSize;
    std::string code;
    std::array<unsigned char, 16> bytes{};
    while (code.size() < kShortCodeLength) {
        // A failed draw ends the call with an error; a partly built code is never returned.
        if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return Error{"random source failed"};
        for (unsigned char b : bytes) {
            if (b >= kLimit) continue;
            code.push_back(kShortCodeAlphabet[b % kSize]);
            // Leaves the loop mid-batch once the code is full; the remaining bytes go unused.
            if (code.size() == kShortCodeLength) break;
        }
    }
    return code;
}

}  // namespace zintra::relay
