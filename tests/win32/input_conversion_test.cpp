// The INPUT records SendInput receives: scan-code keys carry the virtual key
// of the US layout the Wine prefix runs with (Wine drops scan-code events
// whose wVk is 0); text and pointer records pass as the core made them.

#include "platform/win32/input_conversion.hpp"

#include <gtest/gtest.h>

#include "host/input_records.hpp"

namespace zintra::platform::win32 {
namespace {

TEST(InputConversion, ScanCodeKeysCarryTheirVirtualKey) {
    struct Case {
        const char* name;
        WORD scan;
        bool extended;
        WORD vk;
    };
    const Case cases[] = {
        {"A", 0x1E, false, 'A'},
        {"1", 0x02, false, '1'},
        {"Enter", 0x1C, false, VK_RETURN},
        {"Backspace", 0x0E, false, VK_BACK},
        {"left Shift", 0x2A, false, VK_LSHIFT},
        {"right Shift", 0x36, false, VK_RSHIFT},
        {"left Ctrl", 0x1D, false, VK_LCONTROL},
        {"right Ctrl", 0x1D, true, VK_RCONTROL},
        {"left Alt", 0x38, false, VK_LMENU},
        {"right Alt (AltGr)", 0x38, true, VK_RMENU},
        {"Left arrow", 0x4B, true, VK_LEFT},
        {"Up arrow", 0x48, true, VK_UP},
        {"Delete", 0x53, true, VK_DELETE},
        {"End", 0x4F, true, VK_END},
        {"keypad Enter", 0x1C, true, VK_RETURN},
        {"keypad /", 0x35, true, VK_DIVIDE},
        {"left Win", 0x5B, true, VK_LWIN},
    };
    for (const auto& c : cases) {
        for (bool down : {true, false}) {
            const auto records = host::keyRecords(down, c.scan, c.extended);
            ASSERT_EQ(records.size(), 1u);
            const INPUT in = toWindowsInput(records[0]);
            EXPECT_EQ(in.type, static_cast<DWORD>(INPUT_KEYBOARD)) << c.name;
            EXPECT_EQ(in.ki.wVk, c.vk) << c.name << " down " << down;
            EXPECT_EQ(in.ki.wScan, c.scan) << c.name;
            EXPECT_EQ(in.ki.dwFlags, records[0].flags) << c.name;
        }
    }
}

TEST(InputConversion, TextAndPointerRecordsPassUnchanged) {
    for (const auto& r : host::textRecords("a\xC3\xA9")) {
        const INPUT in = toWindowsInput(r);
        EXPECT_EQ(in.ki.wVk, 0);
        EXPECT_EQ(in.ki.wScan, r.scan);
        EXPECT_EQ(in.ki.dwFlags, r.flags);
    }
    host::InputRecord mouse{.type = 0, .dx = 100, .dy = 200, .mouseData = 120, .flags = 0x8801};
    const INPUT in = toWindowsInput(mouse);
    EXPECT_EQ(in.mi.dx, 100);
    EXPECT_EQ(in.mi.dy, 200);
    EXPECT_EQ(in.mi.mouseData, 120u);
    EXPECT_EQ(in.mi.dwFlags, 0x8801u);
}

}  // namespace
}  // namespace zintra::platform::win32
