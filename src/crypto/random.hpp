#pragma once
// The cryptographically secure random source. It never reports failure to its
// callers: if it cannot deliver, the process ends with a fatal message.

#include <cstdint>
#include <span>

namespace zintra::crypto {

void secureRandom(std::span<std::uint8_t> out);

// Uniform in [0, bound), bound > 0, without modulo bias.
std::uint32_t uniformBelow(std::uint32_t bound);

}  // namespace zintra::crypto
