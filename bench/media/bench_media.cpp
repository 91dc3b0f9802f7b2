// Media benchmarks on 1920x1080 frames, each measured against a baseline
// from the same run:
//   change detection on identical frames vs one memcmp of the frame,
//   the 17 row bands of a full refresh vs one JPEG of the whole frame,
//   BGRA to NV12 vs libyuv.

#include "media/changed_rects.hpp"
#include "media/tile_encoder.hpp"
#include "media/yuv_convert.hpp"

#include "headline.hpp"
#include "synthetic_frames.hpp"

#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>

namespace zintra::media::bench {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// 1920 × 1080 = 2,073,600 pixels, i.e. 2.0736 megapixels; report uses it to turn seconds per
// refresh into megapixels per second.
constexpr double kMegapixels = kWidth * kHeight / 1e6;

// Frames are built before each timed loop, so generation never counts in a measurement.
std::vector<std::uint8_t> frameOf(FrameKind kind) { return syntheticFrame(kind, kWidth, kHeight); }

void BM_MemcmpFrame(benchmark::State& state) {
    const auto prev = frameOf(FrameKind::desktop);
    // A distinct but equal buffer: memcmp must scan all 1920 × 1080 × 4 = 8,294,400 bytes before
    // it returns 0.
    const auto current = prev;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::memcmp(prev.data(), current.data(), prev.size()));
    }
}
BENCHMARK(BM_MemcmpFrame)->Unit(benchmark::kMicrosecond);

void BM_ChangedRectsIdentical(benchmark::State& state) {
    const auto prev = frameOf(FrameKind::desktop);
    const auto current = prev;
    for (auto _ : state) {
        benchmark::DoNotOptimize(changedRects(prev, current, kWidth, kHeight, false));
    }
}
BENCHMARK(BM_ChangedRectsIdentical)->Unit(benchmark::kMicrosecond);

// Every block differs from its first row on.
void BM_ChangedRectsAllChanged(benchmark::State& state) {
    const auto prev = frameOf(FrameKind::desktop);
    // Desktop against noisy content, the opposite end from the identical case.
    const auto current = frameOf(FrameKind::noisy);
    for (auto _ : state) {
        benchmark::DoNotOptimize(changedRects(prev, current, kWidth, kHeight, false));
    }
}
BENCHMARK(BM_ChangedRectsAllChanged)->Unit(benchmark::kMicrosecond);

void BM_FullRefreshBands(benchmark::State& state, FrameKind kind, int quality) {
    const auto frame = frameOf(kind);
    // The bands come from an empty previous frame with the final flag set, computed once so the
    // loop times only the encoding.
    const auto bands = changedRects({}, frame, kWidth, kHeight, true);
    TileEncoder encoder;
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Reset per iteration so the counter holds the size of one refresh, not a sum over
        // iterations.
        bytes = 0;
        for (const Rect& band : bands) {
            auto jpeg = encoder.encode(frame, kWidth, band, quality);
            // Stops the case with the encoder's message rather than timing a partial refresh.
            if (!jpeg.ok()) {
                state.SkipWithError(jpeg.message().c_str());
                return;
            }
            bytes += jpeg->size();
            benchmark::DoNotOptimize(jpeg->data());
        }
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK_CAPTURE(BM_FullRefreshBands, desktop_q70, FrameKind::desktop, 70)->Unit(benchmark::kMillisecond);
// No SingleJpeg partner exists for q35; report reads this case only for its byte count.
BENCHMARK_CAPTURE(BM_FullRefreshBands, desktop_q35, FrameKind::desktop, 35)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FullRefreshBands, noisy_q70, FrameKind::noisy, 70)->Unit(benchmark::kMillisecond);

