/*
 * Keeps the changed-block set as bits, one per 64x64 block, packed row by row, with each block row
 * padded to a whole number of 64-bit words. add() turns pixel rectangles into runs of bits, has()
 * and group() read them back one at a time or 64 at a time, and |= merges masks of the same frame
 * size.
 */
#include "media/block_mask.hpp"

#include "media/block_grid.hpp"

#include <algorithm>

namespace zintra::media {
namespace {

constexpr std::int64_t kWordBlocks = 64;

// Bits [from, to) of one word, 0 <= from < to <= 64.
constexpr std::uint64_t bitRange(std::int64_t from, std::int64_t to) {
    // The 64 case is handled on its own because shifting a 64-bit one by 64 is undefined. For
    // example, from=3 and to=5 gives 0b11111 with 0b111 removed, which leaves bits 3 and 4.
    const std::uint64_t upTo = to >= kWordBlocks ? ~std::uint64_t{0} : (std::uint64_t{1} << to) - 1;
    return upTo & ~((std::uint64_t{1} << from) - 1);
}

}  // namespace

// Negative sizes count as zero, which leaves no columns, rows or words.
BlockMask::BlockMask(std::int64_t w, std::int64_t h)
    : w_(std::max<std::int64_t>(w, 0)),
      h_(std::max<std::int64_t>(h, 0)),
      columns_(blockCount(w_)),
      rows_(blockCount(h_)),
      wordsPerRow_((columns_ + kWordBlocks - 1) / kWordBlocks),
      words_(static_cast<std::size_t>(rows_ * wordsPerRow_), 0) {}

void BlockMask::add(const Rect& pixels) {
    const std::int64_t x0 = std::max<std::int64_t>(pixels.x, 0), y0 = std::max<std::int64_t>(pixels.y, 0);
    const std::int64_t x1 = std::min(pixels.x + pixels.w, w_), y1 = std::min(pixels.y + pixels.h, h_);
    if (x1 <= x0 || y1 <= y0) return;
    // x1 and y1 are exclusive, so the last block touched is the one holding pixel x1 - 1. For
    // example, x=60 and w=10 cover pixels 60..69, which are columns 0 and 1. Because x1 <= w_, no
    // bit past the last column is ever set.
    const std::int64_t firstColumn = x0 / kBlockSize, endColumn = (x1 - 1) / kBlockSize + 1;
    for (std::int64_t row = y0 / kBlockSize; row <= (y1 - 1) / kBlockSize; ++row) {
        for (std::int64_t word = firstColumn / kWordBlocks; word * kWordBlocks < endColumn; ++word) {
            const std::int64_t base = word * kWordBlocks;
            words_[static_cast<std::size_t>(row * wordsPerRow_ + word)] |=
                bitRange(std::max(firstColumn, base) - base, std::min(endColumn, base + kWordBlocks) - base);
        }
    }
}

void BlockMask::addAll() { add(Rect{0, 0, w_, h_}); }

void BlockMask::clear() { std::fill(words_.begin(), words_.end(), 0); }

bool BlockMask::empty() const {
    return std::all_of(words_.begin(), words_.end(), [](std::uint64_t w) { return w == 0; });
}

bool BlockMask::has(std::int64_t column, std::int64_t row) const {
    if (column < 0 || row < 0 || column >= columns_ || row >= rows_) return false;
    return (group(row, column - column % kWordBlocks) >> (column % kWordBlocks)) & 1;
}

bool BlockMask::rowHasAny(std::int64_t row) const {
    if (row < 0 || row >= rows_) return false;
    const auto begin = words_.begin() + row * wordsPerRow_;
    return std::any_of(begin, begin + wordsPerRow_, [](std::uint64_t w) { return w != 0; });
}

std::uint64_t BlockMask::group(std::int64_t row, std::int64_t first) const {
    if (row < 0 || row >= rows_ || first < 0 || first >= columns_) return 0;
    return words_[static_cast<std::size_t>(row * wordsPerRow_ + first / kWordBlocks)];
}

BlockMask& BlockMask::operator|=(const BlockMask& other) {
    // Masks of equal size have equal word counts, so the loop below stays in range. A mask of
    // another size cannot be mapped, so every block is marked instead.
    if (!other.fits(w_, h_)) {
        addAll();
        return *this;
    }
    for (std::size_t i = 0; i < words_.size(); ++i) words_[i] |= other.words_[i];
    return *this;
}

}  // namespace zintra::media
