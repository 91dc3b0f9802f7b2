#include "media/changed_rects.hpp"

#include "media/block_grid.hpp"

#include "frame_builder.hpp"
#include "rect_printing.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace zintra::media {
namespace {

using testing::TestFrame;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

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
    current.set(100, 70, {0, 0, 1, 0});
    EXPECT_THAT(changedBetween(prev, current), ElementsAre(Rect{64, 64, 64, 64}));
}

TEST(ChangedRects, TheFourthByteCounts) {
    TestFrame prev(256, 128), current(256, 128);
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
    EXPECT_THAT(changedBetween(prev, current), ElementsAre(Rect{1344, 640, 22, 64}));
}

TEST(ChangedRects, FullOrMismatchedLengthsGiveAllRowBands) {
    TestFrame frame(1920, 1080);
    const auto all = fullRowBands(1920, 1080);
    ASSERT_EQ(all.size(), 17u);
    EXPECT_EQ(all.back(), (Rect{0, 1024, 1920, 56}));
    EXPECT_EQ(changedRects(frame.bytes, frame.bytes, 1920, 1080, true), all);
    EXPECT_EQ(changedRects({}, frame.bytes, 1920, 1080, false), all);
    const std::span<const std::uint8_t> shorter(frame.bytes.data(), frame.bytes.size() - 4);
    EXPECT_EQ(changedRects(shorter, frame.bytes, 1920, 1080, false), all);
}

TEST(ChangedRects, BuffersTooShortForTheSizeCountAsAllChanged) {
    TestFrame frame(64, 64);
    EXPECT_EQ(changedRects(frame.bytes, frame.bytes, 64, 65, false), fullRowBands(64, 65));
}

// The block test straight from its definition, pixel by pixel.
bool blockDiffers(const TestFrame& a, const TestFrame& b, std::int64_t bx, std::int64_t by) {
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
            const int changes = static_cast<int>(rng() % 40);
            for (int i = 0; i < changes; ++i) {
                const int x = static_cast<int>(rng() % static_cast<unsigned>(w));
                const int y = static_cast<int>(rng() % static_cast<unsigned>(h));
                current.pixel(x, y)[rng() % 4] ^= static_cast<std::uint8_t>(1 + rng() % 255);
            }
            if (trial == 0) {  // a run across the boundary between blocks 63 and 64
                current.set(std::min(w - 1, 63 * 64 + 5), 0, {1, 2, 3, 4});
                current.set(std::min(w - 1, 64 * 64 + 5), 63 % h, {1, 2, 3, 4});
            }
            const auto expected = bands(w, h, [&](std::int64_t bx, std::int64_t by) {
                return blockDiffers(prev, current, bx, by);
            });
            EXPECT_EQ(changedBetween(prev, current), expected) << w << "x" << h << " trial " << trial;
        }
    }
}

}  // namespace
}  // namespace zintra::media