// Baseline: libjpeg-turbo on the whole frame, BGRX rows in place, same
// settings as the tiles, into a buffer large enough never to grow.
void BM_SingleJpeg(benchmark::State& state, FrameKind kind, int quality) {
    const auto frame = frameOf(kind);
    std::vector<JSAMPROW> rows(kHeight);
    for (int y = 0; y < kHeight; ++y) {
        // Rows point straight into the frame at a stride of 1920 × 4 = 7,680 bytes, so no copy is
        // timed; the cast only satisfies libjpeg's non-const row type.
        rows[static_cast<std::size_t>(y)] = const_cast<JSAMPROW>(frame.data() + static_cast<std::size_t>(y) * kWidth * 4);
    }
    // Twice the raw frame, 16,588,800 bytes.
    unsigned long capacity = frame.size() * 2;
    auto* buffer = static_cast<unsigned char*>(std::malloc(capacity));
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    std::size_t bytes = 0;
    for (auto _ : state) {
        // jpeg_mem_dest reads and writes size; it must start at the capacity each time, and after
        // finishing it holds the compressed length.
        unsigned long size = capacity;
        jpeg_mem_dest(&cinfo, &buffer, &size);
        cinfo.image_width = kWidth;
        cinfo.image_height = kHeight;
        cinfo.input_components = 4;
        cinfo.in_color_space = JCS_EXT_BGRX;
        // Called after the colour space is set, since libjpeg derives its defaults from
        // in_color_space.
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, quality, TRUE);
        cinfo.write_JFIF_header = FALSE;
        jpeg_start_compress(&cinfo, TRUE);
        jpeg_write_scanlines(&cinfo, rows.data(), kHeight);
        jpeg_finish_compress(&cinfo);
        bytes = size;
        benchmark::DoNotOptimize(buffer);
    }
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK_CAPTURE(BM_SingleJpeg, desktop_q70, FrameKind::desktop, 70)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SingleJpeg, noisy_q70, FrameKind::noisy, 70)->Unit(benchmark::kMillisecond);

void BM_BgraToNV12(benchmark::State& state, FrameKind kind, ColorKernel kernel) {
    // RecordingReporter drops runs with an error, so a kernel missing on this CPU leaves only a
    // console line.
    if (!colorKernelAvailable(kernel)) {
        state.SkipWithError("kernel not available");
        return;
    }
    const auto frame = frameOf(kind);
    std::vector<std::uint8_t> nv12(yuv420Size(kWidth, kHeight));
    for (auto _ : state) {
        if (!bgraToNV12(frame, kWidth, kHeight, nv12, kernel).ok()) state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(nv12.data());
    }
}
// The desktop and noisy cases are the ones the ratios name; the ssse3 and scalar variants appear
// only in the console table.
BENCHMARK_CAPTURE(BM_BgraToNV12, desktop, FrameKind::desktop, fastestColorKernel())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BgraToNV12, noisy, FrameKind::noisy, fastestColorKernel())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BgraToNV12, desktop_ssse3, FrameKind::desktop, ColorKernel::ssse3)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BgraToNV12, desktop_scalar, FrameKind::desktop, ColorKernel::scalar)->Unit(benchmark::kMicrosecond);

void BM_LibyuvARGBToNV12(benchmark::State& state, FrameKind kind) {
    const auto frame = frameOf(kind);
    std::vector<std::uint8_t> nv12(yuv420Size(kWidth, kHeight));
    // NV12 is the full Y plane, then one interleaved UV plane of half height at the same 1920-byte
    // stride.
    std::uint8_t* uv = nv12.data() + kWidth * kHeight;
    for (auto _ : state) {
        libyuv::ARGBToNV12(frame.data(), kWidth * 4, nv12.data(), kWidth, uv, kWidth, kWidth, kHeight);
        benchmark::DoNotOptimize(nv12.data());
    }
}
BENCHMARK_CAPTURE(BM_LibyuvARGBToNV12, desktop, FrameKind::desktop)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LibyuvARGBToNV12, noisy, FrameKind::noisy)->Unit(benchmark::kMicrosecond);

