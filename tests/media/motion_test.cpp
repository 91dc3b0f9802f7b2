// Scroll and move detection: finds a scrolled text page and a dragged
// window exactly, and never returns a copy that is not exact.

#include "media/motion.hpp"

#include "rect_printing.hpp"
#include "screen_content.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace zintra::media {
namespace {

using testing::TestFrame;

// cur = prev with the rows of `band` scrolled up by `lines` pixels, the
// uncovered rows at the bottom redrawn.
TestFrame scrolled(const TestFrame& prev, const Rect& band, int pixels, std::uint32_t seed) {
    TestFrame cur = prev;
    for (std::int64_t y = band.y; y + pixels < band.y + band.h; ++y) {
        std::memcpy(cur.pixel(static_cast<int>(band.x), static_cast<int>(y)),
                    prev.pixel(static_cast<int>(band.x), static_cast<int>(y + pixels)), static_cast<std::size_t>(band.w * 4));
    }
    const auto fresh = testing::textPage(static_cast<int>(band.w), pixels, seed);
    for (int y = 0; y < pixels; ++y) {
        std::memcpy(cur.pixel(static_cast<int>(band.x), static_cast<int>(band.y + band.h - pixels + y)), fresh.pixel(0, y),
                    static_cast<std::size_t>(band.w * 4));
    }
    return cur;
}

TEST(Motion, FindsAScrolledTextPage) {
    struct Case {
        const char* name;
        int pixels;  // up by this many
    };
    for (const Case c : {Case{"three lines", 48}, Case{"one pixel", 1}, Case{"half a page", 300}, Case{"down a line", -16}}) {
        const TestFrame prev = testing::textPage(800, 700, 21);
        // A text view from y 50 to 650 with a title bar above and a status bar below.
        const Rect view{100, 50, 600, 600};
        TestFrame cur = c.pixels > 0 ? scrolled(prev, view, c.pixels, 9) : prev;
        if (c.pixels < 0) {
            for (std::int64_t y = view.y + view.h - 1; y >= view.y - c.pixels; --y) {
                std::memcpy(cur.pixel(100, static_cast<int>(y)), prev.pixel(100, static_cast<int>(y + c.pixels)), 600 * 4);
            }
        }
        const auto move = findVerticalScroll(prev.bytes, cur.bytes, 800, 700, view);
        ASSERT_TRUE(move.has_value()) << c.name;
        EXPECT_TRUE(moveIsExact(prev.bytes, cur.bytes, 800, 700, *move)) << c.name;
        const int moved = std::abs(c.pixels);
        EXPECT_EQ(move->srcY - move->dst.y, c.pixels) << c.name;
        EXPECT_EQ(move->dst.w, 600) << c.name;
        EXPECT_GE(move->dst.h, 600 - moved - 16) << c.name;  // the band, give or take a line of equal rows
    }
}

TEST(Motion, NoScrollInAStillOrRepaintedPicture) {
    const TestFrame prev = testing::textPage(400, 300, 2);
    EXPECT_FALSE(findVerticalScroll(prev.bytes, prev.bytes, 400, 300, {0, 0, 400, 300}).has_value());
    const TestFrame other = testing::textPage(400, 300, 3);
    EXPECT_FALSE(findVerticalScroll(prev.bytes, other.bytes, 400, 300, {0, 0, 400, 300}).has_value());
    // Too small an area.
    EXPECT_FALSE(findVerticalScroll(prev.bytes, prev.bytes, 400, 300, {0, 0, 100, 300}).has_value());
}

TEST(Motion, FindsAMovedWindowAtThePointersOffset) {
    TestFrame prev(640, 480, {90, 60, 30, 0});
    const auto window = testing::uiPicture(200, 150, 7);
    auto paste = [&](TestFrame& f, int x0, int y0) {
        for (int y = 0; y < 150; ++y) std::memcpy(f.pixel(x0, y0 + y), window.pixel(0, y), 200 * 4);
    };
    paste(prev, 100, 100);
    TestFrame cur(640, 480, {90, 60, 30, 0});
    paste(cur, 137, 81);
    const Offset candidates[] = {{5, 5}, {37, -19}, {0, 0}};
    const Rect changed{100, 81, 237, 169};
    const auto moves = findMoves(prev.bytes, cur.bytes, 640, 480, changed, candidates);
    ASSERT_FALSE(moves.empty());
    // The window with the flat desktop around it moves as one: the copy
    // covers the window's new place and comes from its old one.
    const Move& m = moves[0];
    EXPECT_EQ(m.dst.x - m.srcX, 37);
    EXPECT_EQ(m.dst.y - m.srcY, -19);
    EXPECT_TRUE(m.dst.x <= 137 && m.dst.y <= 81 && m.dst.x + m.dst.w >= 337 && m.dst.y + m.dst.h >= 231)
        << ::testing::PrintToString(m.dst);
    for (const Move& each : moves) EXPECT_TRUE(moveIsExact(prev.bytes, cur.bytes, 640, 480, each));
}

TEST(Motion, EveryCopyReturnedIsExact) {
    std::mt19937 rng(11);
    for (int round = 0; round < 30; ++round) {
        const int w = 200 + static_cast<int>(rng() % 200), h = 150 + static_cast<int>(rng() % 150);
        TestFrame prev = testing::textPage(w, h, static_cast<std::uint32_t>(round));
        TestFrame cur = scrolled(prev, {0, 0, w, h}, 1 + static_cast<int>(rng() % 40), static_cast<std::uint32_t>(round + 100));
        // Noise sprinkled over the result: copies must avoid it.
        for (int i = 0; i < 200; ++i) {
            cur.pixel(static_cast<int>(rng() % static_cast<unsigned>(w)), static_cast<int>(rng() % static_cast<unsigned>(h)))[rng() % 3] ^= 1;
        }
        std::vector<Offset> candidates;
        for (int i = 0; i < 4; ++i) candidates.push_back({static_cast<int>(rng() % 9) - 4, -static_cast<int>(rng() % 41)});
        for (const Move& m : findMoves(prev.bytes, cur.bytes, w, h, {0, 0, w, h}, candidates, 16)) {
            EXPECT_TRUE(moveIsExact(prev.bytes, cur.bytes, w, h, m)) << round;
        }
        if (auto s = findVerticalScroll(prev.bytes, cur.bytes, w, h, {0, 0, w, h})) {
            EXPECT_TRUE(moveIsExact(prev.bytes, cur.bytes, w, h, *s)) << round;
        }
    }
}

}  // namespace
}  // namespace zintra::media
