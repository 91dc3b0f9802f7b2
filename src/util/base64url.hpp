#pragma once
// URL-safe base64 (RFC 4648 section 5) without padding. Decoding skips CR and
// LF, refuses "=" and any character outside the alphabet, and tolerates
// non-zero unused bits in the last character.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zintra::util {

std::string base64UrlEncode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base64UrlDecode(std::string_view text);

}  // namespace zintra::util
