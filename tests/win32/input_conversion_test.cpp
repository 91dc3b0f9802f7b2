// The INPUT records SendInput receives for each viewer action: pointer moves
// absolute over the virtual desktop, buttons and wheel after them, scan-code
// keys with the virtual key of the US layout the Wine prefix runs with (Wine
// drops scan-code events whose wVk is 0), text as Unicode records.

#include "platform/win32/input_conversion.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <tuple>
#include <vector>

#include "host/input_records.hpp"

namespace zintra::platform::win32 {
namespace {

// The fields of one INPUT record that SendInput reads (the mouse fields for
// a mouse record, the keyboard fields for a keyboard record).
struct Record {
    // The defaults describe an empty mouse record, and the defaulted equality compares every
    // field, so whole lists can be compared at once.
    DWORD type = INPUT_MOUSE;
    LONG dx = 0, dy = 0;
    DWORD mouseData = 0, flags = 0;
    WORD vk = 0, scan = 0;
    bool operator==(const Record&) const = default;
};

// gtest finds this PrintTo by argument lookup to show a Record in failure messages; flags, vk and
// scan print in hex.
void PrintTo(const Record& r, std::ostream* os) {
    *os << "{type " << r.type << ", dx " << r.dx << ", dy " << r.dy << ", mouseData " << r.mouseData << ", flags 0x"
        << std::hex << r.flags << ", vk 0x" << r.vk << ", scan 0x" << r.scan << std::dec << "}";
}

// Only the union member that matches the type is read, so the other member's bytes never affect a
// comparison; any type other than mouse is read through ki.
std::vector<Record> recordsOf(const std::vector<INPUT>& inputs) {
    std::vector<Record> out;
    for (const INPUT& in : inputs) {
        if (in.type == INPUT_MOUSE) {
            out.push_back({INPUT_MOUSE, in.mi.dx, in.mi.dy, in.mi.mouseData, in.mi.dwFlags, 0, 0});
        } else {
            out.push_back({in.type, 0, 0, 0, in.ki.dwFlags, in.ki.wVk, in.ki.wScan});
        }
    }
    return out;
}

// 0xC001 is MOUSEEVENTF_MOVE, MOUSEEVENTF_ABSOLUTE and MOUSEEVENTF_VIRTUALDESK together.
Record move(LONG dx, LONG dy) { return {INPUT_MOUSE, dx, dy, 0, 0xC001, 0, 0}; }
// The flags here are the button-down, button-up and wheel bits, for example 0x0002 for a left
// button going down and 0x0800 for the wheel.
Record mouse(DWORD flags, DWORD mouseData = 0) { return {INPUT_MOUSE, 0, 0, mouseData, flags, 0, 0}; }
// The key flags are KEYEVENTF_SCANCODE 0x0008, plus KEYEVENTF_KEYUP 0x0002 for a release and
// KEYEVENTF_EXTENDEDKEY 0x0001 for an extended key.
Record key(WORD vk, WORD scan, DWORD flags) { return {INPUT_KEYBOARD, 0, 0, 0, flags, vk, scan}; }

// One 1920×1080 monitor that also makes up the whole virtual screen.
const host::Monitor kSingle{0, 0, 1920, 1080, true, false};
const host::Rectangle64 kSingleScreen{0, 0, 1920, 1080};

// The expected coordinates are (position − virtual screen origin) × 65535 / (size − 1), rounded
// down. For example, x 960 gives 960 × 65535 / 1919 = 32784.6, so 32784, and on the right monitor
// x 100 is 2020 across, so 2020 × 65535 / 3839 = 34483. Every button and wheel action comes after
// a move, the wheel value counts only for action 7 (−120 goes out as 0xFFFFFF88), and unknown
// actions give the move alone.
TEST(InputConversion, PointerMessagesBecomeTheirRecords) {
    const host::Monitor right{1920, 0, 1920, 1080, false, false};
    const host::Monitor left{-1920, 0, 1920, 1080, false, false};
    const host::Monitor above{0, -1080, 1920, 1080, false, false};
    const host::Monitor whole{-1920, 0, 3840, 1080, false, true};
    struct Case {
        const char* name;
        std::uint8_t action;
        std::int64_t x, y;
        host::Monitor mon;
        host::Rectangle64 vs;
        std::int16_t wheel;
        std::vector<Record> records;
    } cases[] = {
        {"left edge", 0, 0, 0, kSingle, kSingleScreen, 0, {move(0, 0)}},
        {"right edge", 0, 1919, 1079, kSingle, kSingleScreen, 0, {move(65535, 65535)}},
        {"centre", 0, 960, 540, kSingle, kSingleScreen, 0, {move(32784, 32797)}},
        {"right monitor", 0, 100, 0, right, {0, 0, 3840, 1080}, 0, {move(34483, 0)}},
        {"monitor left of primary", 0, 0, 0, left, {-1920, 0, 3840, 1080}, 0, {move(0, 0)}},
        {"monitor above primary", 0, 0, 1079, above, {0, -1080, 1920, 2160}, 0, {move(0, 32752)}},
        {"whole desktop", 0, 3839, 0, whole, {-1920, 0, 3840, 1080}, 0, {move(65535, 0)}},
        {"left down", 1, 5, 5, kSingle, kSingleScreen, -120, {move(170, 303), mouse(0x0002)}},
        {"left up", 2, 5, 5, kSingle, kSingleScreen, -120, {move(170, 303), mouse(0x0004)}},
        {"right down", 3, 5, 5, kSingle, kSingleScreen, -120, {move(170, 303), mouse(0x0008)}},
        {"right up", 4, 5, 5, kSingle, kSingleScreen, -120, {move(170, 303), mouse(0x0010)}},
        {"middle down", 5, 5, 5, kSingle, kSingleScreen, -120, {move(170, 303), mouse(0x0020)}},
        {"middle up", 6, 5, 5, kSingle, kSingleScreen, -120, {move(170, 303), mouse(0x0040)}},
        {"wheel towards the user", 7, 5, 5, kSingle, kSingleScreen, -120, {move(170, 303), mouse(0x0800, 0xFFFFFF88)}},
        {"wheel away", 7, 5, 5, kSingle, kSingleScreen, 240, {move(170, 303), mouse(0x0800, 240)}},
        {"unknown action 8", 8, 5, 5, kSingle, kSingleScreen, -120, {move(170, 303)}},
        {"unknown action 255", 255, 5, 5, kSingle, kSingleScreen, -120, {move(170, 303)}},
    };
    // pointerEvents turns the message into host events, and toWindowsInputs scales them against
    // the given virtual screen rectangle.
    for (const auto& c : cases) {
        const auto events = host::pointerEvents(c.action, c.x, c.y, c.mon, c.wheel);
        EXPECT_EQ(recordsOf(toWindowsInputs(events, c.vs)), c.records) << c.name;
    }
}

// A key gives exactly one record, carrying both its scan code and its virtual key.
TEST(InputConversion, KeyMessagesBecomeScanCodeRecords) {
    struct Case {
        const char* name;
        bool down;
        WORD scan;
        bool extended;
        Record record;
    } cases[] = {
        {"A down", true, 0x1E, false, key('A', 0x1E, 0x0008)},
        {"A up", false, 0x1E, false, key('A', 0x1E, 0x000A)},
        {"Right arrow down", true, 0x4D, true, key(VK_RIGHT, 0x4D, 0x0009)},
        {"Right arrow up", false, 0x4D, true, key(VK_RIGHT, 0x4D, 0x000B)},
    };
    for (const auto& c : cases) {
        const auto events = host::keyEvents(c.down, c.scan, c.extended);
        EXPECT_EQ(recordsOf(toWindowsInputs(events, kSingleScreen)), std::vector<Record>{c.record}) << c.name;
    }
}

TEST(InputConversion, ScanCodeKeysCarryTheirVirtualKey) {
    struct Case {
        const char* name;
        WORD scan;
        bool extended;
        WORD vk;
    };
    // The virtual keys are those of the US layout. Shift, Ctrl and Alt get their left or right
    // codes, and the extended bit alone tells right Ctrl from left and right Alt from left. Keypad
    // Enter still gives VK_RETURN.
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
        // Both the press and the release must carry the same virtual key.
        for (bool down : {true, false}) {
            const auto records = recordsOf(toWindowsInputs(host::keyEvents(down, c.scan, c.extended), kSingleScreen));
            // ASSERT stops this case before records[0] is read from a list of the wrong size.
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].type, static_cast<DWORD>(INPUT_KEYBOARD)) << c.name;
            EXPECT_EQ(records[0].vk, c.vk) << c.name << " down " << down;
            EXPECT_EQ(records[0].scan, c.scan) << c.name;
        }
    }
}

