#pragma once
// SHA-256 and HMAC-SHA-256.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace zintra::crypto {

using Digest = std::array<std::uint8_t, 32>;

// SHA-256 over the concatenation of the given pieces.
Digest sha256(std::initializer_list<std::span<const std::uint8_t>> pieces);
Digest hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

// Compares in time independent of the contents.
bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace zintra::crypto
