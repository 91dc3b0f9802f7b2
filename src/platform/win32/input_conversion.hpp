#pragma once
// From the core's input records to Windows INPUT records. A scan-code key
// record also gets its virtual key (MapVirtualKeyW, MAPVK_VSC_TO_VK_EX, with
// 0xE0 in the high byte for extended keys; the right Ctrl and Alt, the Win
// and menu keys, keypad '/' and Print Screen from a table): Windows ignores
// wVk when KEYEVENTF_SCANCODE is set, but Wine drops a scan-code event whose
// wVk is 0.

#include <windows.h>

#include "host/platform.hpp"

namespace zintra::platform::win32 {

// The virtual key of a set-1 scan code (0 when the layout has none).
WORD virtualKeyOfScan(WORD scan, bool extended);

INPUT toWindowsInput(const host::InputRecord& record);

}  // namespace zintra::platform::win32