void BM_BgraToI420(benchmark::State& state) {
    const auto frame = frameOf(FrameKind::desktop);
    std::vector<std::uint8_t> i420(yuv420Size(kWidth, kHeight));
    for (auto _ : state) {
        if (!bgraToI420(frame, kWidth, kHeight, i420).ok()) state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(i420.data());
    }
}
BENCHMARK(BM_BgraToI420)->Unit(benchmark::kMicrosecond);

void BM_LibyuvARGBToI420(benchmark::State& state) {
    const auto frame = frameOf(FrameKind::desktop);
    std::vector<std::uint8_t> i420(yuv420Size(kWidth, kHeight));
    // I420 is the Y plane, then U of 960 × 540 = 518,400 bytes, then V, each chroma row 960 bytes
    // wide.
    std::uint8_t* u = i420.data() + kWidth * kHeight;
    std::uint8_t* v = u + kWidth * kHeight / 4;
    for (auto _ : state) {
        libyuv::ARGBToI420(frame.data(), kWidth * 4, i420.data(), kWidth, u, kWidth / 2, v, kWidth / 2, kWidth, kHeight);
        benchmark::DoNotOptimize(i420.data());
    }
}
BENCHMARK(BM_LibyuvARGBToI420)->Unit(benchmark::kMicrosecond);

zintra::bench::Spread ratio(const zintra::bench::RecordingReporter& r, const char* measured, const char* baseline) {
    // CPU time of the benchmark's thread: every case here is single-threaded,
    // and real time swings with whatever else the machine runs.
    return r.ratio(measured, baseline, zintra::bench::Time::cpu);
}

// Called after every benchmark has run, with the reporter holding all repetitions.
void report(const zintra::bench::RecordingReporter& r) {
    using zintra::bench::headline;
    // The console reporter ends with a colour reset and no newline; start
    // the headlines on a line of their own.
    std::printf("\n");
    headline("changed_rects_identical_vs_memcmp", ratio(r, "BM_ChangedRectsIdentical", "BM_MemcmpFrame"));
    headline("full_refresh_vs_single_jpeg",
             ratio(r, "BM_FullRefreshBands/desktop_q70", "BM_SingleJpeg/desktop_q70"));
    headline("full_refresh_vs_single_jpeg_noisy",
             ratio(r, "BM_FullRefreshBands/noisy_q70", "BM_SingleJpeg/noisy_q70"));
    headline("nv12_vs_libyuv", ratio(r, "BM_BgraToNV12/desktop", "BM_LibyuvARGBToNV12/desktop"));
    headline("nv12_vs_libyuv_noisy", ratio(r, "BM_BgraToNV12/noisy", "BM_LibyuvARGBToNV12/noisy"));
    headline("i420_vs_libyuv", ratio(r, "BM_BgraToI420", "BM_LibyuvARGBToI420"));
    // Median real time, unlike the ratios above; for example 0.02 s per refresh gives 2.0736 /
    // 0.02 ≈ 103.7 Mpix/s, and a case that never ran prints 0.
    const double refresh = r.seconds("BM_FullRefreshBands/desktop_q70");
    headline("full_refresh_mpix_per_s", refresh > 0 ? kMegapixels / refresh : 0.0);
    // The counter holds the byte count of the last recorded run, which is the same for every
    // iteration on a fixed frame and quality.
    headline("full_refresh_bytes_q70", r.counter("BM_FullRefreshBands/desktop_q70", "bytes"));
    headline("full_refresh_bytes_q35", r.counter("BM_FullRefreshBands/desktop_q35", "bytes"));
}

}  // namespace
}  // namespace zintra::media::bench

int main(int argc, char** argv) {
    // Nine interleaved repetitions of at least 0.1 s each; matching command-line flags take
    // precedence.
    return zintra::bench::runAndReport(argc, argv, zintra::media::bench::report,
                                       zintra::bench::Interleaved{.repetitions = 9, .minSecondsPerRepetition = 0.1});
}
