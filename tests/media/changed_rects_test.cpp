/*
 * Tests changedRects, which compares two frames of 4 bytes per pixel in 64x64 blocks and reports
 * the changed blocks as bands. A true last flag, a missing previous frame or buffers too short for
 * the size make every row band count as changed. An overload that takes a BlockMask compares only
 * the marked blocks. Randomized cases check the result against a pixel-by-pixel reference that is
 * fed through bands(), and BlockMask's own marking and clipping are tested last.
 */
#include "media/changed_rects.hpp"

#include "media/block_grid.hpp"

#include "frame_builder.hpp"
#include "rect_printing.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace zintra::media {
namespace {

using testing::TestFrame;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The last argument is false here. When it is true, every row band is reported even for identical
// frames.
std::vector<Rect> changedBetween(const TestFrame& prev, const TestFrame& current) {
    return changedRects(prev.bytes, current.bytes, current.width, current.height, false);
}

std::vector<Rect> fullRowBands(std::int64_t w, std::int64_t h) {
    return bands(w, h, [](std::int64_t, std::int64_t) { return true; });
}

TEST(ChangedRects, IdenticalFramesGiveNothing) {
    TestFrame frame(1366, 770);
    frame.randomize(1);
    EXPECT_THAT(changedBetween(frame, frame), IsEmpty());
}

TEST(ChangedRects, OnePixelMarksItsBlock) {
    TestFrame prev(1920, 1080), current(1920, 1080);
    // Pixel (100, 70) lies in block (1, 1), since 100 / 64 = 1 and 70 / 64 = 1, so the result is
    // the block at (64, 64).
    current.set(100, 70, {0, 0, 1, 0});
    EXPECT_THAT(changedBetween(prev, current), ElementsAre(Rect{64, 64, 64, 64}));
}

TEST(ChangedRects, TheFourthByteCounts) {
    TestFrame prev(256, 128), current(256, 128);
    // All four bytes of a pixel are compared. A change only in byte 3 of pixel (200, 127) still
    // marks block (3, 1).
    current.pixel(200, 127)[3] = 1;
    EXPECT_THAT(changedBetween(prev, current), ElementsAre(Rect{192, 64, 64, 64}));
}

TEST(ChangedRects, RunsWithinABlockRow) {
    TestFrame prev(256, 192), current(256, 192);
    current.set(0, 128, {9, 9, 9, 9});     // block (0, 2), its top-left pixel
    current.set(127, 191, {9, 9, 9, 9});   // block (1, 2), its bottom-right pixel
    current.set(255, 150, {9, 9, 9, 9});   // block (3, 2)
    EXPECT_THAT(changedBetween(prev, current),
                ElementsAre(Rect{0, 128, 128, 64}, Rect{192, 128, 64, 64}));
}

TEST(ChangedRects, NarrowLastColumn) {
    TestFrame prev(1366, 768), current(1366, 768);
    current.set(1365, 700, {0, 1, 0, 0});
    // x = 1365 falls in column 21, which is 1366 - 1344 = 22 pixels wide. y = 700 falls in block
    // row 10, which starts at 640.
    EXPECT_THAT(changedBetween(prev, current), ElementsAre(Rect{1344, 640, 22, 64}));
}

TEST(ChangedRects, FullOrMismatchedLengthsGiveAllRowBands) {
    TestFrame frame(1920, 1080);
    const auto all = fullRowBands(1920, 1080);
    ASSERT_EQ(all.size(), 17u);
    EXPECT_EQ(all.back(), (Rect{0, 1024, 1920, 56}));
    // Forced, with no previous frame, or with a previous frame 4 bytes short: each case gives all
    // 17 bands, whatever the bytes hold.
    EXPECT_EQ(changedRects(frame.bytes, frame.bytes, 1920, 1080, true), all);
    EXPECT_EQ(changedRects({}, frame.bytes, 1920, 1080, false), all);
    const std::span<const std::uint8_t> shorter(frame.bytes.data(), frame.bytes.size() - 4);
    EXPECT_EQ(changedRects(shorter, frame.bytes, 1920, 1080, false), all);
}

TEST(ChangedRects, BuffersTooShortForTheSizeCountAsAllChanged) {
    TestFrame frame(64, 64);
    // A 64x64 buffer read as 64x65 is too short, so both bands count as changed: one 64 rows high
    // and one 1 row high.
    EXPECT_EQ(changedRects(frame.bytes, frame.bytes, 64, 65, false), fullRowBands(64, 65));
}

// The block test straight from its definition, pixel by pixel.
bool blockDiffers(const TestFrame& a, const TestFrame& b, std::int64_t bx, std::int64_t by) {
    // The loops stop at the frame edge, so a partial block is judged only on the pixels inside the
    // frame.
    for (int y = static_cast<int>(by * 64); y < std::min<int>(a.height, static_cast<int>(by * 64 + 64)); ++y) {
        for (int x = static_cast<int>(bx * 64); x < std::min<int>(a.width, static_cast<int>(bx * 64 + 64)); ++x) {
            if (std::memcmp(a.pixel(x, y), b.pixel(x, y), 4) != 0) return true;
        }
    }
    return false;
}

// Sparse random changes on sizes that exercise partial blocks and rows wider
// than 64 blocks (4500 px), whose runs may cross the 64-block boundary.
TEST(ChangedRects, MatchesTheBlockDefinitionOnRandomChanges) {
    std::mt19937 rng(42);
    for (const auto& [w, h] : {std::pair{130, 70}, std::pair{1366, 200}, std::pair{4500, 130}}) {
        for (int trial = 0; trial < 20; ++trial) {
            TestFrame prev(w, h);
            prev.randomize(static_cast<std::uint32_t>(trial));
            TestFrame current = prev;
            // Up to 39 changes are made. Each XORs a value from 1 to 255 into one byte, so that
            // byte always ends up different.
            const int changes = static_cast<int>(rng() % 40);
            for (int i = 0; i < changes; ++i) {
                const int x = static_cast<int>(rng() % static_cast<unsigned>(w));
                const int y = static_cast<int>(rng() % static_cast<unsigned>(h));
                current.pixel(x, y)[rng() % 4] ^= static_cast<std::uint8_t>(1 + rng() % 255);
            }
            if (trial == 0) {  // a run across the boundary between blocks 63 and 64
                // This marks block 63 and block 64 of block row 0. They are adjacent only in the
                // 4500-wide frame; narrower frames clamp both pixels into their last column.
                current.set(std::min(w - 1, 63 * 64 + 5), 0, {1, 2, 3, 4});
                current.set(std::min(w - 1, 64 * 64 + 5), 63 % h, {1, 2, 3, 4});
            }
            // The expected result uses bands() itself, so this test checks only which blocks count
            // as changed, not how they are banded.
            const auto expected = bands(w, h, [&](std::int64_t bx, std::int64_t by) {
                return blockDiffers(prev, current, bx, by);
            });
            EXPECT_EQ(changedBetween(prev, current), expected) << w << "x" << h << " trial " << trial;
        }
    }
}

// A capture hint: a mask that covers every changed block, plus blocks that
// did not change, gives what the full comparison gives; a block left out of
// the mask is not compared.
TEST(ChangedRectsWithinMask, EqualsTheFullComparisonWheneverTheMaskCoversTheChanges) {
    std::mt19937 rng(7);
    for (const auto& [w, h] : {std::pair{130, 70}, std::pair{1366, 200}, std::pair{4500, 130}, std::pair{64, 64}}) {
        for (int trial = 0; trial < 12; ++trial) {
            TestFrame prev(w, h);
            prev.randomize(static_cast<std::uint32_t>(trial + 100));
            TestFrame current = prev;
            BlockMask mask(w, h);
            const int changes = static_cast<int>(rng() % 12);
            for (int i = 0; i < changes; ++i) {
                const int x = static_cast<int>(rng() % static_cast<unsigned>(w));
                const int y = static_cast<int>(rng() % static_cast<unsigned>(h));
                // A rectangle of up to 150x90 is clipped to the frame. It may write the same bytes
                // it replaces, yet it is still added to the mask.
                const int rw = 1 + static_cast<int>(rng() % 150), rh = 1 + static_cast<int>(rng() % 90);
                const int cw = std::min(rw, w - x), ch = std::min(rh, h - y);
                current.fillRect(x, y, cw, ch, {static_cast<std::uint8_t>(rng()), 1, 2, 3});
                mask.add(Rect{x, y, cw, ch});  // the area drawn, whether or not its bytes changed
            }
            // Extra 1x1 marks on unchanged spots must not add any output.
            const int extra = static_cast<int>(rng() % 6);  // damage reported where nothing changed
            for (int i = 0; i < extra; ++i) {
                mask.add(Rect{static_cast<std::int64_t>(rng() % static_cast<unsigned>(w)),
                              static_cast<std::int64_t>(rng() % static_cast<unsigned>(h)), 1, 1});
            }
            const auto full = changedRects(prev.bytes, current.bytes, w, h, false);
            EXPECT_EQ(changedRects(prev.bytes, current.bytes, w, h, mask), full) << w << "x" << h << " trial " << trial;
            // A mask with every block set must also equal the full comparison.
            BlockMask all(w, h);
            all.addAll();
            EXPECT_EQ(changedRects(prev.bytes, current.bytes, w, h, all), full);
        }
    }
}

TEST(ChangedRectsWithinMask, BlocksOutsideTheMaskCountAsUnchanged) {
    TestFrame prev(4500, 130), current(4500, 130);
    // The blocks are (100/64, 70/64) = (1, 1), (4200/64, 0) = (65, 0) and (4499/64, 129/64) = (70,
    // 2).
    current.set(100, 70, {0, 0, 1, 0});    // block (1, 1)
    current.set(4200, 10, {0, 0, 1, 0});   // block (65, 0), in the second 64-block group
    current.set(4499, 129, {0, 0, 1, 0});  // block (70, 2), the clipped corner
    BlockMask mask(4500, 130);
    // With an empty mask nothing is reported, even though three blocks differ.
    EXPECT_THAT(changedRects(prev.bytes, current.bytes, 4500, 130, mask), IsEmpty());
    // Pixels 4100 to 4299 cover columns 64 to 67, and only column 65 changed. The corner block is
    // 4500 - 4480 = 20 pixels wide and 130 - 128 = 2 pixels high. Block (1, 1) stays unreported
    // because it is outside the mask.
    mask.add(Rect{4100, 0, 200, 1});  // blocks 64..67 of row 0
    mask.add(Rect{4499, 129, 1, 1});
    EXPECT_THAT(changedRects(prev.bytes, current.bytes, 4500, 130, mask),
                ElementsAre(Rect{4160, 0, 64, 64}, Rect{4480, 128, 20, 2}));
}

TEST(ChangedRectsWithinMask, AMaskOfAnotherSizeOrNoPreviousFrameIsNotTrusted) {
    TestFrame prev(256, 128), current(256, 128);
    current.set(200, 100, {0, 0, 1, 0});
    const BlockMask otherSize(256, 192);
    // A mask sized for 256x192 is ignored and the full comparison is used, so the change is still
    // found.
    EXPECT_THAT(changedRects(prev.bytes, current.bytes, 256, 128, otherSize), ElementsAre(Rect{192, 64, 64, 64}));
    const BlockMask none(256, 128);
    // Without a previous frame, every band is reported, even though the mask is empty.
    EXPECT_EQ(changedRects({}, current.bytes, 256, 128, none), fullRowBands(256, 128));
}

TEST(BlockMask, MarksTheBlocksARectangleTouchesClippedToTheFrame) {
    BlockMask m(4500, 130);
    // 4500 / 64 rounds up to 71 columns, and 130 / 64 rounds up to 3 rows.
    EXPECT_EQ(m.columns(), 71);
    EXPECT_EQ(m.rows(), 3);
    EXPECT_TRUE(m.empty());
    // Pixels 63..64 by 127..128 touch columns 0 and 1 and block rows 1 and 2.
    m.add(Rect{63, 127, 2, 2});         // the corner of four blocks
    // y from -50 to 0 is clipped to row 0. x from 4000 to 4999 is clipped to 4499, which covers
    // columns 62 to 70.
    m.add(Rect{4000, -50, 1000, 51});   // clipped: row 0, blocks 62..70
    // Rows 200 to 204 lie below the 130-pixel frame, so nothing is marked.
    m.add(Rect{-10, 200, 5000, 5});     // below the frame: nothing
    std::vector<std::pair<std::int64_t, std::int64_t>> marked;
    for (std::int64_t row = 0; row < m.rows(); ++row)
        for (std::int64_t column = 0; column < m.columns(); ++column)
            if (m.has(column, row)) marked.emplace_back(column, row);
    std::vector<std::pair<std::int64_t, std::int64_t>> want{{0, 1}, {1, 1}, {0, 2}, {1, 2}};
    for (std::int64_t column = 62; column <= 70; ++column) want.emplace_back(column, 0);
    // The expected list is sorted by row, then column, to match the scan order above.
    std::sort(want.begin(), want.end(), [](auto a, auto b) { return std::pair{a.second, a.first} < std::pair{b.second, b.first}; });
    EXPECT_EQ(marked, want);
    // The group starting at block 64 of row 0 has seven set bits, one for each of blocks 64 to 70,
    // since only 71 columns exist.
    EXPECT_EQ(m.group(0, 64), 0x7Fu);  // blocks 64..70
    EXPECT_TRUE(m.rowHasAny(2));

    BlockMask other(4500, 130);
    other.add(Rect{0, 0, 1, 1});
    m |= other;
    EXPECT_TRUE(m.has(0, 0));
    m.clear();
    EXPECT_TRUE(m.empty());
    m |= BlockMask(64, 64);  // another size: every block
    EXPECT_TRUE(m.has(70, 2) && m.has(0, 0));
}

}  // namespace
}  // namespace zintra::media
