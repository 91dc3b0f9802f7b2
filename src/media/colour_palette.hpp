#pragma once
// The colours of a rectangle of a BGRX frame, counted up to a limit, and the
// palette operation's index rows: 1, 2, 4 or 8 bits a pixel (for up to 2, 4,
// 16, 256 colours), each row starting on a byte, leftmost pixel in the
// highest bits.

#include "media/rect.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zintra::media {

// Bits per index for n colours.
constexpr int paletteBits(std::size_t n) { return n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8; }
constexpr std::size_t paletteRowBytes(std::int64_t w, std::size_t n) {
    return (static_cast<std::size_t>(w) * static_cast<std::size_t>(paletteBits(n)) + 7) / 8;
}

// Reused from one rectangle to the next; no allocation after the first.
class ColourPalette {
public:
    static constexpr std::size_t kMaxColours = 256;

    // Counts the rect's colours (fourth byte ignored). False, with the
    // colours found so far, once there are more than `limit` (<= 256).
    bool analyse(std::span<const std::uint8_t> frame, std::int64_t stride, const Rect& r, std::size_t limit);

    // Colours 0xRRGGBB in order of first appearance.
    std::span<const std::uint32_t> colours() const { return {colours_.data(), count_}; }
    // Pixels equal to their left neighbour (a measure of flatness).
    std::uint64_t equalNeighbours() const { return equalNeighbours_; }

    // The index rows of the rect last analysed (which must have fit).
    void pack(std::span<const std::uint8_t> frame, std::int64_t stride, const Rect& r,
              std::vector<std::uint8_t>& out) const;

private:
    static constexpr std::size_t kSlots = 1024;  // power of two, > 2 x 256
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;
    int indexOf(std::uint32_t colour) const;
    bool insert(std::uint32_t colour);

    std::array<std::uint32_t, kSlots> keys_{};
    std::array<std::uint16_t, kSlots> values_{};
    std::array<std::uint32_t, kMaxColours> colours_{};
    std::size_t count_ = 0;
    std::uint64_t equalNeighbours_ = 0;
};

}  // namespace zintra::media
