#pragma once
// Deterministic BGRA screen contents for the benchmarks.

#include <cstdint>
#include <vector>

namespace zintra::media::bench {

enum class FrameKind { desktop, noisy };

// desktop: a gradient wallpaper, a task bar, windows with title bars and
// lines of text-like glyphs, icons. noisy: every byte random.
std::vector<std::uint8_t> syntheticFrame(FrameKind kind, int width, int height);

// A full-screen text editor: a title bar, then lines of text-like glyphs
// (18 pixels a line) of a long document from line `firstLine` on, and a
// status bar. The same line looks the same at any scroll position.
inline constexpr int kEditorLineHeight = 18;
inline constexpr int kEditorTop = 40;
inline constexpr int kEditorBottomBar = 30;
std::vector<std::uint8_t> editorFrame(int width, int height, int firstLine);

// Draws a dark 7x12 glyph (strokes, `seed` picks them) at (x, y) of a
// width-pixel-wide BGRX frame.
void drawGlyph(std::vector<std::uint8_t>& frame, int width, int x, int y, unsigned seed);

}  // namespace zintra::media::bench
