/*
 * Counts the colours of a rectangle in a fixed open-addressing hash table of 1024 slots, mapping
 * colour to index, then turns the rectangle into packed palette indices. analyse() fills the table
 * and the colour list, and pack() looks each pixel up in them. So pack() must follow an analyse()
 * of the same rect that returned true.
 */
#include "media/colour_palette.hpp"

#include <algorithm>

namespace zintra::media {
namespace {

// Bytes come in the order B, G, R, X. The result never exceeds 0xFFFFFF, so it can never equal
// kEmpty.
inline std::uint32_t rgbOf(const std::uint8_t* bgrx) {
    return (std::uint32_t{bgrx[2]} << 16) | (std::uint32_t{bgrx[1]} << 8) | bgrx[0];
}

inline std::size_t slotOf(std::uint32_t colour) { return (colour * 2654435761u) >> 22; }  // top 10 bits

}  // namespace

int ColourPalette::indexOf(std::uint32_t colour) const {
    // Uses linear probing. The loop always ends because at most 256 of the 1024 slots are ever
    // filled.
    for (std::size_t s = slotOf(colour);; s = (s + 1) & (kSlots - 1)) {
        if (keys_[s] == colour) return values_[s];
        if (keys_[s] == kEmpty) return -1;
    }
}

bool ColourPalette::insert(std::uint32_t colour) {
    std::size_t s = slotOf(colour);
    for (; keys_[s] != kEmpty; s = (s + 1) & (kSlots - 1)) {
        if (keys_[s] == colour) return true;
    }
    // This is reached only for a colour not yet present, so colours already known still succeed
    // once the palette is full.
    if (count_ == kMaxColours) return false;
    keys_[s] = colour;
    values_[s] = static_cast<std::uint16_t>(count_);
    colours_[count_++] = colour;
    return true;
}

bool ColourPalette::analyse(std::span<const std::uint8_t> frame, std::int64_t stride, const Rect& r,
                            std::size_t limit) {
    keys_.fill(kEmpty);
    count_ = 0;
    equalNeighbours_ = 0;
    limit = std::min(limit, kMaxColours);
    for (std::int64_t y = 0; y < r.h; ++y) {
        const std::uint8_t* p = frame.data() + ((r.y + y) * stride + r.x) * 4;
        // kEmpty matches no pixel, so the first pixel of each row never counts as an equal
        // neighbour.
        std::uint32_t last = kEmpty;
        for (std::int64_t x = 0; x < r.w; ++x, p += 4) {
            const std::uint32_t c = rgbOf(p);
            if (c == last) {
                ++equalNeighbours_;
                continue;
            }
            last = c;
            // With limit 16, the 17th distinct colour makes count_ 17 and ends the scan early.
            if (!insert(c) || count_ > limit) return false;
        }
    }
    return true;
}

void ColourPalette::pack(std::span<const std::uint8_t> frame, std::int64_t stride, const Rect& r,
                         std::vector<std::uint8_t>& out) const {
    const int bits = paletteBits(count_);
    const std::size_t rowBytes = paletteRowBytes(r.w, count_);
    out.assign(rowBytes * static_cast<std::size_t>(r.h), 0);
    for (std::int64_t y = 0; y < r.h; ++y) {
        const std::uint8_t* p = frame.data() + ((r.y + y) * stride + r.x) * 4;
        std::uint8_t* o = out.data() + static_cast<std::size_t>(y) * rowBytes;
        std::uint32_t last = kEmpty;
        int index = 0;
        for (std::int64_t x = 0; x < r.w; ++x, p += 4) {
            const std::uint32_t c = rgbOf(p);
            if (c != last) {
                last = c;
                index = indexOf(c);
            }
            if (bits == 8) {
                o[x] = static_cast<std::uint8_t>(index);
            } else {
                const std::int64_t bit = x * bits;
                // With 2 bits per index, pixel 0 lands at shift 6 and pixel 3 at shift 0, so the
                // leftmost pixel takes the highest bits. The buffer was zeroed, which lets each
                // index simply be ORed in.
                const int shift = 8 - bits - static_cast<int>(bit & 7);
                o[bit >> 3] = static_cast<std::uint8_t>(o[bit >> 3] | (index << shift));
            }
        }
    }
}

}  // namespace zintra::media
