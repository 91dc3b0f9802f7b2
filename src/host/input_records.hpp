#pragma once
// The input records for one viewer message: pointer, key or typed text.
// Pure functions; the desktop receives each list in one call.

#include <cstdint>
#include <string_view>
#include <vector>

#include "host/monitor.hpp"
#include "host/platform.hpp"

namespace zintra::host {

inline constexpr std::uint32_t kInputMouse = 0;
inline constexpr std::uint32_t kInputKeyboard = 1;

inline constexpr std::uint32_t kMouseMove = 0x0001;
inline constexpr std::uint32_t kMouseLeftDown = 0x0002;
inline constexpr std::uint32_t kMouseLeftUp = 0x0004;
inline constexpr std::uint32_t kMouseRightDown = 0x0008;
inline constexpr std::uint32_t kMouseRightUp = 0x0010;
inline constexpr std::uint32_t kMouseMiddleDown = 0x0020;
inline constexpr std::uint32_t kMouseMiddleUp = 0x0040;
inline constexpr std::uint32_t kMouseWheel = 0x0800;
inline constexpr std::uint32_t kMouseVirtualDesk = 0x4000;
inline constexpr std::uint32_t kMouseAbsolute = 0x8000;
inline constexpr std::uint32_t kKeyExtended = 0x0001;
inline constexpr std::uint32_t kKeyUp = 0x0002;
inline constexpr std::uint32_t kKeyUnicode = 0x0004;
inline constexpr std::uint32_t kKeyScanCode = 0x0008;

// x, y relative to `mon` (already clamped to it), mapped onto the virtual
// desktop as 0..65535. Actions 1-7 add a button or wheel record after the move.
std::vector<InputRecord> mouseRecords(std::uint8_t action, std::int64_t x, std::int64_t y, const Monitor& mon,
                                      const Rectangle64& virtualScreen, std::int16_t wheel);
std::vector<InputRecord> keyRecords(bool down, std::uint16_t scanCode, bool extended);
// Two records (down, up) per UTF-16 unit; invalid UTF-8 bytes type U+FFFD.
std::vector<InputRecord> textRecords(std::string_view utf8);

}  // namespace zintra::host
