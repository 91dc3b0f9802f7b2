/*
 * Checks the picture and buffer sizes, describes where the luma and chroma samples go in the
 * caller's buffer as a YuvTarget, and passes that with the BGRA pixels to one kernel. NV12 and
 * I420 differ only in that target: the U and V start pointers, the chroma row stride and the
 * interleave flag. The SIMD kernels exist only when ZINTRA_MEDIA_X86_SIMD is set and run only if
 * the processor reports the instruction set.
 */
#include "media/yuv_convert.hpp"

#include "media/yuv_kernels.hpp"

namespace zintra::media {
namespace {

Result<void> checkSizes(std::span<const std::uint8_t> bgra, int width, int height,
                        std::span<std::uint8_t> yuv) {
    // Each chroma sample covers a 2x2 block, so odd sizes are refused rather than given a partial
    // block.
    if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0) {
        return Error{"invalid image size"};
    }
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // Example: 4x2 needs 32 BGRA bytes and 12 YUV bytes (8 luma, 4 chroma); larger buffers are
    // accepted.
    if (bgra.size() < pixels * 4 || yuv.size() < yuv420Size(width, height)) {
        return Error{"buffer too small"};
    }
    return {};
}

Result<void> convert(std::span<const std::uint8_t> bgra, int width, int height,
                     const detail::YuvTarget& target, ColorKernel kernel) {
    // Refusing here keeps a SIMD kernel from running on a processor without it; ssse3 and avx2 are
    // also refused when not compiled in.
    if (!colorKernelAvailable(kernel)) return Error{"kernel not available"};
    const detail::BgraImage image{bgra.data(), width, height};
    switch (kernel) {
#if ZINTRA_MEDIA_X86_SIMD
        case ColorKernel::avx2:
            detail::convertAvx2(image, target);
            break;
        case ColorKernel::ssse3:
            detail::convertSsse3(image, target);
            break;
#endif
        // Only scalar gets here, because unavailable kernels were refused above.
        default:
            detail::convertScalar(image, target);
            break;
    }
    return {};
}

}  // namespace

bool colorKernelAvailable(ColorKernel kernel) {
    switch (kernel) {
        case ColorKernel::scalar:
            return true;
#if ZINTRA_MEDIA_X86_SIMD
        case ColorKernel::ssse3:
            return __builtin_cpu_supports("ssse3");
        case ColorKernel::avx2:
            return __builtin_cpu_supports("avx2");
#endif
        default:
            return false;
    }
}

ColorKernel fastestColorKernel() {
    // Tried from fastest down; scalar is always available, so it is the fallback.
    for (const ColorKernel kernel : {ColorKernel::avx2, ColorKernel::ssse3}) {
        if (colorKernelAvailable(kernel)) return kernel;
    }
    return ColorKernel::scalar;
}

Result<void> bgraToNV12(std::span<const std::uint8_t> bgra, int width, int height,
                        std::span<std::uint8_t> nv12, ColorKernel kernel) {
    if (auto sizes = checkSizes(bgra, width, height, nv12); !sizes) return sizes;
    const std::size_t lumaBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::uint8_t* chroma = nv12.data() + lumaBytes;
    // V sits one byte after U, and each chroma row holds width/2 U,V pairs, so width bytes.
    const detail::YuvTarget target{nv12.data(), chroma, chroma + 1, static_cast<std::size_t>(width), true};
    return convert(bgra, width, height, target, kernel);
}

Result<void> bgraToI420(std::span<const std::uint8_t> bgra, int width, int height,
                        std::span<std::uint8_t> i420, ColorKernel kernel) {
    if (auto sizes = checkSizes(bgra, width, height, i420); !sizes) return sizes;
    const std::size_t lumaBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::uint8_t* u = i420.data() + lumaBytes;
    // V starts a quarter of the luma size after U; for 4x2: luma 0-7, U 8-9, V 10-11.
    const detail::YuvTarget target{i420.data(), u, u + lumaBytes / 4, static_cast<std::size_t>(width / 2), false};
    return convert(bgra, width, height, target, kernel);
}

}  // namespace zintra::media
