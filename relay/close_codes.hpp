#pragma once
// WebSocket close statuses the relay sends. The 4xxx ones echo HTTP's
// numbers so that a page can show a sensible message.

#include <cstdint>

namespace zintra::relay::close_code {

inline constexpr std::uint16_t kNormal = 1000;
inline constexpr std::uint16_t kUnsupportedData = 1003;  // text where only binary is accepted
inline constexpr std::uint16_t kTooBig = 1009;           // a message over the size limit
inline constexpr std::uint16_t kUnavailable = 1011;      // the state instances share cannot be reached
inline constexpr std::uint16_t kTryAgain = 1013;         // the room's instance lives but could not be reached
inline constexpr std::uint16_t kReplaced = 4001;         // a newer viewer took the room
inline constexpr std::uint16_t kRoomTaken = 4009;        // the room has a live host
inline constexpr std::uint16_t kBadRequest = 4400;       // malformed query, role, room or channel
inline constexpr std::uint16_t kUnknownCode = 4404;      // viewer's short code matches no room
inline constexpr std::uint16_t kNoHost = 4408;           // viewer waited too long for a host
inline constexpr std::uint16_t kViewerPresent = 4409;   // the room's viewer answered the relay's ping
inline constexpr std::uint16_t kTooMany = 4429;          // a rate or count limit was hit
inline constexpr std::uint16_t kFull = 4503;             // the relay has no room left

}  // namespace zintra::relay::close_code
