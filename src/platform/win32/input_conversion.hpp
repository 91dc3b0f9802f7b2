#pragma once
// From the core's input events (and typed text) to the INPUT records
// SendInput takes. A pointer move is absolute over the virtual desktop
// (MOUSEEVENTF_MOVE | MOUSEEVENTF_VIRTUALDESK | MOUSEEVENTF_ABSOLUTE): each
// axis maps the virtual screen's pixels onto 0..65535, its first pixel to 0
// and its last to 65535. A button is a record of its own flag, the wheel
// MOUSEEVENTF_WHEEL with the delta in mouseData. A key is a scan-code record
// (KEYEVENTF_SCANCODE, KEYEVENTF_EXTENDEDKEY for the 0xE0 prefix,
// KEYEVENTF_KEYUP) that also carries its virtual key (MapVirtualKeyW,
// MAPVK_VSC_TO_VK_EX, with 0xE0 in the high byte for extended keys; the
// right Ctrl and Alt, the Win and menu keys, keypad '/' and Print Screen
// from a table): Windows ignores wVk when KEYEVENTF_SCANCODE is set, but
// Wine drops a scan-code event whose wVk is 0. Text is two KEYEVENTF_UNICODE
// records (down, up) per UTF-16 unit.

#include <windows.h>

#include <span>
#include <string_view>
#include <vector>

#include "host/input_event.hpp"
#include "host/platform.hpp"

namespace zintra::platform::win32 {

// The virtual key of a set-1 scan code (0 when the layout has none).
WORD virtualKeyOfScan(WORD scan, bool extended);

// One record per event, in order.
std::vector<INPUT> toWindowsInputs(std::span<const host::InputEvent> events, const host::Rectangle64& virtualScreen);

// Invalid UTF-8 bytes type U+FFFD.
std::vector<INPUT> textInputs(std::string_view utf8);

}  // namespace zintra::platform::win32
