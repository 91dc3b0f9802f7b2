/*
 * Converts a frame rectangle from BGRX to packed RGB rows, and applies or reverses PNG's Paeth
 * filter on such rows, three bytes a pixel, with neighbours beyond the rectangle counted as 0.
 * signedMagnitudeSum scores a buffer so that two filterings can be compared. Filtering reads only
 * the unfiltered input. Unfiltering walks rows and bytes in the same order, so each prediction
 * sees bytes already restored.
 */
#include "media/raw_pixels.hpp"

#include <cstdlib>

namespace zintra::media {
namespace {

// Returns the neighbour nearest to left + up - upLeft, with ties going to left, then up. Example:
// 10, 20, 15 gives p = 15 and distances 5, 5, 0, so upLeft (15) wins.
inline std::uint8_t paeth(int left, int up, int upLeft) {
    const int p = left + up - upLeft;
    const int pa = std::abs(p - left);
    const int pb = std::abs(p - up);
    const int pc = std::abs(p - upLeft);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(left);
    if (pb <= pc) return static_cast<std::uint8_t>(up);
    return static_cast<std::uint8_t>(upLeft);
}

}  // namespace

void extractRgb(std::span<const std::uint8_t> frame, std::int64_t stride, const Rect& r,
                std::vector<std::uint8_t>& out) {
    // r must lie inside the frame; no bounds are checked here. Byte 2 of each source pixel becomes
    // R and byte 0 becomes B.
    out.resize(static_cast<std::size_t>(r.w * r.h * 3));
    std::uint8_t* o = out.data();
    for (std::int64_t y = 0; y < r.h; ++y) {
        const std::uint8_t* p = frame.data() + ((r.y + y) * stride + r.x) * 4;
        for (std::int64_t x = 0; x < r.w; ++x, p += 4, o += 3) {
            o[0] = p[2];
            o[1] = p[1];
            o[2] = p[0];
        }
    }
}

void paethFilter(std::span<const std::uint8_t> rgb, std::int64_t w, std::int64_t h,
                 std::vector<std::uint8_t>& out) {
    out.resize(rgb.size());
    const auto row = static_cast<std::size_t>(w * 3);
    for (std::int64_t y = 0; y < h; ++y) {
        const std::uint8_t* cur = rgb.data() + static_cast<std::size_t>(y) * row;
        const std::uint8_t* up = y > 0 ? cur - row : nullptr;
        std::uint8_t* o = out.data() + static_cast<std::size_t>(y) * row;
        for (std::size_t i = 0; i < row; ++i) {
            // An offset of 3 reaches the same channel of the previous pixel. On row 0 up and
            // upLeft are 0, so the predictor reduces to left.
            const int left = i >= 3 ? cur[i - 3] : 0;
            const int above = up != nullptr ? up[i] : 0;
            const int upLeft = up != nullptr && i >= 3 ? up[i - 3] : 0;
            o[i] = static_cast<std::uint8_t>(cur[i] - paeth(left, above, upLeft));
        }
    }
}

void paethUnfilter(std::span<std::uint8_t> bytes, std::int64_t w, std::int64_t h) {
    const auto row = static_cast<std::size_t>(w * 3);
    for (std::int64_t y = 0; y < h; ++y) {
        std::uint8_t* cur = bytes.data() + static_cast<std::size_t>(y) * row;
        const std::uint8_t* up = y > 0 ? cur - row : nullptr;
        for (std::size_t i = 0; i < row; ++i) {
            const int left = i >= 3 ? cur[i - 3] : 0;
            const int above = up != nullptr ? up[i] : 0;
            const int upLeft = up != nullptr && i >= 3 ? up[i - 3] : 0;
            // Adding back mod 256 needs left and above to be already restored, which the forward
            // order of this pass guarantees.
            cur[i] = static_cast<std::uint8_t>(cur[i] + paeth(left, above, upLeft));
        }
    }
}

std::uint64_t signedMagnitudeSum(std::span<const std::uint8_t> bytes) {
    std::uint64_t sum = 0;
    // Each byte is read as signed: 0x05 counts 5, 0xFF counts 1 and 0x80 counts 128.
    for (std::uint8_t b : bytes) sum += b < 128 ? b : 256u - b;
    return sum;
}

}  // namespace zintra::media
