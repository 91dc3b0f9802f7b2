/*
 * Builds repeatable 4-byte-per-pixel screen images by drawing into a Canvas whose buffer starts
 * all 0xFF and which drops any pixel outside its bounds, then moving that buffer out. Each
 * generator seeds its own std::mt19937 with a fixed value, so identical arguments give identical
 * bytes. editorFrame reseeds for every document line, so a line's glyphs do not depend on where it
 * sits on screen. drawGlyph repeats glyph()'s stroke draws directly on a caller's frame. Drawing
 * writes only the first three bytes of a pixel, leaving the fourth at 0xFF.
 */
#include "synthetic_frames.hpp"

#include <algorithm>
#include <random>

namespace zintra::media::bench {
namespace {

// The fields follow the byte order in which put stores a pixel.
struct Colour {
    std::uint8_t b, g, r;
};

class Canvas {
public:
    Canvas(int width, int height)
        : width_(width), height_(height),
          bytes_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0xFF) {}

    // Silently dropping out-of-range points lets callers draw partly off-canvas, such as window's
    // border at x - 1.
    void put(int x, int y, Colour c) {
        if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
        std::uint8_t* p = bytes_.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)) * 4;
        p[0] = c.b, p[1] = c.g, p[2] = c.r;
    }
    void fill(int x0, int y0, int w, int h, Colour c) {
        for (int y = y0; y < y0 + h; ++y) {
            for (int x = x0; x < x0 + w; ++x) put(x, y, c);
        }
    }
    int width() const { return width_; }
    int height() const { return height_; }
    // Moves the buffer out, so the canvas is empty afterwards.
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    int width_;
    int height_;
    std::vector<std::uint8_t> bytes_;
};

// Blue runs from 120 at the top to 219 on the last row of a 1080-row frame. Green runs from 60 at
// the left to under 120, and red stays at 30.
void wallpaper(Canvas& canvas) {
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x) {
            canvas.put(x, y, {static_cast<std::uint8_t>(120 + y * 100 / canvas.height()),
                              static_cast<std::uint8_t>(60 + x * 60 / canvas.width()), 30});
        }
    }
}

// Lines of "words": glyphs of 7x12 cells with random strokes, dark on light.
void text(Canvas& canvas, std::mt19937& rng, int x0, int y0, int w, int h, Colour ink) {
    // A line is drawn every 18 pixels while 16 pixels still fit in h, and it ends at a random
    // point between w/2 and w past x0. Words have 2 to 9 letters of 8 pixels each. Strokes are
    // clamped to x+6 and line+13, so overlong ones pile on the edge pixel.
    for (int line = y0; line + 16 <= y0 + h; line += 18) {
        int x = x0;
        const int lineEnd = x0 + static_cast<int>(rng() % static_cast<unsigned>(w / 2)) + w / 2;
        while (x + 8 < lineEnd) {
            const int letters = 2 + static_cast<int>(rng() % 8);
            for (int i = 0; i < letters && x + 8 < lineEnd; ++i, x += 8) {
                for (int stroke = 0; stroke < 4; ++stroke) {
                    const bool vertical = rng() % 2 != 0;
                    const int sx = x + static_cast<int>(rng() % 6), sy = line + 2 + static_cast<int>(rng() % 10);
                    const int length = 3 + static_cast<int>(rng() % 7);
                    for (int k = 0; k < length; ++k) {
                        canvas.put(vertical ? sx : std::min(sx + k, x + 6), vertical ? std::min(sy + k, line + 13) : sy, ink);
                    }
                }
            }
            x += 8;  // space
        }
    }
}

// Later fills paint over earlier ones, so the 24-pixel tool bar covers the top of the body. The
// border is one pixel wider than the window on each side.
void window(Canvas& canvas, std::mt19937& rng, int x, int y, int w, int h) {
    canvas.fill(x - 1, y - 1, w + 2, h + 2, {90, 90, 90});
    canvas.fill(x, y, w, 30, {180, 120, 40});
    text(canvas, rng, x + 10, y + 8, 200, 18, {255, 255, 255});
    canvas.fill(x, y + 30, w, h - 30, {250, 250, 250});
    canvas.fill(x, y + 30, w, 24, {235, 235, 235});  // tool bar
    text(canvas, rng, x + 12, y + 64, w - 24, h - 80, {30, 30, 30});
}

