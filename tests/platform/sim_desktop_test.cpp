/*
 * Exercises the simulated desktop: scripted sim commands change its monitor layout and picture,
 * capturers read pixels back from any rectangle of the virtual screen, and input events and typed
 * text are written to the terminal as text records. The fixture shares one output stream, one
 * terminal and a clock with rate zero, so the picture changes only when a command is applied or
 * busy mode is on. Commands go through sim::parseCommand before SimDesktop::apply, and a capturer
 * must grab before its bits are read; mayHaveChanged tells whether a new grab could differ from
 * the last one.
 */
#include "platform/posix/sim_desktop.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <thread>

#include "platform/posix/sim_command.hpp"

namespace zintra::platform {
namespace {

using host::Monitor;
using host::Rectangle64;

class SimDesktopTest : public ::testing::Test {
protected:
    // Parses and applies one command; an unparsable line fails the test here instead of being
    // silently skipped.
    void script(const std::string& line) {
        auto command = sim::parseCommand(line);
        ASSERT_TRUE(command) << line;
        desktop.apply(*command);
    }
    // Returns null when no capturer could be made, after recording the failure message.
    std::unique_ptr<host::Capturer> capturer(const Monitor& m) {
        auto c = desktop.newCapturer(m);
        EXPECT_TRUE(c.ok()) << c.message();
        return c ? std::move(*c) : nullptr;
    }
    // Grabs a frame and copies its bytes into 32-bit pixels, four bytes each, so a pixel compares
    // directly with a colour such as 0x102030.
    std::vector<std::uint32_t> grab(host::Capturer& c) {
        EXPECT_TRUE(c.grab().ok());
        const auto bits = c.bits();
        std::vector<std::uint32_t> px(bits.size() / 4);
        std::memcpy(px.data(), bits.data(), bits.size());
        return px;
    }