// A move and its click go out in one list, the move first.
TEST(InputConversion, EventsKeepTheirOrder) {
    // The events stay in the order given: a button release with no move in front of it, then the
    // move, the key and the wheel.
    const host::InputEvent events[] = {host::ButtonChange{host::MouseButton::Left, false}, host::PointerMove{0, 0},
                                       host::KeyChange{0x1E, false, true}, host::WheelTurn{120}};
    EXPECT_EQ(recordsOf(toWindowsInputs(events, kSingleScreen)),
              (std::vector<Record>{mouse(0x0004), move(0, 0), key('A', 0x1E, 0x0008), mouse(0x0800, 120)}));
    // An empty event list gives no records.
    EXPECT_TRUE(toWindowsInputs({}, kSingleScreen).empty());
}

TEST(InputConversion, TextBecomesUnicodeRecordsPerUtf16Unit) {
    // Each UTF-16 unit becomes a press (KEYEVENTF_UNICODE, 0x0004) and then a release (0x0006)
    // with vk 0 and the unit in the scan field.
    const auto unicode = [](std::initializer_list<WORD> units) {
        std::vector<Record> out;
        for (WORD u : units) {
            out.push_back(key(0, u, 0x0004));
            out.push_back(key(0, u, 0x0006));
        }
        return out;
    };
    EXPECT_EQ(recordsOf(textInputs("a\xC3\xA9")), unicode({'a', 0xE9}));
    // A character above U+FFFF goes out as its surrogate pair, so four records.
    EXPECT_EQ(recordsOf(textInputs("\xF0\x9F\x98\x80")), unicode({0xD83D, 0xDE00}));
    EXPECT_EQ(recordsOf(textInputs("\n")), unicode({0x0A}));
    // An invalid byte is typed as U+FFFD.
    EXPECT_EQ(recordsOf(textInputs("\xFF")), unicode({0xFFFD}));
    EXPECT_TRUE(textInputs("").empty());
}

}  // namespace
}  // namespace zintra::platform::win32