// One generator feeds every call in turn, so the order of drawing fixes the picture. Later windows
// cover earlier ones.
std::vector<std::uint8_t> desktop(int width, int height) {
    std::mt19937 rng(2024);
    Canvas canvas(width, height);
    wallpaper(canvas);
    for (int i = 0; i < 6; ++i) {  // icons on the left
        canvas.fill(20, 20 + i * 90, 48, 48, {static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng())});
        text(canvas, rng, 10, 72 + i * 90, 70, 16, {255, 255, 255});
    }
    window(canvas, rng, width / 10, height / 12, width / 2, height * 2 / 3);
    window(canvas, rng, width * 4 / 10, height / 4, width / 2, height / 2);
    window(canvas, rng, width * 3 / 4, height / 20, width / 5, height / 3);
    canvas.fill(0, height - 40, width, 40, {40, 32, 32});  // task bar
    text(canvas, rng, width - 120, height - 30, 100, 18, {220, 220, 220});
    return canvas.take();
}

// Every byte is random, fourth bytes included, and is truncated from a 32-bit draw.
std::vector<std::uint8_t> noisy(int width, int height) {
    std::mt19937 rng(99);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    return bytes;
}

// Unlike text(), points beyond the 7x12 cell are dropped rather than clamped. Each glyph consumes
// 12 draws from rng.
void glyph(Canvas& canvas, std::mt19937& rng, int x, int line, Colour ink) {
    for (int stroke = 0; stroke < 4; ++stroke) {
        const bool vertical = rng() % 2 != 0;
        const int sx = x + static_cast<int>(rng() % 6), sy = line + 2 + static_cast<int>(rng() % 10);
        const int length = 3 + static_cast<int>(rng() % 7);
        for (int k = 0; k < length; ++k) {
            const int px = vertical ? sx : sx + k, py = vertical ? sy + k : sy;
            if (px < x + 7 && py < line + 14) canvas.put(px, py, ink);
        }
    }
}

}  // namespace

// Lines are drawn while a whole 18-pixel line fits above the status bar. At height 1080 the text
// ends at 1050, which gives 56 lines. Seeding with line * 7919 + 1 makes a line's content depend
// only on its document number.
std::vector<std::uint8_t> editorFrame(int width, int height, int firstLine) {
    Canvas canvas(width, height);
    canvas.fill(0, 0, width, kEditorTop, {70, 60, 50});
    const int textBottom = height - kEditorBottomBar;
    for (int i = 0; kEditorTop + (i + 1) * kEditorLineHeight <= textBottom; ++i) {
        const int line = firstLine + i;
        std::mt19937 rng(static_cast<unsigned>(line) * 7919u + 1u);
        const int y = kEditorTop + i * kEditorLineHeight;
        // Each line ends between 60 and width - 61. One position in seven is left blank, and that
        // test draws from rng too.
        const int end = 60 + static_cast<int>(rng() % static_cast<unsigned>(width - 120));
        for (int x = 60; x + 8 < end; x += 8) {
            if (rng() % 7 == 0) continue;  // a space
            glyph(canvas, rng, x, y, {30, 30, 30});
        }
    }
    // The status bar is drawn last, over anything above it.
    canvas.fill(0, textBottom, width, kEditorBottomBar, {220, 220, 220});
    return canvas.take();
}

// The frame's height is derived from its size. Points outside the cell or the frame are skipped,
// and only the first three bytes of each pixel change.
void drawGlyph(std::vector<std::uint8_t>& frame, int width, int x, int y, unsigned seed) {
    const int height = static_cast<int>(frame.size() / 4 / static_cast<std::size_t>(width));
    std::mt19937 rng(seed);
    // Strokes straight into the frame, as glyph() draws them.
    for (int stroke = 0; stroke < 4; ++stroke) {
        const bool vertical = rng() % 2 != 0;
        const int sx = x + static_cast<int>(rng() % 6), sy = y + 2 + static_cast<int>(rng() % 10);
        const int length = 3 + static_cast<int>(rng() % 7);
        for (int k = 0; k < length; ++k) {
            const int px = vertical ? sx : sx + k, py = vertical ? sy + k : sy;
            if (px >= x + 7 || py >= y + 14 || px >= width || py >= height) continue;
            std::uint8_t* p = frame.data() + (static_cast<std::size_t>(py) * static_cast<std::size_t>(width) + static_cast<std::size_t>(px)) * 4;
            p[0] = 30, p[1] = 30, p[2] = 30;
        }
    }
}

std::vector<std::uint8_t> syntheticFrame(FrameKind kind, int width, int height) {
    // Any kind other than desktop yields the noisy frame.
    return kind == FrameKind::desktop ? desktop(width, height) : noisy(width, height);
}

}  // namespace zintra::media::bench
