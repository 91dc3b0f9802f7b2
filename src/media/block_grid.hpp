#pragma once
// The 64x64 block grid laid over a frame, and the grouping of changed blocks
// into rectangles: one rectangle per horizontal run of changed blocks within a
// block row, rows never joined vertically, blocks of the last column and row
// clipped to the frame.

#include "media/rect.hpp"

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <vector>

namespace zintra::media {

inline constexpr std::int64_t kBlockSize = 64;

// Blocks needed to cover `pixels` (the last one possibly partial).
constexpr std::int64_t blockCount(std::int64_t pixels) {
    return pixels <= 0 ? 0 : (pixels + kBlockSize - 1) / kBlockSize;
}

// The rectangle of blocks [firstColumn, endColumn) of block row `row`,
// clipped to a frame of w x h pixels.
constexpr Rect blockRun(std::int64_t w, std::int64_t h, std::int64_t row,
                        std::int64_t firstColumn, std::int64_t endColumn) {
    const std::int64_t x = firstColumn * kBlockSize;
    const std::int64_t y = row * kBlockSize;
    return Rect{x, y, std::min(w, endColumn * kBlockSize) - x, std::min(h, y + kBlockSize) - y};
}

// Fed the blocks of one block row from left to right, appends one rectangle
// per run of changed blocks.
class BlockRowRuns {
public:
    BlockRowRuns(std::int64_t w, std::int64_t h, std::int64_t row, std::vector<Rect>& out)
        : w_(w), h_(h), row_(row), out_(out) {}

    void block(std::int64_t column, bool changed) {
        if (changed) {
            if (runStart_ < 0) runStart_ = column;
        } else if (runStart_ >= 0) {
            out_.push_back(blockRun(w_, h_, row_, runStart_, column));
            runStart_ = -1;
        }
    }
    bool open() const { return runStart_ >= 0; }
    // Closes the run that reaches the right edge, if any.
    void finish() { block(blockCount(w_), false); }

private:
    std::int64_t w_;
    std::int64_t h_;
    std::int64_t row_;
    std::int64_t runStart_ = -1;
    std::vector<Rect>& out_;
};

// Groups the blocks for which changed(column, row) holds into rectangles,
// block rows top to bottom, runs left to right.
template <typename Changed>
    requires std::predicate<Changed&, std::int64_t, std::int64_t>
std::vector<Rect> bands(std::int64_t w, std::int64_t h, Changed&& changed) {
    std::vector<Rect> rects;
    const std::int64_t columns = blockCount(w);
    const std::int64_t rows = blockCount(h);
    for (std::int64_t row = 0; row < rows; ++row) {
        BlockRowRuns runs(w, h, row, rects);
        for (std::int64_t column = 0; column < columns; ++column) {
            runs.block(column, changed(column, row));
        }
        runs.finish();
    }
    return rects;
}

}  // namespace zintra::media
