/*
 * Detects moved content between two BGRX frames. findVerticalScroll hashes each row of an area and
 * lets rows unique in prev vote for a vertical shift. It tries the three best-voted shifts for
 * their longest hash-matching band, then confirms the best band pixel by pixel. findMoves tests
 * the given offsets, keeping for each the largest rectangle whose pixels equal prev at that
 * offset, and returns them largest first. moveIsExact checks one move fully against both frames.
 */
#include "media/motion.hpp"

#include "media/pixel_compare.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace zintra::media {
namespace {

using detail::hashSpan;
using detail::pixelDiffers;
using detail::spanDiffers;

// The intersection of r with the frame, or an empty Rect when nothing remains.
Rect clip(const Rect& r, std::int64_t w, std::int64_t h) {
    const std::int64_t x0 = std::max<std::int64_t>(0, r.x), y0 = std::max<std::int64_t>(0, r.y);
    const std::int64_t x1 = std::min(w, r.x + r.w), y1 = std::min(h, r.y + r.h);
    if (x1 <= x0 || y1 <= y0) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

const std::uint8_t* at(std::span<const std::uint8_t> f, std::int64_t w, std::int64_t x, std::int64_t y) {
    return f.data() + (y * w + x) * 4;
}

// The longest run of rows i of the area (relative) in [first, end) where
// match(i) holds; {start, length}.
template <typename Match>
std::pair<std::int64_t, std::int64_t> longestRun(std::int64_t first, std::int64_t end, Match match) {
    std::int64_t bestStart = 0, bestLength = 0, runStart = -1;
    // The loop runs one step past end, where ok is false, so a run reaching end is still measured,
    // and ties keep the earliest run: matches at 2, 3 and 4 in [0, 5) give {2, 3}.
    for (std::int64_t i = first; i <= end; ++i) {
        const bool ok = i < end && match(i);
        if (ok && runStart < 0) runStart = i;
        if (!ok && runStart >= 0) {
            if (i - runStart > bestLength) bestStart = runStart, bestLength = i - runStart;
            runStart = -1;
        }
    }
    return {bestStart, bestLength};
}

}  // namespace

std::optional<Move> findVerticalScroll(std::span<const std::uint8_t> prev, std::span<const std::uint8_t> cur,
                                       std::int64_t w, std::int64_t h, const Rect& area) {
    const auto frameBytes = static_cast<std::size_t>(w * h * 4);
    if (prev.size() < frameBytes || cur.size() < frameBytes) return std::nullopt;
    const Rect a = clip(area, w, h);
    if (a.w < kMinScrollSide || a.h < kMinScrollSide) return std::nullopt;
    std::vector<std::uint64_t> prevHash(static_cast<std::size_t>(a.h)), curHash(static_cast<std::size_t>(a.h));
    for (std::int64_t i = 0; i < a.h; ++i) {
        prevHash[static_cast<std::size_t>(i)] = hashSpan(at(prev, w, a.x, a.y + i), a.w);
        curHash[static_cast<std::size_t>(i)] = hashSpan(at(cur, w, a.x, a.y + i), a.w);
    }
    // Rows that occur once in prev vote for the shift that brings them to
    // where cur has them; repeated rows (blank lines) cannot tell.
    std::unordered_map<std::uint64_t, std::int64_t> unique;
    unique.reserve(static_cast<std::size_t>(a.h) * 2);
    for (std::int64_t i = 0; i < a.h; ++i) {
        // A hash seen twice marks its row -1, so repeated rows cast no votes.
        auto [it, fresh] = unique.emplace(prevHash[static_cast<std::size_t>(i)], i);
        if (!fresh) it->second = -1;
    }
    std::vector<std::int64_t> votes(static_cast<std::size_t>(2 * a.h), 0);
    for (std::int64_t i = 0; i < a.h; ++i) {
        const auto it = unique.find(curHash[static_cast<std::size_t>(i)]);
        if (it == unique.end() || it->second < 0 || it->second == i) continue;
        // The shift dy = i minus the prev row lies in (-a.h, a.h), and adding a.h keeps the index
        // non-negative: a row moved from 10 to 4 in a 100-row area votes at index 94 (dy = -6).
        ++votes[static_cast<std::size_t>(i - it->second + a.h)];
    }
    // The few shifts with the most votes, each tried for its longest band.
    const std::int64_t needed = std::max(kMinScrollRows, static_cast<std::int64_t>(std::ceil(kMinScrollShare * static_cast<double>(a.h))));
    // Bands by row hash first (cheap); only the best is confirmed pixel by pixel.
    std::int64_t bestDy = 0, bestStart = 0, bestLength = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto top = std::max_element(votes.begin(), votes.end());
        if (*top == 0) break;
        const std::int64_t dy = (top - votes.begin()) - a.h;
        *top = 0;
        // Only rows i whose row i - dy lies inside the area are compared: for dy = 5, rows 5 to
        // a.h-1.
        const auto [start, length] = longestRun(std::max<std::int64_t>(0, dy), std::min(a.h, a.h + dy), [&](std::int64_t i) {
            return curHash[static_cast<std::size_t>(i)] == prevHash[static_cast<std::size_t>(i - dy)];
        });
        if (length > bestLength) bestDy = dy, bestStart = start, bestLength = length;
    }
    if (bestLength < needed) return std::nullopt;
    const std::int64_t dy = bestDy;
    // Equal hashes need not mean equal rows, so the band is rechecked by pixels and only its
    // longest exact run is kept.
    const auto [start, length] = longestRun(bestStart, bestStart + bestLength, [&](std::int64_t i) {
        return !spanDiffers(at(cur, w, a.x, a.y + i), at(prev, w, a.x, a.y + i - dy), a.w);
    });
    if (length < needed) return std::nullopt;
    // Destination row a.y+start came from row a.y+start-dy of prev.
    return Move{{a.x, a.y + start, a.w, length}, a.x, a.y + start - dy};
}

