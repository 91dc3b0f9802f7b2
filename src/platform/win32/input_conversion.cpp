#include "platform/win32/input_conversion.hpp"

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

}  // namespace

WORD virtualKeyOfScan(WORD scan, bool extended) {
    if (extended) {
        if (const WORD twin = extendedTwin(scan)) return twin;
    }
    const UINT code = extended ? (0xE000u | (scan & 0xFFu)) : scan;
    return static_cast<WORD>(MapVirtualKeyW(code, MAPVK_VSC_TO_VK_EX));
}

INPUT toWindowsInput(const host::InputRecord& r) {
    INPUT in{};
    in.type = r.type;
    if (r.type == INPUT_MOUSE) {
        in.mi.dx = r.dx;
        in.mi.dy = r.dy;
        in.mi.mouseData = r.mouseData;
        in.mi.dwFlags = r.flags;
        return in;
    }
    in.ki.wVk = r.vk;
    in.ki.wScan = r.scan;
    in.ki.dwFlags = r.flags;
    const bool scanCode = (r.flags & KEYEVENTF_SCANCODE) != 0 && (r.flags & KEYEVENTF_UNICODE) == 0;
    if (scanCode && r.vk == 0) in.ki.wVk = virtualKeyOfScan(r.scan, (r.flags & KEYEVENTF_EXTENDEDKEY) != 0);
    return in;
}

}  // namespace zintra::platform::win32
