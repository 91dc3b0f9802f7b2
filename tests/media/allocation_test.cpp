// Counts calls of the global operator new around the per-frame operations:
// the only allocation allowed is the returned list (or tile bytes).
// Built as a binary of its own because it replaces operator new.

#include "media/changed_rects.hpp"
#include "media/tile_encoder.hpp"
#include "media/yuv_convert.hpp"

#include "frame_builder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long>& newCalls() {
    static std::atomic<long> calls{0};
    return calls;
}

}  // namespace

// GCC cannot tell that this malloc belongs to the operator new below.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    newCalls().fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace zintra::media {
namespace {

using testing::TestFrame;

template <typename F>
long allocationsDuring(F&& f) {
    const long before = newCalls().load();
    f();
    return newCalls().load() - before;
}

TEST(PerFrameAllocations, ChangeDetectionAllocatesOnlyItsResult) {
    TestFrame prev(1920, 1080);
    prev.randomize(1);
    TestFrame current = prev;
    std::size_t found = 99;
    EXPECT_EQ(allocationsDuring([&] { found = changedRects(prev.bytes, current.bytes, 1920, 1080, false).size(); }), 0);
    EXPECT_EQ(found, 0u);
    current.set(100, 70, {1, 2, 3, 4});
    EXPECT_EQ(allocationsDuring([&] { found = changedRects(prev.bytes, current.bytes, 1920, 1080, false).size(); }), 1);
    EXPECT_EQ(found, 1u);
}

TEST(PerFrameAllocations, ColourConversionAllocatesNothing) {
    TestFrame frame(1920, 1080);
    frame.randomize(2);
    std::vector<std::uint8_t> out(yuv420Size(1920, 1080));
    EXPECT_EQ(allocationsDuring([&] { ASSERT_TRUE(bgraToNV12(frame.bytes, 1920, 1080, out).ok()); }), 0);
    EXPECT_EQ(allocationsDuring([&] { ASSERT_TRUE(bgraToI420(frame.bytes, 1920, 1080, out).ok()); }), 0);
}

TEST(PerFrameAllocations, AWarmTileEncoderAllocatesOnlyTheTileBytes) {
    TestFrame frame(1920, 1080);
    frame.randomize(3);
    TileEncoder encoder;
    const Rect band{0, 0, 1920, 64};
    ASSERT_TRUE(encoder.encode(frame.bytes, 1920, band, 70).ok());  // sizes the output buffer
    for (const Rect r : {band, Rect{0, 1024, 1920, 56}, Rect{64, 64, 64, 64}}) {
        EXPECT_EQ(allocationsDuring([&] { ASSERT_TRUE(encoder.encode(frame.bytes, 1920, r, 70).ok()); }), 1);
    }
}

}  // namespace
}  // namespace zintra::media
