#pragma once
// Pure tables between Windows keyboard input and X: set-1 scan codes (with
// the extended flag) to X key codes of the usual evdev layout (Linux input
// code + 8), and Unicode characters to keysyms.

#include <cstdint>
#include <optional>

namespace zintra::platform::x11 {

// The X key code of a set-1 scan code; nullopt for codes no key has.
std::optional<std::uint8_t> keycodeForScan(std::uint16_t scan, bool extended);

// The keysym that types this character: Latin-1 keysyms equal the
// character, a few controls have their key (line feed and carriage return
// are Return, tab is Tab, backspace is BackSpace, escape is Escape), other
// characters use the Unicode keysym range. nullopt for other control
// characters and for values that are not characters.
std::optional<std::uint32_t> keysymForCodePoint(char32_t cp);

}  // namespace zintra::platform::x11
