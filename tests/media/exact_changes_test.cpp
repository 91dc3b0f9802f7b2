// exactChanges: never misses a changed pixel, stays inside the frame, draws
// no rectangle twice, and is tight where it matters (a typed glyph).

#include "media/exact_changes.hpp"

#include "frame_builder.hpp"
#include "rect_printing.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace zintra::media {
namespace {

using testing::Bgrx;
using testing::TestFrame;

bool covered(const std::vector<Rect>& rects, int x, int y) {
    for (const Rect& r : rects) {
        if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) return true;
    }
    return false;
}

void expectSound(const TestFrame& prev, const TestFrame& cur, const std::vector<Rect>& rects) {
    for (const Rect& r : rects) {
        EXPECT_GT(r.w, 0);
        EXPECT_GT(r.h, 0);
        EXPECT_GE(r.x, 0);
        EXPECT_GE(r.y, 0);
        EXPECT_LE(r.x + r.w, cur.width);
        EXPECT_LE(r.y + r.h, cur.height);
    }
    for (std::size_t i = 0; i < rects.size(); ++i) {
        for (std::size_t j = i + 1; j < rects.size(); ++j) {
            const Rect& a = rects[i];
            const Rect& b = rects[j];
            EXPECT_FALSE(a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h) << ::testing::PrintToString(a) << " " << ::testing::PrintToString(b);
        }
    }
    for (int y = 0; y < cur.height; ++y) {
        for (int x = 0; x < cur.width; ++x) {
            const bool changed = std::memcmp(prev.pixel(x, y), cur.pixel(x, y), 3) != 0;
            if (changed && !covered(rects, x, y)) {
                ADD_FAILURE() << "missed pixel " << x << "," << y;
                return;
            }
        }
    }
}

TEST(ExactChanges, NeverMissesAChangedPixelOnRandomFrames) {
    std::mt19937 rng(3);
    for (int round = 0; round < 60; ++round) {
        const int w = 1 + static_cast<int>(rng() % 300), h = 1 + static_cast<int>(rng() % 200);
        TestFrame prev(w, h);
        prev.randomize(static_cast<std::uint32_t>(round));
        TestFrame cur = prev;
        BlockMask mask(w, h);
        const int changes = static_cast<int>(rng() % 40);
        for (int i = 0; i < changes; ++i) {
            const int x = static_cast<int>(rng() % static_cast<unsigned>(w)), y = static_cast<int>(rng() % static_cast<unsigned>(h));
            const int cw = 1 + static_cast<int>(rng() % 20), ch = 1 + static_cast<int>(rng() % 20);
            for (int yy = y; yy < std::min(h, y + ch); ++yy) {
                for (int xx = x; xx < std::min(w, x + cw); ++xx) cur.pixel(xx, yy)[rng() % 3] ^= 0x10;
            }
            mask.add({x, y, cw, ch});
        }
        // Fourth-byte changes are no change.
        for (int i = 0; i < 50; ++i) cur.pixel(static_cast<int>(rng() % static_cast<unsigned>(w)), static_cast<int>(rng() % static_cast<unsigned>(h)))[3] ^= 0xFF;
        SCOPED_TRACE(::testing::Message() << "round " << round << " " << w << "x" << h);
        const auto plain = exactChanges(prev.bytes, cur.bytes, w, h);
        expectSound(prev, cur, plain);
        const auto hinted = exactChanges(prev.bytes, cur.bytes, w, h, &mask);
        expectSound(prev, cur, hinted);
        EXPECT_EQ(plain, hinted);
        if (changes == 0) {
            EXPECT_TRUE(plain.empty());
        }
    }
}

TEST(ExactChanges, ATypedGlyphIsItsOwnBox) {
    TestFrame prev(1920, 1080, {255, 255, 255, 0});
    TestFrame cur = prev;
    // A glyph straddling a block boundary (x 60..69, y 100..113).
    cur.fillRect(60, 100, 10, 14, {0, 0, 0, 0});
    BlockMask mask(1920, 1080);
    mask.add({60, 100, 10, 14});
    EXPECT_EQ(exactChanges(prev.bytes, cur.bytes, 1920, 1080, &mask), (std::vector<Rect>{{60, 100, 10, 14}}));
}

TEST(ExactChanges, JoinsOnlyWhenTheJoinedRectWastesLittle) {
    TestFrame prev(256, 256, {255, 255, 255, 0});
    struct Case {
        const char* name;
        std::vector<Rect> changes;
        std::vector<Rect> expected;
    };
    const Case cases[] = {
        {"a line of text across blocks", {{10, 20, 100, 12}}, {{10, 20, 100, 12}}},
        {"two far corners stay apart", {{0, 0, 3, 3}, {250, 250, 3, 3}}, {{0, 0, 3, 3}, {250, 250, 3, 3}}},
        {"a band crossing a block row joins vertically", {{70, 50, 20, 30}}, {{70, 50, 20, 30}}},
        {"neighbours apart by a wide gap stay apart", {{0, 10, 4, 4}, {100, 10, 4, 4}}, {{0, 10, 4, 4}, {100, 10, 4, 4}}},
    };
    for (const Case& c : cases) {
        TestFrame cur = prev;
        for (const Rect& r : c.changes) {
            cur.fillRect(static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.w), static_cast<int>(r.h), {1, 2, 3, 0});
        }
        EXPECT_EQ(exactChanges(prev.bytes, cur.bytes, 256, 256), c.expected) << c.name;
    }
}

TEST(ExactChanges, JoinedRectsRespectTheCaps) {
    TestFrame prev(1024, 1024);
    TestFrame cur = prev;
    cur.randomize(5);
    const auto rects = exactChanges(prev.bytes, cur.bytes, 1024, 1024);
    for (const Rect& r : rects) {
        EXPECT_LE(r.w * r.h, 65536) << ::testing::PrintToString(r);
        EXPECT_LE(std::max(r.w, r.h), 512) << ::testing::PrintToString(r);
    }
    expectSound(prev, cur, rects);
}

}  // namespace
}  // namespace zintra::media
