// The second picture stream against the first on the same 1920x1080 frames,
// measured in the same run:
//   a typed glyph: bytes on the wire and CPU of change detection + encoding
//     (stream 2: exact changes with the capture's block hint, palette/zlib;
//      stream 1: changed 64x64 blocks as JPEG q70 tiles);
//   a text page scrolled by 3 lines: bytes (stream 2: scroll found, one copy,
//     the uncovered lines encoded; stream 1: every changed block as JPEG);
//   zlib levels on a text page's palette indices (bytes and CPU).

#include "media/block_mask.hpp"
#include "media/changed_rects.hpp"
#include "media/colour_palette.hpp"
#include "media/content_encoder.hpp"
#include "media/exact_changes.hpp"
#include "media/motion.hpp"
#include "media/tile_encoder.hpp"
#include "media/update_ops.hpp"
#include "media/zlib_stream.hpp"

#include "headline.hpp"
#include "synthetic_frames.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace zintra::media::bench {
namespace {

// Every benchmark shares this frame size. Each frame is kWidth*kHeight pixels of 4 bytes, and all
// pixel offsets below are (y * kWidth + x) * 4.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// editorFrame seeds each line by its document line number, so starting cur 3 lines further on
// moves the same text up by 3 * 18 = 54 pixels.
constexpr int kScrollLines = 3;
// JPEG quality of every stream 1 tile.
constexpr int kStream1Quality = 70;
// Where the glyph is typed: a text line of the editor, mid-screen.
constexpr int kGlyphX = 420, kGlyphY = kEditorTop + 20 * kEditorLineHeight;

using Frame = std::vector<std::uint8_t>;

// The member order matters because cur's initialiser copies prev, so prev must be built first. The
// hint covers exactly the cell the initialiser repaints.
struct Typing {
    Frame prev = editorFrame(kWidth, kHeight, 0);
    Frame cur = [this] {
        Frame f = prev;
        // Typed into a blank stretch of the line: clear the cell first.
        for (int y = kGlyphY; y < kGlyphY + kEditorLineHeight; ++y) {
            // Filling all 4 bytes with 0xFF gives the same white, fourth byte included, that a
            // fresh Canvas starts with.
            for (int x = kGlyphX; x < kGlyphX + 8; ++x) std::memset(f.data() + (y * kWidth + x) * 4, 0xFF, 4);
        }
        // Seed 77 picks the strokes. drawGlyph keeps them inside the 7-pixel-wide cell at x 420,
        // so the change stays within the cleared 8-pixel cell.
        drawGlyph(f, kWidth, kGlyphX, kGlyphY, 77);
        return f;
    }();
    // The hint is handed to exactChanges as the area the capture reports, 8 pixels by one 18-pixel
    // line.
    BlockMask hint = [] {
        BlockMask m(kWidth, kHeight);
        m.add({kGlyphX, kGlyphY, 8, kEditorLineHeight});
        return m;
    }();
};

struct Scrolling {
    Frame prev = editorFrame(kWidth, kHeight, 0);
    Frame cur = editorFrame(kWidth, kHeight, kScrollLines);
};

// What the host does with one frame in stream 2, grab excluded.
class Stream2 {
public:
    // Each call opens a new update, numbered by the pre-incremented seq_. Every rectangle
    // exactChanges reports is encoded losslessly into writer_, and the call returns the summed
    // size of the messages finish() yields. A return of 0 means an encode failed.
    std::size_t send(const Frame& prev, const Frame& cur, const BlockMask* hint) {
        writer_.begin(++seq_);
        for (const Rect& r : exactChanges(prev, cur, kWidth, kHeight, hint)) {
            if (!encoder_.encode(cur, kWidth, r, Quality{.lossless = true}, writer_).ok()) return 0;
        }
        return total(writer_.finish());
    }

