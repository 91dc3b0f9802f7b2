/*
 * Keeps, on a grid of 64x64 blocks, each block's bounding box of lossy pixels and the time the
 * block last changed. reset sizes and clears the grid; changed, sentLossy and sentExact go through
 * forBlocks, which hands each touched block the part of the rectangle inside its cell; anyLossy,
 * empty, restingAt and due only read. Before the first reset the grid is 0x0, so every rectangle
 * clips to nothing.
 */
#include "host/lossy_region.hpp"

#include <algorithm>

namespace zintra::host {
namespace {

constexpr std::int64_t kBlock = 64;

// Gives an all-zero rectangle when the two do not overlap; callers test w == 0 for empty. Example:
// {0,0,100,100} and {64,64,64,64} give {64,64,36,36}.
media::Rect intersect(const media::Rect& a, const media::Rect& b) {
    const auto x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const auto x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    if (x1 <= x0 || y1 <= y0) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

// A zero-width rectangle counts as empty and yields the other unchanged; otherwise the bounding
// box, which may hold pixels neither input has.
media::Rect unite(const media::Rect& a, const media::Rect& b) {
    if (a.w == 0) return b;
    if (b.w == 0) return a;
    const auto x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const auto x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
    return {x0, y0, x1 - x0, y1 - y0};
}

bool covers(const media::Rect& outer, const media::Rect& inner) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
           inner.y + inner.h <= outer.y + outer.h;
}

}  // namespace

void LossyRegion::reset(std::int64_t w, std::int64_t h) {
    w_ = w;
    h_ = h;
    // Rounds up: a width of 130 gives 3 columns, the last partly outside the picture.
    columns_ = (w + kBlock - 1) / kBlock;
    rows_ = (h + kBlock - 1) / kBlock;
    blocks_.assign(static_cast<std::size_t>(columns_ * rows_), Block{});
}

template <typename Fn>
void LossyRegion::forBlocks(const media::Rect& r, Fn&& fn) {
    // Clipping to the picture keeps block indices in range. The last row is that of the last
    // pixel: y=60, h=10 gives rows 0 and 1.
    const media::Rect clipped = intersect(r, {0, 0, w_, h_});
    if (clipped.w == 0) return;
    for (auto row = clipped.y / kBlock; row <= (clipped.y + clipped.h - 1) / kBlock; ++row) {
        for (auto col = clipped.x / kBlock; col <= (clipped.x + clipped.w - 1) / kBlock; ++col) {
            const media::Rect cell{col * kBlock, row * kBlock, kBlock, kBlock};
            // The part handed over lies inside the block's cell, so a block's lossy box never
            // leaves its cell.
            fn(blocks_[static_cast<std::size_t>(row * columns_ + col)], intersect(clipped, cell));
        }
    }
}

void LossyRegion::changed(const media::Rect& r, Clock::TimePoint now) {
    forBlocks(r, [&](Block& b, const media::Rect&) { b.lastChange = now; });
}

void LossyRegion::sentLossy(const media::Rect& r) {
    forBlocks(r, [&](Block& b, const media::Rect& part) { b.lossy = unite(b.lossy, part); });
}

void LossyRegion::sentExact(const media::Rect& r) {
    forBlocks(r, [&](Block& b, const media::Rect& part) {
        // Cleared only when this update's part contains the whole lossy box; a partial exact cover
        // leaves the box as it was, since the remaining lossy pixels need not form a rectangle.
        if (b.lossy.w != 0 && covers(part, b.lossy)) b.lossy = {};
    });
}

bool LossyRegion::anyLossy(const media::Rect& r) const {
    const media::Rect clipped = intersect(r, {0, 0, w_, h_});
    if (clipped.w == 0) return false;
    for (auto row = clipped.y / kBlock; row <= (clipped.y + clipped.h - 1) / kBlock; ++row) {
        for (auto col = clipped.x / kBlock; col <= (clipped.x + clipped.w - 1) / kBlock; ++col) {
            const Block& b = blocks_[static_cast<std::size_t>(row * columns_ + col)];
            // Tests the block's lossy box, not the whole cell, so lossy pixels elsewhere in a
            // touched block do not count.
            if (b.lossy.w != 0 && intersect(b.lossy, clipped).w != 0) return true;
        }
    }
    return false;
}

bool LossyRegion::empty() const {
    return std::none_of(blocks_.begin(), blocks_.end(), [](const Block& b) { return b.lossy.w != 0; });
}

std::optional<Clock::TimePoint> LossyRegion::restingAt(Clock::Duration rest) const {
    std::optional<Clock::TimePoint> earliest;
    for (const Block& b : blocks_) {
        if (b.lossy.w == 0) continue;
        const auto at = b.lastChange + rest;
        if (!earliest || at < *earliest) earliest = at;
    }
    return earliest;
}

std::vector<media::Rect> LossyRegion::due(Clock::TimePoint now, Clock::Duration rest) const {
    std::vector<media::Rect> out;
    for (std::int64_t row = 0; row < rows_; ++row) {
        media::Rect run;
        for (std::int64_t col = 0; col < columns_; ++col) {
            const Block& b = blocks_[static_cast<std::size_t>(row * columns_ + col)];
            // An exact or not yet rested block ends the run. The run is a bounding box: boxes
            // {0,0,10,10} and {64,30,5,5} join as {0,0,69,35}.
            if (b.lossy.w != 0 && b.lastChange + rest <= now) {
                run = unite(run, b.lossy);
                continue;
            }
            if (run.w != 0) out.push_back(run);
            run = {};
        }
        // Flushes a run that reaches the row's last column.
        if (run.w != 0) out.push_back(run);
    }
    return out;
}

}  // namespace zintra::host
