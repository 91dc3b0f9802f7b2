// Input events from the core's own builders replayed on Xvfb through XTEST.

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "host/input_records.hpp"
#include "platform/x11/x11_desktop.hpp"
#include "platform/x11/x_input.hpp"
#include "x11_fixture.hpp"

namespace zintra::platform::x11 {
namespace {

using x11test::EventWindow;
using x11test::sharedDisplay;

// A failed open is recorded as a non-fatal expectation and returns nullptr, so each caller follows
// with ASSERT_TRUE.
std::unique_ptr<X11Desktop> openDesktop() {
    auto d = X11Desktop::open(sharedDisplay().c_str());
    EXPECT_TRUE(d.ok()) << d.message();
    return d ? std::move(*d) : nullptr;
}

std::pair<int, int> pointerLocation() {
    // xdotool's --shell output has lines such as "X=960" and "Y=540". If the command fails or
    // prints neither line, both stay -1, which matches no expected pixel.
    std::istringstream in(x11test::run(sharedDisplay(), "xdotool getmouselocation --shell").value_or(""));
    int x = -1, y = -1;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("X=", 0) == 0) x = std::stoi(line.substr(2));
        if (line.rfind("Y=", 0) == 0) y = std::stoi(line.substr(2));
    }
    return {x, y};
}

TEST(Pointer, AbsoluteMovesLandOnTheExactPixel) {
    auto desktop = openDesktop();
    ASSERT_TRUE(desktop);
    // The monitor covers the whole 1920x1080 Xvfb screen at the origin. The list holds both
    // corners and their neighbours, so scaling that is off by one pixel shows.
    const host::Monitor mon{0, 0, 1920, 1080, true, false};
    const std::pair<int, int> pixels[] = {{0, 0}, {1919, 1079}, {960, 540}, {1, 1}, {1918, 1}, {1234, 567}, {7, 1078}};
    for (const auto& [x, y] : pixels) {
        (*desktop).sendInputs(host::pointerEvents(0, x, y, mon, 0));
        EXPECT_EQ(pointerLocation(), std::make_pair(x, y));
        // The desktop's own cursor readback has to agree with what xdotool reports.
        EXPECT_EQ(desktop->cursorPos(), (std::pair<std::int64_t, std::int64_t>{x, y}));
    }
}

// The desktop's origin is the primary monitor's corner, which need not be
// the root window's: a move lands on its pixel shifted by the origin.
TEST(Pointer, MovesAreShiftedByTheRootPositionOfTheOrigin) {
    auto x = XConnection::open(sharedDisplay().c_str(), {.xtest = true});
    ASSERT_TRUE(x.ok()) << x.message();
    XInput input(*x);
    // Only the origin is set. Moves are given relative to (1280, 200) and must land at root
    // position origin + offset.
    Layout layout;
    layout.originX = 1280;
    layout.originY = 200;
    const std::pair<int, int> roots[] = {{0, 0}, {1280, 200}, {1919, 1079}, {37, 901}};
    for (const auto& [rootX, rootY] : roots) {
        // Offsets can be negative: root (37, 901) is sent as (-1243, 701).
        const host::InputEvent move = host::PointerMove{rootX - 1280, rootY - 200};
        input.send(std::span(&move, 1), layout);
        EXPECT_EQ(pointerLocation(), std::make_pair(rootX, rootY));
    }
}

