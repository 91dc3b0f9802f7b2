#pragma once
// Room and channel identifiers, and the short codes the relay hands out.

#include "util/result.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace zintra::relay {

// Upper-case letters without I, L and O, which read like 1, 1 and 0. Letters
// only, so the short code and the five digits after it stay apart when read out.
inline constexpr std::string_view kShortCodeAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ";
inline constexpr std::size_t kShortCodeLength = 4;

// Exactly 12 characters of the URL-safe base64 alphabet: 9 random bytes.
bool validId(std::string_view id);

bool validShortCode(std::string_view code);

// A uniformly drawn short code from the system's secure random source.
Result<std::string> randomShortCode();

}  // namespace zintra::relay
