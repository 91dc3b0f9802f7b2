/*
 * Creates and checks session identifiers. NewSession base64url-encodes fresh random room and key
 * bytes, so 9 bytes give 12 characters and 16 give 22. ParseFragment splits "room.key" at its only
 * dot, checks the room with ValidRoom and checks the decoded key's length.
 */
#include "proto/session.hpp"

#include <array>

#include "crypto/random.hpp"
#include "util/base64url.hpp"

namespace zintra::proto {

Session NewSession() {
    std::array<std::uint8_t, kRoomBytes> room{};
    std::array<std::uint8_t, kKeyBytes> key{};
    crypto::secureRandom(room);
    crypto::secureRandom(key);
    return {util::base64UrlEncode(room), util::base64UrlEncode(key)};
}

Result<Fragment> ParseFragment(std::string_view text) {
    if (text.starts_with('#')) text.remove_prefix(1);
    const auto dot = text.find('.');
    // Zero dots and two or more dots both fail, so "a.b.c" is an invalid link.
    if (dot == std::string_view::npos || text.find('.', dot + 1) != std::string_view::npos) {
        return makeError("invalid link");
    }
    // ValidRoom, not just the decoded size: the decoder skips line breaks,
    // and the room text goes on to the relay as it is.
    const auto roomText = text.substr(0, dot);
    if (!ValidRoom(roomText)) return makeError("invalid room");
    auto key = util::base64UrlDecode(text.substr(dot + 1));
    if (!key || key->size() != kKeyBytes) return makeError("invalid key");
    return Fragment{std::string(roomText), std::move(*key)};
}

bool ValidRoom(std::string_view text) {
    // The length is checked first: 12 alphabet characters decode to exactly 9 bytes.
    if (text.size() != 12) return false;
    const auto bytes = util::base64UrlDecode(text);
    return bytes && bytes->size() == kRoomBytes;
}

std::string randomDigits(int n) {
    std::string digits;
    // Each digit comes from its own uniformBelow(10) draw; an n of zero or less gives an empty
    // string.
    for (int i = 0; i < n; ++i) digits += static_cast<char>('0' + crypto::uniformBelow(10));
    return digits;
}

}  // namespace zintra::proto
