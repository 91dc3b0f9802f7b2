#pragma once
// Deterministic BGRA screen contents for the benchmarks.

#include <cstdint>
#include <vector>

namespace zintra::media::bench {

enum class FrameKind { desktop, noisy };

// desktop: a gradient wallpaper, a task bar, windows with title bars and
// lines of text-like glyphs, icons. noisy: every byte random.
std::vector<std::uint8_t> syntheticFrame(FrameKind kind, int width, int height);

}  // namespace zintra::media::bench
