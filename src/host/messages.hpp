#pragma once
// Type bytes of the messages between host and viewer. Raw pairing messages
// travel as they are; every other message is sealed with the session cipher
// and its plaintext starts with the type byte.

#include <cstdint>

namespace zintra::host::msg {

inline constexpr std::uint8_t kPakeA = 0xF1;
inline constexpr std::uint8_t kPakeB = 0xF2;
inline constexpr std::uint8_t kPakeConfirm = 0xF3;
inline constexpr std::uint8_t kPakeFail = 0xF4;

inline constexpr std::uint8_t kHello = 1;
inline constexpr std::uint8_t kTile = 2;
inline constexpr std::uint8_t kFrameEnd = 3;
inline constexpr std::uint8_t kCursor = 4;
inline constexpr std::uint8_t kState = 5;
inline constexpr std::uint8_t kVideoConfig = 6;
inline constexpr std::uint8_t kVideoFrame = 7;
inline constexpr std::uint8_t kVideoEnd = 8;
// The host's answer to a viewHello that asks for a key of its pairing's own:
// the viewer's nonce, then the host's (32 bytes each; proto/pairing_key.hpp).
inline constexpr std::uint8_t kBound = 22;
inline constexpr std::uint8_t kViewHello = 10;
inline constexpr std::uint8_t kMouse = 11;
inline constexpr std::uint8_t kKey = 12;
inline constexpr std::uint8_t kAck = 13;
inline constexpr std::uint8_t kBye = 14;
inline constexpr std::uint8_t kText = 15;
inline constexpr std::uint8_t kClipboard = 16;
inline constexpr std::uint8_t kSelectMonitor = 17;

inline constexpr std::size_t kPakeBSize = 98;

}  // namespace zintra::host::msg