    std::ostringstream out;
    TerminalOutput terminal{out};
    // Rate zero: virtual time never advances, so the clock drawn on the desktop stays put and
    // consecutive grabs match.
    host::Clock frozen{0};
    SimDesktop desktop{terminal, frozen};
};

// virtualScreen and primary are given as x, y, width, height.
struct LayoutCase {
    const char* layout;
    Rectangle64 virtualScreen;
    Rectangle64 primary;
};

// The box spans every monitor: for 1280x1024-1280+0 and 1920x1080+0+0 it runs from x -1280 to
// 1920, a width of 3200, and its height is the taller 1080. Without a * the first monitor is
// primary, and an empty list gives the default 1920x1080 screen.
TEST_F(SimDesktopTest, VirtualScreenIsTheMonitorsBoundingBoxAndPrimaryFallsBack) {
    const LayoutCase cases[] = {
        {"sim monitors 1920x1080+0+0*", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
        {"sim monitors 1280x1024-1280+0 1920x1080+0+0*", {-1280, 0, 3200, 1080}, {0, 0, 1920, 1080}},
        {"sim monitors 1920x1080+0+0* 1024x768+560-768", {0, -768, 1920, 1848}, {0, 0, 1920, 1080}},
        {"sim monitors 800x600+100+100 640x480+900+100", {100, 100, 1440, 600}, {100, 100, 800, 600}},
        {"sim monitors", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
    };
    // The cases run in turn on one desktop, so each layout replaces the one before.
    for (const auto& c : cases) {
        script(c.layout);
        EXPECT_EQ(desktop.virtualScreen(), c.virtualScreen) << c.layout;
        EXPECT_EQ(desktop.primaryScreen(), c.primary) << c.layout;
    }
}

TEST_F(SimDesktopTest, TheDefaultIsOnePrimaryFullHdMonitorShowingADesktop) {
    // Without any script the desktop has one primary 1920x1080 monitor.
    EXPECT_EQ(desktop.enumerateMonitors(), (std::vector<Monitor>{{0, 0, 1920, 1080, true, false}}));
    auto c = capturer({0, 0, 1920, 1080, true, false});
    const auto px = grab(*c);
    // Four bytes per pixel for every pixel of the monitor.
    EXPECT_EQ(c->bits().size(), std::size_t{1920} * 1080 * 4);
    const std::set<std::uint32_t> colours(px.begin(), px.end());
    // At least five distinct colours show that a scene is drawn, not a plain fill.
    EXPECT_GE(colours.size(), 5u) << "background, taskbar, windows and text";
    EXPECT_EQ(grab(*c), px) << "calm and the clock stands still";
}

TEST_F(SimDesktopTest, CapturesARectangleAcrossTwoMonitorsWithBlackWhereNoMonitorIs) {
    // The left monitor is 1024 rows tall against 1080 for the primary, leaving a 56-row gap at the
    // bottom left of the virtual screen.
    script("sim monitors 1280x1024-1280+0 1920x1080+0+0*");
    script("sim fill 102030");
    script("sim pixel -1280 0 FF0000");   // left monitor, top-left
    script("sim pixel 1919 1079 00FF00");  // primary, bottom-right
    script("sim pixel -1 1023 0000FF");    // left monitor, bottom-right
    // This pixel lies in the gap, so it must never appear in a capture.
    script("sim pixel -5 1050 FFFFFF");    // below the left monitor: nowhere

    // The whole desktop.
    auto all = capturer({-1280, 0, 3200, 1080, false, true});
    // The capture starts at x -1280, so a desktop x maps to column x + 1280 in the pixel vector.
    auto px = grab(*all);
    // Row-major index in the 3200-wide capture.
    const auto at = [&](std::int64_t x, std::int64_t y) { return px[static_cast<std::size_t>(y * 3200 + x)]; };
    EXPECT_EQ(at(0, 0), 0xFF0000u);
    EXPECT_EQ(at(3199, 1079), 0x00FF00u);
    EXPECT_EQ(at(1279, 1023), 0x0000FFu);
    // Column 1275 is desktop x -5; the white pixel set there was not kept, and the gap reads as
    // black.
    EXPECT_EQ(at(1275, 1050), 0u) << "below the left monitor";
    EXPECT_EQ(at(0, 1024), 0u);
    // Column 1280 is desktop x 0, the bottom-left of the primary, which still shows the fill.
    EXPECT_EQ(at(1280, 1079), 0x102030u);
    EXPECT_EQ(at(640, 500), 0x102030u);

    // A rectangle straddling the monitors' edge.
    auto part = capturer({-2, 1022, 4, 4, false, false});
    // Columns cover desktop x -2 to 1, rows 1022 to 1025; the blue pixel at (-1, 1023) lands at
    // index 1 of the second row.
    px = grab(*part);
    EXPECT_EQ(px, (std::vector<std::uint32_t>{
                      0x102030, 0x102030, 0x102030, 0x102030,  // row 1022
                      0x102030, 0x0000FF, 0x102030, 0x102030,  // row 1023
                      0, 0, 0x102030, 0x102030,                // rows 1024 and 1025: only the primary
                      0, 0, 0x102030, 0x102030,
                  }));
}

// In busy mode every 64x64 block must differ from the same block in the previous frame; blocks on
// the right and bottom edges are clipped, so the last row of blocks is only 56 pixels tall.
TEST_F(SimDesktopTest, BusyChangesEveryBlockOfEveryFrameAndCalmChangesNothing) {
    script("sim busy");
    auto c = capturer({0, 0, 1920, 1080, true, false});
    auto previous = grab(*c);
    for (int frame = 0; frame < 3; ++frame) {
        const auto next = grab(*c);
        for (int by = 0; by < 1080; by += 64) {
            for (int bx = 0; bx < 1920; bx += 64) {
                bool differs = false;
                // Scanning a block stops at the first differing pixel.
                for (int y = by; y < std::min(by + 64, 1080) && !differs; ++y) {
                    for (int x = bx; x < std::min(bx + 64, 1920) && !differs; ++x) {
                        const auto i = static_cast<std::size_t>(y * 1920 + x);
                        differs = next[i] != previous[i];
                    }
                }
                ASSERT_TRUE(differs) << "block " << bx << "," << by << " of frame " << frame;
            }
        }
        // Each frame is compared with the one just before it, not with the first.
        previous = next;
    }
    script("sim calm");
    // After calm two grabs in a row are equal again.
    EXPECT_EQ(grab(*c), grab(*c));
}

TEST_F(SimDesktopTest, OnlyTheClockChangesWhileTimePasses) {
    // A fast clock, so the displayed time moves between two grabs taken back to back.
    const host::Clock fast{1e4};  // many virtual seconds between two grabs
    SimDesktop moving{terminal, fast};
    auto c = moving.newCapturer({0, 0, 1920, 1080, true, false});
    ASSERT_TRUE(c.ok());
    const auto before = grab(**c);
    const auto after = grab(**c);
    // The bounding box of the changed pixels starts inverted, so maxX stays -1 if nothing changed.
    std::int64_t minX = 1920, minY = 1080, maxX = -1, maxY = -1;
    for (std::int64_t y = 0; y < 1080; ++y) {
        for (std::int64_t x = 0; x < 1920; ++x) {
            const auto i = static_cast<std::size_t>(y * 1920 + x);
            if (before[i] == after[i]) continue;
            minX = std::min(minX, x), maxX = std::max(maxX, x);
            minY = std::min(minY, y), maxY = std::max(maxY, y);
        }
    }
    ASSERT_GE(maxX, 0) << "the clock moved";
    // Every changed pixel lies within the bottom 40 rows and the rightmost 150 columns, where the
    // clock is drawn.
    EXPECT_GE(minX, 1920 - 150);
    EXPECT_GE(minY, 1080 - 40);
    EXPECT_LT(maxY, 1080);
}

TEST_F(SimDesktopTest, AZeroSizedMonitorHasNoCapturer) {
    // A zero width or a zero height alone is enough to refuse a capturer.
    for (const Monitor& m : {Monitor{0, 0, 0, 1080, true, false}, Monitor{0, 0, 1920, 0, true, false}}) {
        auto c = desktop.newCapturer(m);
        ASSERT_FALSE(c.ok());
        EXPECT_EQ(c.message(), "no screen");
    }
}

// One line per event in the documented record layout, the lines of one call
// together; typed text as Unicode key records.
TEST_F(SimDesktopTest, ReportsEachInputEventAndTypedTextAndFollowsPointerMoves) {
    using namespace host;
    const InputEvent click[] = {PointerMove{960, 540}, ButtonChange{MouseButton::Left, true}};
    // The pointer move and the button press come out together as one record.
    desktop.sendInputs(click);
    const InputEvent others[] = {ButtonChange{MouseButton::Right, false}, ButtonChange{MouseButton::Middle, true},
                                 WheelTurn{-120}, KeyChange{0x4D, true, false}, KeyChange{0x1E, false, true}};
    desktop.sendInputs(others);
    // An empty batch writes nothing.
    desktop.sendInputs({});
    // typed counts input bytes: one for a, four for the four-byte UTF-8 sequence and one for the
    // invalid byte, six in all. In the records the four-byte sequence becomes the UTF-16 surrogate
    // pair 55357, 56832, the invalid byte becomes 65533, and each character yields two records.
    EXPECT_EQ(desktop.typeText("a\xF0\x9F\x98\x80\xFF").typed, 6u);
    // The wheel delta -120 is printed as an unsigned 32-bit value, 4294967176, and key codes 0x4D
    // and 0x1E appear as 77 and 30 in the last field.
    EXPECT_EQ(out.str(),
              "input 0 32784 32797 0 49153 0 0\n"
              "input 0 0 0 0 2 0 0\n"
              "input 0 0 0 0 16 0 0\n"
              "input 0 0 0 0 32 0 0\n"
              "input 0 0 0 4294967176 2048 0 0\n"
              "input 1 0 0 0 11 0 77\n"
              "input 1 0 0 0 8 0 30\n"
              "input 1 0 0 0 4 0 97\n"
              "input 1 0 0 0 6 0 97\n"
              "input 1 0 0 0 4 0 55357\n"
              "input 1 0 0 0 6 0 55357\n"
              "input 1 0 0 0 4 0 56832\n"
              "input 1 0 0 0 6 0 56832\n"
              "input 1 0 0 0 4 0 65533\n"
              "input 1 0 0 0 6 0 65533\n");
    // The cursor follows the last pointer move.
    EXPECT_EQ(desktop.cursorPos(), (std::pair<std::int64_t, std::int64_t>{960, 540}));

    // Left of and above the primary monitor: the far corner of the virtual screen.
    script("sim monitors 1920x1080-1920-200 1920x1080+0+0*");
    // Clears the records written so far so only the next two are compared.
    out.str("");
    const InputEvent corner[] = {PointerMove{-1920, -200}, PointerMove{1919, 1079}};
    desktop.sendInputs(corner);
    EXPECT_EQ(out.str(), "input 0 0 0 0 49153 0 0\ninput 0 65535 65535 0 49153 0 0\n");
    EXPECT_EQ(desktop.cursorPos(), (std::pair<std::int64_t, std::int64_t>{1919, 1079}));
}

}  // namespace
}  // namespace zintra::platform

namespace zintra::platform {
namespace {

// mayHaveChanged is true before the first grab, after a command changes the picture, and after any
// grab in busy mode; with a frozen clock and nothing applied it is false, and a grab then returns
// the same pixels.
TEST_F(SimDesktopTest, CapturerKnowsWhenThePictureCannotHaveChanged) {
    auto c = capturer({0, 0, 1920, 1080, true, false});
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->mayHaveChanged());  // never grabbed
    grab(*c);
    EXPECT_FALSE(c->mayHaveChanged());  // frozen clock, nothing applied
    script("sim pixel 5 5 ff0000");
    EXPECT_TRUE(c->mayHaveChanged());
    const auto before = grab(*c);
    EXPECT_FALSE(c->mayHaveChanged());
    EXPECT_EQ(grab(*c), before);  // what "unchanged" promises
    script("sim busy");
    grab(*c);
    EXPECT_TRUE(c->mayHaveChanged());  // every frame differs
}

TEST_F(SimDesktopTest, ClockSecondsChangeTheDesktopButNotAFlatFill) {
    // The clock runs at 1000, so the 5 ms sleeps below let several virtual seconds pass.
    host::Clock fast{1000.0};  // a virtual second every real millisecond
    SimDesktop ticking{terminal, fast};
    auto c = ticking.newCapturer({0, 0, 1920, 1080, true, false}).value();
    ASSERT_TRUE(c->grab().ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(c->mayHaveChanged());
    // A flat fill covers the clock, so passing seconds no longer make a difference.
    ticking.apply(*sim::parseCommand("sim fill 336699"));
    ASSERT_TRUE(c->grab().ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(c->mayHaveChanged());
}

}  // namespace
}  // namespace zintra::platform
