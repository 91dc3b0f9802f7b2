/*
 * Turns injected events and typed text into "input" lines that carry the fields a SendInput record
 * would hold, with vk always 0. Pointer moves are rescaled onto 0..65535 over the virtual screen,
 * and text is sent as key-down and key-up pairs of Unicode records, one pair per UTF-16 unit.
 */
#include "platform/posix/sim_input_lines.hpp"

#include <algorithm>
#include <cstdint>
#include <variant>

#include "util/utf.hpp"

namespace zintra::platform::sim {
namespace {

// The record's type and flag values as the line format spells them.
constexpr std::uint32_t kPointerRecord = 0;
constexpr std::uint32_t kKeyRecord = 1;
constexpr std::uint32_t kAbsoluteMove = 0x0001 | 0x4000 | 0x8000;
constexpr std::uint32_t kWheel = 0x0800;
constexpr std::uint32_t kKeyExtended = 0x0001;
constexpr std::uint32_t kKeyUp = 0x0002;
constexpr std::uint32_t kKeyUnicode = 0x0004;
constexpr std::uint32_t kKeyScanCode = 0x0008;

std::uint32_t buttonFlag(const host::ButtonChange& b) {
    // Any button other than Left and Right takes the third pair of bits.
    const int shift = b.button == host::MouseButton::Left ? 1 : b.button == host::MouseButton::Right ? 3 : 5;
    return (b.down ? 1u : 2u) << shift;  // down 0x02/0x08/0x20, up 0x04/0x10/0x40
}

std::int64_t normalised(std::int64_t offset, std::int64_t extent) {
    // Truncating scale; the max keeps the divisor at least 1 for extents of 0 or 1. Example:
    // offset 959 over 1920 gives 959 * 65535 / 1919 = 32750.
    return offset * 65535 / std::max<std::int64_t>(extent - 1, 1);
}

std::string line(std::uint32_t type, std::int64_t dx, std::int64_t dy, std::uint32_t mouseData, std::uint32_t flags,
                 std::uint32_t scan) {
    return "input " + std::to_string(type) + " " + std::to_string(dx) + " " + std::to_string(dy) + " " +
           std::to_string(mouseData) + " " + std::to_string(flags) + " 0 " + std::to_string(scan);
}

}  // namespace

std::string inputLine(const host::InputEvent& event, const host::Rectangle64& vs) {
    struct Format {
        const host::Rectangle64& vs;
        std::string operator()(const host::PointerMove& e) const {
            return line(kPointerRecord, normalised(e.x - vs.x, vs.w), normalised(e.y - vs.y, vs.h), 0, kAbsoluteMove,
                        0);
        }
        std::string operator()(const host::ButtonChange& e) const {
            return line(kPointerRecord, 0, 0, 0, buttonFlag(e), 0);
        }
        std::string operator()(const host::WheelTurn& e) const {
            // A negative delta prints as its 32-bit two's complement: -120 becomes 4294967176.
            return line(kPointerRecord, 0, 0, static_cast<std::uint32_t>(e.delta), kWheel, 0);
        }
        std::string operator()(const host::KeyChange& e) const {
            // Key records always name the scan code, never a virtual key.
            const std::uint32_t flags = kKeyScanCode | (e.down ? 0 : kKeyUp) | (e.extended ? kKeyExtended : 0);
            return line(kKeyRecord, 0, 0, 0, flags, e.scanCode);
        }
    };
    return std::visit(Format{vs}, event);
}

std::vector<std::string> textLines(std::string_view utf8) {
    std::vector<std::string> lines;
    // A character outside the BMP yields two surrogate units and so four lines.
    for (const char16_t unit : util::utf8ToUtf16(utf8)) {
        lines.push_back(line(kKeyRecord, 0, 0, 0, kKeyUnicode, unit));
        lines.push_back(line(kKeyRecord, 0, 0, 0, kKeyUnicode | kKeyUp, unit));
    }
    return lines;
}

}  // namespace zintra::platform::sim
