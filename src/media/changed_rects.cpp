#include "media/changed_rects.hpp"

#include "media/block_grid.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zintra::media {
namespace {

constexpr std::int64_t kBytesPerPixel = 4;
constexpr std::int64_t kBlockRowBytes = kBlockSize * kBytesPerPixel;

// Up to 64 neighbouring blocks of one block row are tested together; bit i
// stands for the group's i-th block.
using GroupBits = std::uint64_t;
constexpr std::int64_t kGroupBlocks = 64;

constexpr GroupBits lowBits(std::int64_t count) {
    return count >= kGroupBlocks ? ~GroupBits{0} : (GroupBits{1} << count) - 1;
}

struct FramePair {
    const std::uint8_t* prev;
    const std::uint8_t* current;
    std::int64_t w;
    std::int64_t h;

    bool rowSpanDiffers(std::int64_t y, std::int64_t fromByte, std::int64_t toByte) const {
        const std::int64_t offset = y * w * kBytesPerPixel + fromByte;
        return std::memcmp(prev + offset, current + offset,
                           static_cast<std::size_t>(toByte - fromByte)) != 0;
    }
    // End of block `column`'s bytes within a pixel row, clipped to the frame.
    std::int64_t blockEndByte(std::int64_t column) const {
        return std::min(w * kBytesPerPixel, (column + 1) * kBlockRowBytes);
    }
};

// Which of the blocks [first, first + count) of block row `row` whose bits
// are set in `candidates` differ; the others are not read.
// Each pixel row is compared in as few spans as possible: the blocks still
// unchanged, run by run; only a run that differs is split into its blocks.
// A block is no longer compared once it is known to have changed.
GroupBits changedBlocks(const FramePair& frames, std::int64_t row, std::int64_t first,
                        std::int64_t count, GroupBits candidates) {
    const GroupBits all = lowBits(count) & candidates;
    if (all == 0) return 0;
    GroupBits changed = 0;
    const std::int64_t yEnd = std::min(frames.h, (row + 1) * kBlockSize);
    for (std::int64_t y = row * kBlockSize; y < yEnd && changed != all; ++y) {
        GroupBits pending = all & ~changed;
        while (pending != 0) {
            const int runFirst = std::countr_zero(pending);
            const int runLength = std::countr_one(pending >> runFirst);
            const std::int64_t runFirstColumn = first + runFirst;
            const std::int64_t runEndColumn = runFirstColumn + runLength;
            if (frames.rowSpanDiffers(y, runFirstColumn * kBlockRowBytes,
                                      frames.blockEndByte(runEndColumn - 1))) {
                for (std::int64_t column = runFirstColumn; column < runEndColumn; ++column) {
                    if (frames.rowSpanDiffers(y, column * kBlockRowBytes, frames.blockEndByte(column))) {
                        changed |= GroupBits{1} << (column - first);
                    }
                }
            }
            pending &= ~(lowBits(runLength) << runFirst);
        }
    }
    return changed;
}

bool coversFrame(std::span<const std::uint8_t> bytes, std::int64_t w, std::int64_t h) {
    const auto pixels = bytes.size() / kBytesPerPixel;
    return static_cast<std::uint64_t>(w) <= pixels / static_cast<std::uint64_t>(h);
}

bool comparable(std::span<const std::uint8_t> prev, std::span<const std::uint8_t> current,
                std::int64_t w, std::int64_t h) {
    return prev.size() == current.size() && coversFrame(current, w, h);
}

std::vector<Rect> everyBlock(std::int64_t w, std::int64_t h) {
    return bands(w, h, [](std::int64_t, std::int64_t) { return true; });
}

// The comparison itself; candidates(row, first) gives the blocks of a
// 64-block group that may have changed.
template <typename Candidates>
std::vector<Rect> compareBlocks(const FramePair& frames, Candidates&& candidates) {
    const std::int64_t w = frames.w, h = frames.h;
    const std::int64_t columns = blockCount(w);
    std::vector<Rect> rects;
    for (std::int64_t row = 0; row < blockCount(h); ++row) {
        BlockRowRuns runs(w, h, row, rects);
        for (std::int64_t first = 0; first < columns; first += kGroupBlocks) {
            const std::int64_t count = std::min(kGroupBlocks, columns - first);
            const GroupBits changed = changedBlocks(frames, row, first, count, candidates(row, first));
            if (changed == 0 && !runs.open()) continue;
            for (std::int64_t i = 0; i < count; ++i) {
                runs.block(first + i, ((changed >> i) & 1) != 0);
            }
        }
        runs.finish();
    }
    return rects;
}

GroupBits everyBlockOfGroup(std::int64_t, std::int64_t) { return ~GroupBits{0}; }

}  // namespace

std::vector<Rect> changedRects(std::span<const std::uint8_t> prev,
                               std::span<const std::uint8_t> current, std::int64_t w,
                               std::int64_t h, bool full) {
    if (w <= 0 || h <= 0) return {};
    if (full || !comparable(prev, current, w, h)) return everyBlock(w, h);
    return compareBlocks(FramePair{prev.data(), current.data(), w, h}, everyBlockOfGroup);
}

std::vector<Rect> changedRects(std::span<const std::uint8_t> prev,
                               std::span<const std::uint8_t> current, std::int64_t w,
                               std::int64_t h, const BlockMask& within) {
    if (w <= 0 || h <= 0) return {};
    if (!comparable(prev, current, w, h)) return everyBlock(w, h);
    const FramePair frames{prev.data(), current.data(), w, h};
    if (!within.fits(w, h)) return compareBlocks(frames, everyBlockOfGroup);
    return compareBlocks(frames, [&](std::int64_t row, std::int64_t first) { return within.group(row, first); });
}

}  // namespace zintra::media
