#include "platform/win32/input_conversion.hpp"

#include <algorithm>
#include <variant>

#include "util/utf.hpp"

namespace zintra::platform::win32 {

namespace {

// Extended keys whose virtual key differs from that of the same scan code
// without the prefix; Wine's MapVirtualKeyW does not look at the prefix and
// would name the left Ctrl and Alt for the right ones (so no AltGr).
WORD extendedTwin(WORD scan) {
    switch (scan & 0xFFu) {
        case 0x1D: return VK_RCONTROL;
        case 0x38: return VK_RMENU;
        case 0x35: return VK_DIVIDE;
        case 0x37: return VK_SNAPSHOT;
        case 0x5B: return VK_LWIN;
        case 0x5C: return VK_RWIN;
        case 0x5D: return VK_APPS;
        default: return 0;
    }
}

// One axis of an absolute move: `offset` pixels into an area `extent` wide.
LONG normalised(std::int64_t offset, std::int64_t extent) {
    return static_cast<LONG>(offset * 65535 / std::max<std::int64_t>(extent - 1, 1));
}

DWORD buttonFlag(const host::ButtonChange& b) {
    switch (b.button) {
        case host::MouseButton::Left: return b.down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
        case host::MouseButton::Right: return b.down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP;
        case host::MouseButton::Middle: return b.down ? MOUSEEVENTF_MIDDLEDOWN : MOUSEEVENTF_MIDDLEUP;
    }
    return 0;
}

INPUT mouseInput(DWORD flags) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = flags;
    return in;
}

INPUT keyInput(WORD vk, WORD scan, DWORD flags) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.wScan = scan;
    in.ki.dwFlags = flags;
    return in;
}

}  // namespace

WORD virtualKeyOfScan(WORD scan, bool extended) {
    if (extended) {
        if (const WORD twin = extendedTwin(scan)) return twin;
    }
    const UINT code = extended ? (0xE000u | (scan & 0xFFu)) : scan;
    return static_cast<WORD>(MapVirtualKeyW(code, MAPVK_VSC_TO_VK_EX));
}

std::vector<INPUT> toWindowsInputs(std::span<const host::InputEvent> events, const host::Rectangle64& vs) {
    struct Convert {
        const host::Rectangle64& vs;
        INPUT operator()(const host::PointerMove& e) const {
            INPUT in = mouseInput(MOUSEEVENTF_MOVE | MOUSEEVENTF_VIRTUALDESK | MOUSEEVENTF_ABSOLUTE);
            in.mi.dx = normalised(e.x - vs.x, vs.w);
            in.mi.dy = normalised(e.y - vs.y, vs.h);
            return in;
        }
        INPUT operator()(const host::ButtonChange& e) const { return mouseInput(buttonFlag(e)); }
        INPUT operator()(const host::WheelTurn& e) const {
            INPUT in = mouseInput(MOUSEEVENTF_WHEEL);
            in.mi.mouseData = static_cast<DWORD>(e.delta);
            return in;
        }
        INPUT operator()(const host::KeyChange& e) const {
            const DWORD flags =
                KEYEVENTF_SCANCODE | (e.down ? 0 : KEYEVENTF_KEYUP) | (e.extended ? KEYEVENTF_EXTENDEDKEY : 0);
            return keyInput(virtualKeyOfScan(e.scanCode, e.extended), e.scanCode, flags);
        }
    };
    std::vector<INPUT> inputs;
    inputs.reserve(events.size());
    for (const auto& e : events) inputs.push_back(std::visit(Convert{vs}, e));
    return inputs;
}

std::vector<INPUT> textInputs(std::string_view utf8) {
    const std::u16string units = util::utf8ToUtf16(utf8);
    std::vector<INPUT> inputs;
    inputs.reserve(units.size() * 2);
    for (char16_t unit : units) {
        inputs.push_back(keyInput(0, unit, KEYEVENTF_UNICODE));
        inputs.push_back(keyInput(0, unit, KEYEVENTF_UNICODE | KEYEVENTF_KEYUP));
    }
    return inputs;
}

}  // namespace zintra::platform::win32