std::vector<Move> findMoves(std::span<const std::uint8_t> prev, std::span<const std::uint8_t> cur, std::int64_t w,
                            std::int64_t h, const Rect& area, std::span<const Offset> candidates, std::int64_t minSide) {
    std::vector<Move> moves;
    const auto frameBytes = static_cast<std::size_t>(w * h * 4);
    if (prev.size() < frameBytes || cur.size() < frameBytes) return moves;
    std::vector<std::int32_t> heights;
    std::vector<std::int64_t> stack;
    for (const Offset& o : candidates) {
        if (o.dx == 0 && o.dy == 0) continue;
        // Destinations inside the area whose source lies inside the frame.
        const Rect a = clip(area, w, h);
        // x starts at max(a.x, dx) so that x-dx stays at least 0, and x1 = min(right edge, w+dx)
        // keeps x-dx below w. Offsets leaving a span under minSide are skipped.
        const Rect d{std::max(a.x, o.dx), std::max(a.y, o.dy), 0, 0};
        const std::int64_t x1 = std::min(a.x + a.w, w + o.dx), y1 = std::min(a.y + a.h, h + o.dy);
        if (x1 - d.x < minSide || y1 - d.y < minSide) continue;
        const std::int64_t cols = x1 - d.x;
        // heights[i] counts the matching pixels stacked down to the current row in column i. The
        // extra zero at cols empties the stack on each row.
        heights.assign(static_cast<std::size_t>(cols) + 1, 0);
        Rect bestRect;
        for (std::int64_t y = d.y; y < y1; ++y) {
            const std::uint8_t* c = at(cur, w, d.x, y);
            const std::uint8_t* p = at(prev, w, d.x - o.dx, y - o.dy);
            for (std::int64_t i = 0; i < cols; ++i) {
                auto& height = heights[static_cast<std::size_t>(i)];
                height = pixelDiffers(c + i * 4, p + i * 4) ? 0 : height + 1;
            }
            // Largest rectangle under the histogram (heights[cols] = 0 closes it).
            stack.clear();
            for (std::int64_t i = 0; i <= cols; ++i) {
                const std::int64_t hi = heights[static_cast<std::size_t>(i)];
                // Each popped bar spans from just after the next lower bar on the stack to i-1,
                // the widest rectangle of its height. It is kept only if it is at least minSide
                // each way and larger than the best so far.
                while (!stack.empty() && heights[static_cast<std::size_t>(stack.back())] >= hi) {
                    const std::int64_t barHeight = heights[static_cast<std::size_t>(stack.back())];
                    stack.pop_back();
                    const std::int64_t left = stack.empty() ? 0 : stack.back() + 1;
                    const std::int64_t width = i - left;
                    if (barHeight >= minSide && width >= minSide && barHeight * width > bestRect.w * bestRect.h) {
                        bestRect = {d.x + left, y - barHeight + 1, width, barHeight};
                    }
                }
                stack.push_back(i);
            }
        }
        // At most one move per offset, with its source shifted back by (dx, dy).
        if (bestRect.w > 0) moves.push_back({bestRect, bestRect.x - o.dx, bestRect.y - o.dy});
    }
    std::sort(moves.begin(), moves.end(),
              [](const Move& a, const Move& b) { return a.dst.w * a.dst.h > b.dst.w * b.dst.h; });
    return moves;
}

bool moveIsExact(std::span<const std::uint8_t> prev, std::span<const std::uint8_t> cur, std::int64_t w,
                 std::int64_t h, const Move& m) {
    const Rect& r = m.dst;
    // Destination and source must both lie wholly inside the frame, and an empty destination is
    // rejected.
    if (r.x < 0 || r.y < 0 || r.w <= 0 || r.h <= 0 || r.x + r.w > w || r.y + r.h > h) return false;
    if (m.srcX < 0 || m.srcY < 0 || m.srcX + r.w > w || m.srcY + r.h > h) return false;
    for (std::int64_t y = 0; y < r.h; ++y) {
        if (spanDiffers(at(cur, w, r.x, r.y + y), at(prev, w, m.srcX, m.srcY + y), r.w)) return false;
    }
    return true;
}

}  // namespace zintra::media
