#include "platform/x11/keymap.hpp"

#include <array>
#include <utility>

namespace zintra::platform::x11 {
namespace {

constexpr std::uint8_t kEvdevOffset = 8;

// Set-1 codes 0x01..0x53 and 0x57, 0x58 are the Linux input codes
// themselves; the rest of the plain codes and every extended code are
// listed. Pairs of (scan code, Linux input code).
constexpr std::array<std::pair<std::uint16_t, std::uint16_t>, 24> kPlain{{
    {0x54, 99},   // SysRq (Alt+Print Screen)
    {0x56, 86},   // the key left of Z on ISO keyboards
    {0x59, 117},  // keypad =
    {0x5C, 95},   // keypad comma (some Japanese keyboards)
    {0x64, 183}, {0x65, 184}, {0x66, 185}, {0x67, 186}, {0x68, 187}, {0x69, 188},  // F13..F18
    {0x6A, 189}, {0x6B, 190}, {0x6C, 191}, {0x6D, 192}, {0x6E, 193},              // F19..F23
    {0x70, 93},   // Katakana/Hiragana
    {0x71, 123},  // Hanja (Lang2)
    {0x72, 122},  // Hangul (Lang1)
    {0x73, 89},   // Ro
    {0x76, 194},  // F24
    {0x79, 92},   // Henkan
    {0x7B, 94},   // Muhenkan
    {0x7D, 124},  // Yen
    {0x7E, 121},  // keypad comma
}};

constexpr std::array<std::pair<std::uint16_t, std::uint16_t>, 40> kExtended{{
    {0x10, 165},  // previous track
    {0x19, 163},  // next track
    {0x1C, 96},   // keypad Enter
    {0x1D, 97},   // right Ctrl
    {0x20, 113},  // mute
    {0x21, 140},  // calculator
    {0x22, 164},  // play/pause
    {0x24, 166},  // stop
    {0x2E, 114},  // volume down
    {0x30, 115},  // volume up
    {0x32, 172},  // browser home
    {0x35, 98},   // keypad /
    {0x36, 54},   // right Shift as some keyboards send it
    {0x37, 99},   // Print Screen
    {0x38, 100},  // right Alt (AltGr)
    {0x45, 69},   // Num Lock
    {0x46, 119},  // Break (Ctrl+Pause)
    {0x47, 102},  // Home
    {0x48, 103},  // Up
    {0x49, 104},  // Page Up
    {0x4B, 105},  // Left
    {0x4D, 106},  // Right
    {0x4F, 107},  // End
    {0x50, 108},  // Down
    {0x51, 109},  // Page Down
    {0x52, 110},  // Insert
    {0x53, 111},  // Delete
    {0x5B, 125},  // left Windows
    {0x5C, 126},  // right Windows
    {0x5D, 127},  // Menu
    {0x5E, 116},  // power
    {0x5F, 142},  // sleep
    {0x63, 143},  // wake
    {0x65, 217},  // browser search
    {0x66, 156},  // favourites
    {0x67, 173},  // refresh
    {0x68, 128},  // browser stop
    {0x69, 159},  // forward
    {0x6A, 158},  // back
    {0x6C, 155},  // mail
}};

template <std::size_t N>
std::optional<std::uint8_t> lookUp(const std::array<std::pair<std::uint16_t, std::uint16_t>, N>& table,
                                   std::uint16_t scan) {
    for (const auto& [s, code] : table)
        if (s == scan) return static_cast<std::uint8_t>(code + kEvdevOffset);
    return std::nullopt;
}

}  // namespace

std::optional<std::uint8_t> keycodeForScan(std::uint16_t scan, bool extended) {
    if (extended) return lookUp(kExtended, scan);
    // Pause arrives as the plain code of Num Lock.
    if (scan == 0x45) return static_cast<std::uint8_t>(119 + kEvdevOffset);
    if ((scan >= 0x01 && scan <= 0x53) || scan == 0x57 || scan == 0x58)
        return static_cast<std::uint8_t>(scan + kEvdevOffset);
    return lookUp(kPlain, scan);
}

std::optional<std::uint32_t> keysymForCodePoint(char32_t cp) {
    switch (cp) {
        case U'\n':
        case U'\r':
            return 0xff0d;  // Return
        case U'\t':
            return 0xff09;  // Tab
        case U'\b':
            return 0xff08;  // BackSpace
        case 0x1b:
            return 0xff1b;  // Escape
        default:
            break;
    }
    if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) return std::nullopt;
    if ((cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff) return std::nullopt;
    if (cp < 0x100) return static_cast<std::uint32_t>(cp);
    return 0x01000000u | static_cast<std::uint32_t>(cp);
}

}  // namespace zintra::platform::x11
