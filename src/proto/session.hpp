#pragma once
// Session identifiers: the room (9 random bytes, 12 characters), the link key
// (16 random bytes, 22 characters), the fragment "room.key" of the invitation
// link, and the secret digits of the session code.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace zintra::proto {

inline constexpr std::size_t kRoomBytes = 9;
inline constexpr std::size_t kKeyBytes = 16;

struct Session {
    std::string room;
    std::string key;
};

struct Fragment {
    std::string room;
    std::vector<std::uint8_t> key;  // 16 bytes
};

// A fresh room and key. The random source ends the process rather than fail.
Session NewSession();

// Accepts "room.key" with or without one leading "#". Errors: "invalid link",
// "invalid room", "invalid key".
Result<Fragment> ParseFragment(std::string_view text);

// Exactly 12 characters that decode to 9 bytes.
bool ValidRoom(std::string_view text);

// n decimal digits, each uniform in 0-9.
std::string randomDigits(int n);

}  // namespace zintra::proto
