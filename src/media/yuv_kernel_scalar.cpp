/*
 * Converts BGRA to YUV one 2x2 block at a time, giving four Y and one averaged U and V per block.
 * It is the whole scalar kernel and also the tail the SIMD kernels call for columns past their
 * last full vector.
 */
#include "media/yuv_kernels.hpp"

namespace zintra::media::detail {

void convertColumnsScalar(const BgraImage& image, const YuvTarget& target, int y, int xBegin,
                          int xEnd) {
    const auto width = static_cast<std::size_t>(image.width);
    const std::uint8_t* top = image.pixels + static_cast<std::size_t>(y) * width * 4;
    const std::uint8_t* bottom = top + width * 4;
    std::uint8_t* yTop = target.y + static_cast<std::size_t>(y) * width;
    std::uint8_t* yBottom = yTop + width;
    const std::size_t chromaRow = static_cast<std::size_t>(y / 2) * target.chromaRowBytes;
    // Interleaved chroma puts U and V in the same row, so block x/2 lands at byte x.
    const std::size_t step = target.interleaved ? 2 : 1;
    // xBegin must be even so that x and x+1 form one block.
    for (int x = xBegin; x < xEnd; x += 2) {
        const std::uint8_t* a = top + static_cast<std::size_t>(x) * 4;
        const std::uint8_t* b = bottom + static_cast<std::size_t>(x) * 4;
        yTop[x] = lumaOf(a[2], a[1], a[0]);
        yTop[x + 1] = lumaOf(a[6], a[5], a[4]);
        yBottom[x] = lumaOf(b[2], b[1], b[0]);
        yBottom[x + 1] = lumaOf(b[6], b[5], b[4]);
        // Integer division truncates the average, as the formulas require.
        const int red = (a[2] + a[6] + b[2] + b[6]) / 4;
        const int green = (a[1] + a[5] + b[1] + b[5]) / 4;
        const int blue = (a[0] + a[4] + b[0] + b[4]) / 4;
        const std::size_t at = chromaRow + static_cast<std::size_t>(x / 2) * step;
        target.u[at] = chromaUOf(red, green, blue);
        target.v[at] = chromaVOf(red, green, blue);
    }
}

void convertScalar(const BgraImage& image, const YuvTarget& target) {
    for (int y = 0; y < image.height; y += 2) {
        convertColumnsScalar(image, target, y, 0, image.width);
    }
}

}  // namespace zintra::media::detail