    // The call takes the bounding box of every exact change and looks for a vertical scroll inside
    // it. A scroll found is sent as one copy and replayed on a copy of prev, and only what still
    // differs from cur is then encoded.
    std::size_t sendScroll(const Frame& prev, const Frame& cur) {
        writer_.begin(++seq_);
        const auto changed = exactChanges(prev, cur, kWidth, kHeight);
        // Starting from the first rectangle keeps a zero origin out of the union. For example,
        // {10,50,100,18} and {0,80,40,10} give x 0, y 50, w 110, h 40. With no changes the area
        // stays Rect{}.
        Rect area = changed.empty() ? Rect{} : changed.front();
        for (const Rect& r : changed) {
            // The right and bottom edges are taken before x and y move, because w and h are
            // measured from the old origin.
            const std::int64_t x1 = std::max(area.x + area.w, r.x + r.w), y1 = std::max(area.y + area.h, r.y + r.h);
            area.x = std::min(area.x, r.x), area.y = std::min(area.y, r.y);
            area.w = x1 - area.x, area.h = y1 - area.y;
        }
        // moved_ is reset to prev on every call, so each iteration replays the copy on unshifted
        // pixels.
        moved_ = prev;
        // When no scroll is found, moved_ stays equal to prev, and the loop below encodes the same
        // rectangles as send.
        if (auto move = findVerticalScroll(prev, cur, kWidth, kHeight, area)) {
            if (!writer_.copy(move->dst, move->srcX, move->srcY).ok()) return 0;
            const auto rowBytes = static_cast<std::size_t>(move->dst.w * 4);
            // Rows are copied in an order that reads each source row before it can be overwritten.
            // When the source lies above the destination, copying runs from the last row up;
            // otherwise it runs from the first row down. memmove covers overlap within a row.
            const bool down = move->srcY < move->dst.y;
            for (std::int64_t i = 0; i < move->dst.h; ++i) {
                const std::int64_t row = down ? move->dst.h - 1 - i : i;
                std::memmove(moved_.data() + ((move->dst.y + row) * kWidth + move->dst.x) * 4,
                             moved_.data() + ((move->srcY + row) * kWidth + move->srcX) * 4, rowBytes);
            }
        }
        // After the copy replay, for the 54-pixel scroll this should leave only the rows the copy
        // did not cover.
        for (const Rect& r : exactChanges(moved_, cur, kWidth, kHeight)) {
            if (!encoder_.encode(cur, kWidth, r, Quality{.lossless = true}, writer_).ok()) return 0;
        }
        return total(writer_.finish());
    }

private:
    // The sum of the sizes of every message in the update is the bytes-on-the-wire figure.
    static std::size_t total(const std::vector<std::vector<std::uint8_t>>& messages) {
        std::size_t n = 0;
        for (const auto& m : messages) n += m.size();
        return n;
    }
    // The encoder and writer persist across calls on one Stream2, so later updates of the same
    // object can build on earlier state.
    ContentEncoder encoder_;
    UpdateWriter writer_;
    std::uint32_t seq_ = 0;
    // Kept as a member so its buffer is reused between calls.
    Frame moved_;
};

// The first stream: changed 64x64 blocks, JPEG tiles at q70.
std::size_t stream1(TileEncoder& encoder, const Frame& prev, const Frame& cur) {
    // The result is the sum of the JPEG tile sizes, or 0 as soon as one tile fails to encode.
    std::size_t bytes = 0;
    for (const Rect& r : changedRects(prev, cur, kWidth, kHeight, false)) {
        auto jpeg = encoder.encode(cur, kWidth, r, kStream1Quality);
        if (!jpeg.ok()) return 0;
        bytes += jpeg->size();
    }
    return bytes;
}

void BM_GlyphStream2(benchmark::State& state) {
    const Typing t;
    // Bytes of a fresh session's first glyph (no zlib dictionary to lean on).
    const std::size_t bytes = Stream2().send(t.prev, t.cur, &t.hint);
    // The timed loop runs on a second Stream2, whose later iterations are no longer a fresh
    // session. The reported bytes therefore come from the separate first call.
    Stream2 s;
    for (auto _ : state) benchmark::DoNotOptimize(s.send(t.prev, t.cur, &t.hint));
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GlyphStream2)->Unit(benchmark::kMicrosecond);

void BM_GlyphStream1(benchmark::State& state) {
    const Typing t;
    TileEncoder encoder;
    std::size_t bytes = 0;
    // The bytes counter reports the tile total of the last iteration.
    for (auto _ : state) bytes = stream1(encoder, t.prev, t.cur);
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GlyphStream1)->Unit(benchmark::kMicrosecond);

void BM_ScrollStream2(benchmark::State& state) {
    const Scrolling s;
    // As in the glyph case, bytes come from a brand-new Stream2, and the timing comes from one
    // reused across iterations.
    const std::size_t bytes = Stream2().sendScroll(s.prev, s.cur);
    Stream2 sender;
    for (auto _ : state) benchmark::DoNotOptimize(sender.sendScroll(s.prev, s.cur));
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ScrollStream2)->Unit(benchmark::kMillisecond);

void BM_ScrollStream1(benchmark::State& state) {
    const Scrolling s;
    TileEncoder encoder;
    std::size_t bytes = 0;
    for (auto _ : state) bytes = stream1(encoder, s.prev, s.cur);
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ScrollStream1)->Unit(benchmark::kMillisecond);

// The parts of the scroll, to see where its CPU goes.
void BM_ExactChangesScrolledPage(benchmark::State& state) {
    const Scrolling s;
    for (auto _ : state) benchmark::DoNotOptimize(exactChanges(s.prev, s.cur, kWidth, kHeight));
}
BENCHMARK(BM_ExactChangesScrolledPage)->Unit(benchmark::kMillisecond);

void BM_FindVerticalScroll(benchmark::State& state) {
    const Scrolling s;
    // This is the editor's text band, from y 40 down to the status bar at 1050 and 1010 pixels
    // high. It stands in for the union of changes that sendScroll computes.
    const Rect text{0, kEditorTop, kWidth, kHeight - kEditorTop - kEditorBottomBar};
    for (auto _ : state) benchmark::DoNotOptimize(findVerticalScroll(s.prev, s.cur, kWidth, kHeight, text));
}
BENCHMARK(BM_FindVerticalScroll)->Unit(benchmark::kMillisecond);

// The palette indices of the whole editor page through a fresh stream.
void BM_ZlibPalettePage(benchmark::State& state) {
    const Frame page = editorFrame(kWidth, kHeight, 0);
    ColourPalette palette;
    std::vector<std::uint8_t> indices;
    const Rect r{0, 0, kWidth, kHeight};
    // pack is only valid once analyse has found at most 256 colours, so a page with more skips the
    // run.
    if (!palette.analyse(page, kWidth, r, 256)) {
        state.SkipWithError("page has more than 256 colours");
        return;
    }
    palette.pack(page, kWidth, r, indices);
    // state.range(0) is the zlib level given by Arg below.
    ZlibDeflater deflater(static_cast<int>(state.range(0)));
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        // Resetting each pass makes every pass compress from an empty history instead of one
        // primed by the previous pass.
        deflater.reset();
        out.clear();
        deflater.chunkInto(indices, out);
        benchmark::DoNotOptimize(out.data());
    }
    // out holds the last pass's compressed bytes.
    state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_ZlibPalettePage)->Arg(1)->Arg(3)->Arg(6)->Unit(benchmark::kMillisecond);

