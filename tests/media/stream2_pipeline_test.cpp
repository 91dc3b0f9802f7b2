// The pieces as a host uses them, end to end: find the scroll or the move,
// send it as a copy, send what still differs, and the viewer's picture
// equals the new frame exactly.

#include "media/content_encoder.hpp"
#include "media/exact_changes.hpp"
#include "media/motion.hpp"
#include "media/update_decoder.hpp"

#include "screen_content.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace zintra::media {
namespace {

using testing::TestFrame;

// The viewer's picture as BGRX, to compare with a frame.
bool pictureEquals(const UpdateDecoder& d, const TestFrame& f) {
    for (int y = 0; y < f.height; ++y) {
        for (int x = 0; x < f.width; ++x) {
            const std::uint8_t* p = f.pixel(x, y);
            const std::uint8_t* q = d.rgba().data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(f.width) + static_cast<std::size_t>(x)) * 4;
            if (p[2] != q[0] || p[1] != q[1] || p[0] != q[2]) return false;
        }
    }
    return true;
}

class Pipeline : public ::testing::Test {
protected:
    // Sends `cur` given that the viewer shows `prev`; returns the bytes sent.
    std::size_t send(const TestFrame& prev, const TestFrame& cur, std::span<const Offset> candidates) {
        const std::int64_t w = cur.width, h = cur.height;
        writer.begin(++seq);
        TestFrame shown = prev;  // what the viewer will hold after the copies
        const auto changed = exactChanges(prev.bytes, cur.bytes, w, h);
        Rect area = changed.empty() ? Rect{} : changed.front();
        for (const Rect& r : changed) {
            const std::int64_t x1 = std::max(area.x + area.w, r.x + r.w), y1 = std::max(area.y + area.h, r.y + r.h);
            area = {std::min(area.x, r.x), std::min(area.y, r.y), 0, 0};
            area.w = x1 - area.x, area.h = y1 - area.y;
        }
        std::optional<Move> chosen = findVerticalScroll(prev.bytes, cur.bytes, w, h, area);
        if (!chosen) {
            const auto found = findMoves(prev.bytes, cur.bytes, w, h, area, candidates);
            if (!found.empty()) chosen = found.front();
        }
        if (chosen) {
            const Move m = *chosen;
            EXPECT_TRUE(writer.copy(m.dst, m.srcX, m.srcY).ok());
            const TestFrame before = shown;
            for (std::int64_t y = 0; y < m.dst.h; ++y) {
                std::memcpy(shown.pixel(static_cast<int>(m.dst.x), static_cast<int>(m.dst.y + y)),
                            before.pixel(static_cast<int>(m.srcX), static_cast<int>(m.srcY + y)), static_cast<std::size_t>(m.dst.w * 4));
            }
        }
        for (const Rect& r : exactChanges(shown.bytes, cur.bytes, w, h)) {
            EXPECT_TRUE(encoder.encode(cur.bytes, w, r, Quality{.lossless = true}, writer).ok());
        }
        std::size_t bytes = 0;
        for (const auto& message : writer.finish(true)) {
            bytes += message.size();
            auto applied = decoder.apply(message);
            EXPECT_TRUE(applied.ok()) << applied.message();
        }
        return bytes;
    }

    ContentEncoder encoder;
    UpdateWriter writer;
    UpdateDecoder decoder;
    std::uint32_t seq = 0;
};

TEST_F(Pipeline, ScrollsAndDragsArriveExactAndCheap) {
    const TestFrame first = testing::textPage(640, 480, 31);
    decoder.reset(640, 480);
    send(TestFrame(640, 480), first, {});
    ASSERT_TRUE(pictureEquals(decoder, first));

    // Scrolled by three 16-pixel lines.
    TestFrame scrolled = first;
    std::memmove(scrolled.pixel(0, 0), first.pixel(0, 48), static_cast<std::size_t>(640 * (480 - 48) * 4));
    const TestFrame fresh = testing::textPage(640, 48, 32);
    std::memcpy(scrolled.pixel(0, 480 - 48), fresh.bytes.data(), fresh.bytes.size());
    const std::size_t scrollBytes = send(first, scrolled, {});
    EXPECT_TRUE(pictureEquals(decoder, scrolled));

    // A window dragged by (23, 17) over the page.
    TestFrame withWindow = scrolled;
    const TestFrame window = testing::uiPicture(200, 140, 33);
    for (int y = 0; y < 140; ++y) std::memcpy(withWindow.pixel(100, 100 + y), window.pixel(0, y), 200 * 4);
    send(scrolled, withWindow, {});
    ASSERT_TRUE(pictureEquals(decoder, withWindow));
    TestFrame dragged = scrolled;
    for (int y = 0; y < 140; ++y) std::memcpy(dragged.pixel(123, 117 + y), window.pixel(0, y), 200 * 4);
    const Offset pointer[] = {{23, 17}};
    const std::size_t dragBytes = send(withWindow, dragged, pointer);
    EXPECT_TRUE(pictureEquals(decoder, dragged));

    // Only the uncovered parts travel: a fraction of the area.
    const std::size_t fullBytes = send(TestFrame(640, 480), scrolled, {});
    EXPECT_LT(scrollBytes * 3, fullBytes) << scrollBytes << " vs " << fullBytes;
    EXPECT_LT(dragBytes * 3, fullBytes) << dragBytes << " vs " << fullBytes;
}

}  // namespace
}  // namespace zintra::media