TEST(Pointer, ButtonsAndWheelReachTheWindowAtThePosition) {
    // The window sits at (100, 100), and its events report window coordinates, so the pointer at
    // (150, 160) shows up as "50 60".
    EventWindow w(sharedDisplay(), 100, 100, 300, 200, "404040");
    ASSERT_TRUE(w.ready());
    auto desktop = openDesktop();
    ASSERT_TRUE(desktop);
    const host::Monitor mon{0, 0, 1920, 1080, true, false};
    struct Case {
        std::uint8_t action;
        std::int16_t wheel;
        std::vector<std::string> lines;
    };
    // Actions 1 to 6 press and release X buttons 1, 3 and 2. Action 7 is the wheel: -120 gives one
    // press and release of button 5, and 240 gives two of button 4.
    const Case cases[] = {
        {1, 0, {"button-press 1 50 60"}},
        {2, 0, {"button-release 1 50 60"}},
        {3, 0, {"button-press 3 50 60"}},
        {4, 0, {"button-release 3 50 60"}},
        {5, 0, {"button-press 2 50 60"}},
        {6, 0, {"button-release 2 50 60"}},
        {7, -120, {"button-press 5 50 60", "button-release 5 50 60"}},
        {7, 240, {"button-press 4 50 60", "button-release 4 50 60", "button-press 4 50 60", "button-release 4 50 60"}},
        // Half notches add up to one.
        {7, 60, {}},
        {7, 60, {"button-press 4 50 60", "button-release 4 50 60"}},
    };
    // The cases run in order, so the first 60 leaves a half notch that the next 60 completes.
    for (const auto& c : cases) {
        desktop->sendInputs(host::pointerEvents(c.action, 150, 160, mon, c.wheel));
        for (const auto& want : c.lines) EXPECT_EQ(w.next(), want) << "action " << int(c.action);
    }
    // A 200 ms read that returns nothing shows that no events followed the last expected one.
    EXPECT_EQ(w.next(std::chrono::milliseconds(200)), "") << "no further events";
}

TEST(Keyboard, ScanCodesGiveTheKeysOfTheEvdevLayout) {
    EventWindow w(sharedDisplay(), 500, 100, 200, 200, "303030");
    ASSERT_TRUE(w.ready());
    auto desktop = openDesktop();
    ASSERT_TRUE(desktop);
    // This puts the pointer inside the event window, which spans x 500 to 700 and y 100 to 300.
    desktop->sendInputs(host::pointerEvents(0, 600, 200, {0, 0, 1920, 1080, true, false}, 0));
    struct Case {
        const char* name;
        std::uint16_t scan;
        bool extended;
        int keycode;
        const char* keysym;
    };
    // The scan codes are PC set-1 codes with an extended flag, and the evdev key codes are Linux
    // key numbers plus 8. For example, A is scan 0x1E, which is key 30, giving 38. 0x48 without
    // the flag is keypad 8 (80), and with it is Up (111). Right Alt has a null keysym, so only its
    // key code is checked.
    const Case cases[] = {
        {"A", 0x1E, false, 38, "61"},          {"Z", 0x2C, false, 52, "7a"},
        {"1", 0x02, false, 10, "31"},          {"0", 0x0B, false, 19, "30"},
        {"Enter", 0x1C, false, 36, "ff0d"},    {"keypad Enter", 0x1C, true, 104, "ff8d"},
        {"Up", 0x48, true, 111, "ff52"},       {"Left", 0x4B, true, 113, "ff51"},
        {"Right", 0x4D, true, 114, "ff53"},    {"Down", 0x50, true, 116, "ff54"},
        {"keypad 8", 0x48, false, 80, "ff97"}, {"right Shift", 0x36, false, 62, "ffe2"},
        {"right Ctrl", 0x1D, true, 105, "ffe4"}, {"left Ctrl", 0x1D, false, 37, "ffe3"},
        {"right Alt", 0x38, true, 108, nullptr}, {"Delete", 0x53, true, 119, "ffff"},
        {"F12", 0x58, false, 96, "ffc9"},      {"left Windows", 0x5B, true, 133, "ffeb"},
    };
    for (const auto& c : cases) {
        desktop->sendInputs(host::keyEvents(true, c.scan, c.extended));
        desktop->sendInputs(host::keyEvents(false, c.scan, c.extended));
        // Each key has to produce exactly two lines, press then release, in the same order as the
        // cases.
        const std::string press = w.next(), release = w.next();
        const std::string prefix = std::to_string(c.keycode) + " ";
        EXPECT_EQ(press.rfind("key-press " + prefix, 0), 0u) << c.name << ": " << press;
        EXPECT_EQ(release.rfind("key-release " + prefix, 0), 0u) << c.name << ": " << release;
        // A press line ends with the keysym in hex, so a full match checks both the key code and
        // the layout's symbol.
        if (c.keysym) {
            EXPECT_EQ(press, "key-press " + prefix + c.keysym) << c.name;
        }
    }
}

