/*
 * Finds the largest one-colour rectangle inside r, comparing colours with the fourth byte masked
 * off. r is scanned in 16 x 16 blocks aligned to its corner. Each one-colour block is widened by
 * whole blocks to the right, then deepened by whole rows of that many blocks. grow then extends
 * the result one pixel row or column at a time in each direction.
 */
#include "media/solid_area.hpp"

#include "media/pixel_compare.hpp"

#include <algorithm>

namespace zintra::media {
namespace {

using detail::kColourMask32;
using detail::load32;

class Grid {
public:
    Grid(std::span<const std::uint8_t> frame, std::int64_t stride) : frame_(frame), stride_(stride) {}

    std::uint32_t colour(std::int64_t x, std::int64_t y) const {
        return load32(frame_.data() + (y * stride_ + x) * 4) & kColourMask32;
    }
    // An empty rectangle counts as solid.
    bool solid(const Rect& r, std::uint32_t c) const {
        for (std::int64_t y = r.y; y < r.y + r.h; ++y) {
            for (std::int64_t x = r.x; x < r.x + r.w; ++x) {
                if (colour(x, y) != c) return false;
            }
        }
        return true;
    }

private:
    std::span<const std::uint8_t> frame_;
    std::int64_t stride_;
};

// Grows s by whole rows and columns of colour c while they stay inside r.
Rect grow(const Grid& g, Rect s, const Rect& r, std::uint32_t c) {
    while (s.y + s.h < r.y + r.h && g.solid({s.x, s.y + s.h, s.w, 1}, c)) ++s.h;
    while (s.y > r.y && g.solid({s.x, s.y - 1, s.w, 1}, c)) --s.y, ++s.h;
    while (s.x + s.w < r.x + r.w && g.solid({s.x + s.w, s.y, 1, s.h}, c)) ++s.w;
    while (s.x > r.x && g.solid({s.x - 1, s.y, 1, s.h}, c)) --s.x, ++s.w;
    return s;
}

}  // namespace

Rect findSolidArea(std::span<const std::uint8_t> frame, std::int64_t stride, const Rect& r, std::int64_t minArea) {
    constexpr std::int64_t b = kSolidSearchBlock;
    const Grid g(frame, stride);
    Rect best;
    // Only whole blocks are tried; a remainder narrower than a block is reached later by grow.
    for (std::int64_t by = r.y; by + b <= r.y + r.h; by += b) {
        for (std::int64_t bx = r.x; bx + b <= r.x + r.w; bx += b) {
            // Blocks inside the best area so far cannot start a larger one there.
            if (bx >= best.x && bx < best.x + best.w && by >= best.y && by < best.y + best.h) continue;
            const std::uint32_t c = g.colour(bx, by);
            if (!g.solid({bx, by, b, b}, c)) continue;
            std::int64_t blocksWide = 1;
            while (bx + (blocksWide + 1) * b <= r.x + r.w && g.solid({bx + blocksWide * b, by, b, b}, c)) ++blocksWide;
            std::int64_t blocksHigh = 1;
            while (by + (blocksHigh + 1) * b <= r.y + r.h && g.solid({bx, by + blocksHigh * b, blocksWide * b, b}, c)) {
                ++blocksHigh;
            }
            // Example: in a 40 x 40 r only the blocks at 0 and 16 fit, so blocks cover at most 32
            // x 32, and grow adds the last 8 pixels on each side.
            const Rect s = grow(g, {bx, by, blocksWide * b, blocksHigh * b}, r, c);
            // Strict > keeps the first of several equal areas.
            if (s.w * s.h > best.w * best.h) best = s;
        }
    }
    // best starts empty, so with no solid block, or a minArea not reached, the result is an empty
    // Rect.
    return best.w * best.h >= minArea ? best : Rect{};
}

}  // namespace zintra::media
