// Where the window and its controls go, at 96 and 120 DPI, with and without
// a help channel.

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/win32/window_layout.hpp"

namespace zintra::platform::win32 {
namespace {

TEST(WindowLayout, WindowBoxOnA1920x1080Screen) {
    struct Case {
        double scale;
        bool channel;
        Box box;
    };
    // At scale 1.0 the window is 476x440, with 24 px to the right edge and 40 px to the bottom. At
    // 1.25 the size and the gaps all grow: 595x550 with 30 and 50, so x = 1920 - 595 - 30 = 1295.
    // A channel adds 54 px of height and lifts the window by the same amount.
    for (const auto& c : {Case{1.0, false, {1420, 600, 476, 440}}, Case{1.0, true, {1420, 546, 476, 494}},
                          Case{1.25, false, {1295, 480, 595, 550}}, Case{1.5, true, {1170, 279, 714, 741}}}) {
        SCOPED_TRACE(::testing::Message() << c.scale << (c.channel ? " with channel" : ""));
        EXPECT_EQ(windowBox(1920, 1080, c.channel, c.scale), c.box);
    }
}

TEST(WindowLayout, EachNumberIsScaledOnItsOwn) {
    // 14 * 1.25 = 17.5 comes out as 17, so a half is not rounded up.
    EXPECT_EQ(scaled(14, 1.25), 17);
    // 460 and 40 scaled separately, not 500.
    EXPECT_EQ(scaled(460, 1.3) + scaled(40, 1.3), 598 + 52);
    // Font heights are negated, the Win32 way of asking for a character height instead of a cell
    // height.
    const int heights[] = {-scaled(fontSpec(FontKind::Title).size, 1.25), -scaled(fontSpec(FontKind::Text).size, 1.25),
                           -scaled(fontSpec(FontKind::Code).size, 1.25),
                           -scaled(fontSpec(FontKind::Emphasis).size, 1.25),
                           -scaled(fontSpec(FontKind::Small).size, 1.25)};
    EXPECT_EQ(std::vector<int>(std::begin(heights), std::end(heights)), (std::vector<int>{-27, -18, -47, -18, -15}));
}

TEST(WindowLayout, TheRequestButtonExistsOnlyWithAChannelAndMovesTheStatusDown) {
    const auto find = [](const std::vector<ControlSpec>& t, ControlRole role) {
        return std::find_if(t.begin(), t.end(), [&](const ControlSpec& c) { return c.role == role; });
    };
    const auto plain = controlTable(false), channel = controlTable(true);
    EXPECT_EQ(find(plain, ControlRole::Request), plain.end());
    EXPECT_TRUE(std::none_of(plain.begin(), plain.end(), [](const ControlSpec& c) { return c.command == 116; }));
    ASSERT_NE(find(channel, ControlRole::Request), channel.end());
    EXPECT_EQ(find(channel, ControlRole::Request)->box, (Box{20, 254, 420, 44}));
    EXPECT_EQ(plain.size() + 1, channel.size());
    struct Below {
        ControlRole role;
        int y;
    };
    for (const auto& b : {Below{ControlRole::Status, 254}, Below{ControlRole::Admin, 328}, Below{ControlRole::Stop, 328}}) {
        EXPECT_EQ(find(plain, b.role)->box.y, b.y);
        // With a channel these rows sit 54 px lower, the same 54 px the window gains in height.
        EXPECT_EQ(find(channel, b.role)->box.y, b.y + 54);
    }
    EXPECT_EQ(plain.back().box, (Box{20, 372, 420, 20}));  // the footer, last
    EXPECT_EQ(plain.front().text, L"Zintra");
    EXPECT_EQ(find(plain, ControlRole::Code)->text, L"\u2026");
    EXPECT_EQ(find(plain, ControlRole::Link)->style, 0x810880u);
}

}  // namespace
}  // namespace zintra::platform::win32