zintra::bench::Spread cpuRatio(const zintra::bench::RecordingReporter& r, const char* measured, const char* baseline) {
    return r.ratio(measured, baseline, zintra::bench::Time::cpu);
}

// For example, 1200 bytes over 48000 gives 0.025. A bottom of 0, as a failed stream 1 run reports,
// yields 0 rather than a division.
double bytesRatio(const zintra::bench::RecordingReporter& r, const char* top, const char* bottom) {
    const double b = r.counter(bottom, "bytes");
    return b > 0 ? r.counter(top, "bytes") / b : 0.0;
}

// Runs after every benchmark has been recorded. The names must match the registered ones, with
// "/N" for each Arg variant.
void report(const zintra::bench::RecordingReporter& r) {
    using zintra::bench::headline;
    std::printf("\n");
    headline("glyph_bytes_stream2", r.counter("BM_GlyphStream2", "bytes"));
    headline("glyph_bytes_stream1", r.counter("BM_GlyphStream1", "bytes"));
    headline("glyph_bytes_stream2_vs_stream1", bytesRatio(r, "BM_GlyphStream2", "BM_GlyphStream1"));
    // cpuSeconds is per iteration, scaled here to microseconds.
    headline("glyph_cpu_us_stream2", r.cpuSeconds("BM_GlyphStream2") * 1e6);
    headline("glyph_cpu_stream2_vs_stream1", cpuRatio(r, "BM_GlyphStream2", "BM_GlyphStream1"));
    headline("scroll3_bytes_stream2", r.counter("BM_ScrollStream2", "bytes"));
    headline("scroll3_bytes_stream1", r.counter("BM_ScrollStream1", "bytes"));
    headline("scroll3_bytes_stream2_vs_stream1", bytesRatio(r, "BM_ScrollStream2", "BM_ScrollStream1"));
    headline("scroll3_cpu_stream2_vs_stream1", cpuRatio(r, "BM_ScrollStream2", "BM_ScrollStream1"));
    headline("scroll3_exact_changes_ms", r.cpuSeconds("BM_ExactChangesScrolledPage") * 1e3);
    headline("scroll3_find_scroll_ms", r.cpuSeconds("BM_FindVerticalScroll") * 1e3);
    headline("zlib_page_bytes_level1_vs_level6", bytesRatio(r, "BM_ZlibPalettePage/1", "BM_ZlibPalettePage/6"));
    headline("zlib_page_cpu_level1_vs_level6", cpuRatio(r, "BM_ZlibPalettePage/1", "BM_ZlibPalettePage/6"));
    headline("zlib_page_bytes_level3_vs_level6", bytesRatio(r, "BM_ZlibPalettePage/3", "BM_ZlibPalettePage/6"));
    headline("zlib_page_cpu_level3_vs_level6", cpuRatio(r, "BM_ZlibPalettePage/3", "BM_ZlibPalettePage/6"));
}

}  // namespace
}  // namespace zintra::media::bench

// Runs the registered benchmarks interleaved, 7 repetitions of at least 0.05 s each, then hands
// the recorded results to report.
int main(int argc, char** argv) {
    return zintra::bench::runAndReport(argc, argv, zintra::media::bench::report,
                                       zintra::bench::Interleaved{.repetitions = 7, .minSecondsPerRepetition = 0.05});
}
