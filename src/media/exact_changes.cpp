/*
 * Finds the changed area between two BGRX frames as rectangles that do not overlap. exactChanges
 * walks the block grid one band of blocks at a time. changedBox gives each changed block the tight
 * box of its changed pixels, and boxes in the band are merged left to right when worthJoining
 * allows it. Each remaining box is then merged upward into a rectangle from earlier bands if the
 * union overlaps nothing. Rectangles in out from openFrom on may still grow downward, and a band
 * with no hinted blocks closes them all.
 */
#include "media/exact_changes.hpp"

#include "media/block_grid.hpp"
#include "media/pixel_compare.hpp"

#include <algorithm>

namespace zintra::media {
namespace {

using detail::pixelDiffers;
using detail::spanDiffers;

std::int64_t area(const Rect& r) { return r.w * r.h; }

Rect unite(const Rect& a, const Rect& b) {
    const std::int64_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const std::int64_t x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
    return {x0, y0, x1 - x0, y1 - y0};
}

bool intersects(const Rect& a, const Rect& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// Joining pays when the union stays within the side and area caps and adds fewer unchanged pixels
// than one op costs: two 10x10 boxes on the same rows, 5 px apart, unite to 25x10 = 250, adding 50
// < 256.
bool worthJoining(const Rect& a, const Rect& b, const Rect& joined, const ExactChangeOptions& o) {
    return joined.w <= o.maxSide && joined.h <= o.maxSide && area(joined) <= o.maxArea &&
           area(joined) - area(a) - area(b) < o.opCostPixels;
}

}  // namespace

Rect changedBox(std::span<const std::uint8_t> prev, std::span<const std::uint8_t> cur, std::int64_t w,
                const Rect& r) {
    auto row = [&](std::span<const std::uint8_t> f, std::int64_t y) { return f.data() + (y * w + r.x) * 4; };
    std::int64_t top = r.y;
    while (top < r.y + r.h && !spanDiffers(row(prev, top), row(cur, top), r.w)) ++top;
    // No row differs, so the empty Rect (w == 0) tells the caller the block is unchanged.
    if (top == r.y + r.h) return {};
    // The bottom scan stops at top, which is already known to differ.
    std::int64_t bottom = r.y + r.h - 1;
    while (bottom > top && !spanDiffers(row(prev, bottom), row(cur, bottom), r.w)) --bottom;
    // Columns: the leftmost and rightmost changed pixel over the changed rows.
    std::int64_t left = r.w, right = -1;
    for (std::int64_t y = top; y <= bottom; ++y) {
        const std::uint8_t* a = row(prev, y);
        const std::uint8_t* b = row(cur, y);
        // The loop bounds shrink as left and right are found, so each later row only scans the
        // columns that could still widen the box.
        for (std::int64_t x = 0; x < left; ++x) {
            if (pixelDiffers(a + x * 4, b + x * 4)) {
                left = x;
                break;
            }
        }
        for (std::int64_t x = r.w - 1; x > right; --x) {
            if (pixelDiffers(a + x * 4, b + x * 4)) {
                right = x;
                break;
            }
        }
    }
    // left and right are relative to r.x, while top and bottom are frame rows.
    return {r.x + left, top, right - left + 1, bottom - top + 1};
}

std::vector<Rect> exactChanges(std::span<const std::uint8_t> prev, std::span<const std::uint8_t> cur,
                               std::int64_t w, std::int64_t h, const BlockMask* hint,
                               const ExactChangeOptions& options) {
    std::vector<Rect> out;
    const auto frameBytes = static_cast<std::size_t>(w * h * 4);
    // Non-positive sizes or frames shorter than w*h*4 bytes give no rectangles.
    if (w <= 0 || h <= 0 || prev.size() < frameBytes || cur.size() < frameBytes) return out;
    // A hint of another size is ignored, and every block is scanned.
    if (hint != nullptr && !hint->fits(w, h)) hint = nullptr;
    const std::int64_t columns = blockCount(w), rows = blockCount(h);
    // Rectangles that reach into the previous band of blocks and may still grow downwards.
    std::size_t openFrom = 0;
    std::vector<Rect> band;
    for (std::int64_t row = 0; row < rows; ++row) {
        if (hint != nullptr && !hint->rowHasAny(row)) {
            // A band with no hinted blocks changes nothing, so no earlier rectangle can grow past
            // it.
            openFrom = out.size();
            continue;
        }
        band.clear();
        for (std::int64_t column = 0; column < columns; ++column) {
            if (hint != nullptr && !hint->has(column, row)) continue;
            const Rect block = blockRun(w, h, row, column, column + 1);
            const Rect box = changedBox(prev, cur, w, block);
            if (box.w == 0) continue;
            // Join with the box to the left when cheaper.
            if (!band.empty()) {
                const Rect joined = unite(band.back(), box);
                if (worthJoining(band.back(), box, joined, options)) {
                    band.back() = joined;
                    continue;
                }
            }
            band.push_back(box);
        }
        // Join each box of this band with one of the previous band's when
        // cheaper and when the result overlaps nothing else.
        const std::size_t bandStart = out.size();
        for (std::size_t k = 0; k < band.size(); ++k) {
            const Rect& box = band[k];
            bool joinedUp = false;
            for (std::size_t i = openFrom; i < bandStart && !joinedUp; ++i) {
                const Rect joined = unite(out[i], box);
                if (!worthJoining(out[i], box, joined, options)) continue;
                bool clear = true;
                // The union may overlap neither anything already in out (which includes boxes of
                // this band pushed earlier) nor the boxes still to come in this band.
                for (std::size_t j = 0; j < out.size() && clear; ++j) {
                    if (j != i && intersects(joined, out[j])) clear = false;
                }
                for (std::size_t j = k + 1; j < band.size() && clear; ++j) {
                    if (intersects(joined, band[j])) clear = false;
                }
                if (!clear) continue;
                out[i] = joined;
                joinedUp = true;
            }
            if (!joinedUp) out.push_back(box);
        }
        // What this band touched stays open; older rects are done.
        std::size_t keep = openFrom;
        const std::int64_t bandTop = row * kBlockSize;
        while (keep < out.size() && out[keep].y + out[keep].h <= bandTop) ++keep;
        openFrom = keep;
    }
    return out;
}

}  // namespace zintra::media
