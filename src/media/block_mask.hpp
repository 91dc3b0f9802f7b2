#pragma once
// A set of blocks of the 64x64 grid laid over a frame of w x h pixels (see
// block_grid.hpp): which blocks a capture may have changed. One bit per
// block, 64 neighbouring blocks of a block row to a word.

#include "media/rect.hpp"

#include <cstdint>
#include <vector>

namespace zintra::media {

class BlockMask {
public:
    BlockMask() = default;
    // No block marked.
    BlockMask(std::int64_t w, std::int64_t h);

    bool fits(std::int64_t w, std::int64_t h) const { return w == w_ && h == h_; }
    std::int64_t columns() const { return columns_; }
    std::int64_t rows() const { return rows_; }

    // Marks every block the pixel rectangle touches (clipped to the frame).
    void add(const Rect& pixels);
    void addAll();
    void clear();
    bool empty() const;
    bool has(std::int64_t column, std::int64_t row) const;
    bool rowHasAny(std::int64_t row) const;
    // Blocks [first, first + 64) of block row `row`, bit i for block first + i;
    // `first` is a multiple of 64.
    std::uint64_t group(std::int64_t row, std::int64_t first) const;

    // A mask of another frame size marks every block.
    BlockMask& operator|=(const BlockMask& other);
    friend bool operator==(const BlockMask&, const BlockMask&) = default;

private:
    std::int64_t w_ = 0, h_ = 0;
    std::int64_t columns_ = 0, rows_ = 0, wordsPerRow_ = 0;
    std::vector<std::uint64_t> words_;
};

}  // namespace zintra::media
