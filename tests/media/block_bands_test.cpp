/*
 * Tests bands(), which turns a per-block predicate over a grid of 64-pixel blocks into rectangles.
 * Each run of changed blocks within one block row becomes one rectangle, and rows are never merged
 * even when their rectangles line up. Output is ordered top to bottom, then left to right, and the
 * last column and row are clipped to the frame.
 */
#include "media/block_grid.hpp"

#include "rect_printing.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace zintra::media {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Blocks = std::set<std::pair<std::int64_t, std::int64_t>>;  // (column, row)

// Turns a set of (column, row) pairs into the predicate that bands() asks for each block.
std::vector<Rect> bandsOf(std::int64_t w, std::int64_t h, const Blocks& changed) {
    return bands(w, h, [&](std::int64_t bx, std::int64_t by) { return changed.contains({bx, by}); });
}

TEST(Bands, RunsWithinABlockRowBecomeOneRectangleEach) {
    // Blocks 0 and 1 of row 2 join into one 128-wide rectangle at y = 128. Block 3 stands alone
    // because block 2 is unchanged.
    EXPECT_THAT(bandsOf(256, 192, {{0, 2}, {1, 2}, {3, 2}}),
                ElementsAre(Rect{0, 128, 128, 64}, Rect{192, 128, 64, 64}));
}

TEST(Bands, BlockRowsAreNeverJoined) {
    EXPECT_THAT(bandsOf(256, 256, {{1, 0}, {1, 1}}),
                ElementsAre(Rect{64, 0, 64, 64}, Rect{64, 64, 64, 64}));
}

TEST(Bands, OrderIsRowsTopDownThenLeftToRight) {
    EXPECT_THAT(bandsOf(256, 256, {{3, 1}, {0, 1}, {2, 0}}),
                ElementsAre(Rect{128, 0, 64, 64}, Rect{0, 64, 64, 64}, Rect{192, 64, 64, 64}));
}

TEST(Bands, LastColumnAndRowAreClippedToTheFrame) {
    // 1366 = 21 * 64 + 22, 770 = 12 * 64 + 2.
    EXPECT_THAT(bandsOf(1366, 770, {{21, 3}, {20, 12}, {21, 12}}),
                ElementsAre(Rect{1344, 192, 22, 64}, Rect{1280, 768, 86, 2}));
}

TEST(Bands, EverythingChangedGivesFullWidthRows) {
    // 1080 = 16 * 64 + 56, so there are 17 full-width rows and the last one is 56 pixels high.
    const auto rects = bands(1920, 1080, [](std::int64_t, std::int64_t) { return true; });
    ASSERT_EQ(rects.size(), 17u);
    for (std::size_t j = 0; j < 16; ++j) EXPECT_EQ(rects[j], (Rect{0, static_cast<std::int64_t>(j) * 64, 1920, 64}));
    EXPECT_EQ(rects[16], (Rect{0, 1024, 1920, 56}));
}

TEST(Bands, EmptyFrameHasNoBlocks) {
    // A zero width or height yields no blocks, even with a predicate that is always true.
    auto always = [](std::int64_t, std::int64_t) { return true; };
    EXPECT_THAT(bands(0, 100, always), IsEmpty());
    EXPECT_THAT(bands(100, 0, always), IsEmpty());
}

}  // namespace
}  // namespace zintra::media