TEST(Keyboard, UnicodeTextArrivesAsThoseCharacters) {
    EventWindow w(sharedDisplay(), 800, 100, 200, 200, "202020");
    ASSERT_TRUE(w.ready());
    auto desktop = openDesktop();
    ASSERT_TRUE(desktop);
    desktop->sendInputs(host::pointerEvents(0, 900, 200, {0, 0, 1920, 1080, true, false}, 0));
    // More distinct characters than Xvfb has spare key codes, so codes are
    // bound anew within the text.
    std::u32string text = U"é€😀a\nЖ中";
    // This appends 30 consecutive code points from U+0531, all distinct, so together with the
    // first seven characters the text holds more characters than there are spare codes.
    for (char32_t c = U'Ա'; c < U'Ա' + 30; ++c) text.push_back(c);
    // This is a hand-written UTF-8 encoder using 1 to 4 bytes by range. For example, '€' (U+20AC)
    // becomes E2 82 AC.
    std::string utf8;
    for (char32_t c : text) {
        if (c < 0x80) utf8 += static_cast<char>(c);
        else if (c < 0x800) utf8 += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        else if (c < 0x10000)
            utf8 += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                     static_cast<char>(0x80 | (c & 0x3F))};
        else
            utf8 += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                     static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
    // Typed as the core does it: the pauses the desktop asks for waited out.
    for (std::string_view rest = utf8; !rest.empty();) {
        // typeText reports how many bytes it typed and how long to wait before the rest. The loop
        // ends only when every byte has been consumed.
        const auto progress = desktop->typeText(rest);
        rest.remove_prefix(progress.typed);
        std::this_thread::sleep_for(progress.wait);
    }
    for (char32_t c : text) {
        std::ostringstream want;
        // Newline becomes Return (ff0d), Latin-1 characters keep their code point as the keysym,
        // and any other character is 0x01000000 plus its code point. For example, 'Ж' (U+0416)
        // gives "1000416".
        const std::uint32_t keysym = c == U'\n' ? 0xff0d : c < 0x100 ? c : (0x01000000u | c);
        want << std::hex << keysym;
        const std::string press = w.next(), release = w.next();
        // Only the last field of the press line, the keysym, is compared. The key code varies as
        // spare codes are bound anew.
        EXPECT_EQ(press.substr(press.rfind(' ') + 1), want.str()) << press;
        EXPECT_EQ(release.rfind("key-release", 0), 0u) << release;
    }
}

}  // namespace
}  // namespace zintra::platform::x11

namespace zintra::platform::x11 {
namespace {

// Binding a spare code anew right after its last use would have clients
// read the wrong character: typing stops there and names the pause instead
// of sleeping through it.
TEST(Keyboard, TypingStopsWhereACodeWouldBeBoundAnewTooSoon) {
    auto desktop = openDesktop();
    ASSERT_TRUE(desktop);
    std::string text;
    // This builds 200 code points from U+0530, all below 0x800, so each takes exactly two UTF-8
    // bytes.
    for (char32_t c = U'\u0530'; c < U'\u0530' + 200; ++c)
        text += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    const auto start = std::chrono::steady_clock::now();
    const auto first = desktop->typeText(text);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GT(first.typed, 0u);
    EXPECT_LT(first.typed, text.size()) << "200 distinct characters, far more than the spare codes";
    // Since every character is two bytes, an even count shows that typing stopped on a character
    // boundary.
    EXPECT_EQ(first.typed % 2, 0u) << "whole characters";
    EXPECT_GT(first.wait.count(), 0);
    EXPECT_LE(first.wait, std::chrono::milliseconds(60));
    // Returning within 50 ms, while the reported wait is above zero, shows that the pause is
    // returned to the caller rather than slept.
    EXPECT_LT(took, std::chrono::milliseconds(50)) << "no sleeping inside";
    std::this_thread::sleep_for(first.wait);
    // After the reported wait, typing resumes from the cut and makes progress.
    EXPECT_GT(desktop->typeText(std::string_view(text).substr(first.typed)).typed, 0u) << "goes on after the pause";
}

}  // namespace
}  // namespace zintra::platform::x11
