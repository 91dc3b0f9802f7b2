/*
 * Builds screen-like BGRX test pictures that depend only on their arguments: text pages of glyph
 * cells on white, UI pictures of flat panels with gradient title bars and text, and smooth
 * photo-like images with grain. Each generator seeds its own std::mt19937. textPage and uiPicture
 * both draw through drawGlyph, passing it a fresh seed taken from their own generator, so every
 * glyph is fixed by that draw and its cell position.
 */
#pragma once
// Screen-like test pictures (BGRX, see frame_builder.hpp): dark text-like
// glyphs with anti-aliased edges on white, a UI of flat panels and gradient
// title bars, and a photograph-like smooth image with grain.

#include "frame_builder.hpp"

#include <algorithm>
#include <cmath>
#include <random>

namespace zintra::media::testing {

// A glyph-ish shape of strokes in a cell of 8 x 14 pixels at (x, y): ink,
// and two grey levels on its edges.
inline void drawGlyph(TestFrame& f, int x, int y, std::uint32_t seed) {
    std::mt19937 rng(seed);
    const Bgrx ink{30, 30, 30, 0}, edge1{120, 120, 120, 0}, edge2{200, 200, 200, 0};
    for (int s = 0; s < 3; ++s) {
        const bool vertical = rng() % 2 == 0;
        const int sx = x + 1 + static_cast<int>(rng() % 5), sy = y + 2 + static_cast<int>(rng() % 8);
        const int len = 3 + static_cast<int>(rng() % 6);
        for (int i = 0; i < len; ++i) {
            const int px = vertical ? sx : sx + i, py = vertical ? sy + i : sy;
            // Strokes are clipped to the 8 x 14 cell and to the frame. The edge pixel at px + 1 is
            // only kept inside the frame, so it can land one column into the next cell.
            if (px >= x + 8 || py >= y + 14 || px >= f.width || py >= f.height) continue;
            f.set(px, py, ink);
            if (px + 1 < f.width) f.set(px + 1, py, rng() % 2 ? edge1 : edge2);
        }
    }
}

inline TestFrame textPage(int w, int h, std::uint32_t seed, int lineHeight = 16) {
    TestFrame f(w, h, {255, 255, 255, 0});
    std::mt19937 rng(seed);
    // Text rows start at y 4 and stop once a 14-pixel cell no longer fits; for h 48 and lineHeight
    // 16 that gives rows at 4 and 20 only.
    for (int y = 4; y + 14 <= h; y += lineHeight) {
        // Each row ends between w / 2 and w - 1, for ragged right ends; w must be at least 2 or
        // the modulo divides by zero.
        const int lineEnd = w / 2 + static_cast<int>(rng() % static_cast<unsigned>(w / 2));
        for (int x = 4; x + 8 <= lineEnd; x += 8) {
            // About five cells in six get a glyph; the rest stay blank like spaces.
            if (rng() % 6 != 0) drawGlyph(f, x, y, static_cast<std::uint32_t>(rng()));
        }
    }
    return f;
}

inline TestFrame uiPicture(int w, int h, std::uint32_t seed) {
    TestFrame f(w, h, {236, 236, 236, 0});
    std::mt19937 rng(seed);
    for (int i = 0; i < 4; ++i) {
        // Panel origins fall in the upper-left quarter and sizes range from a third to under two
        // thirds; the fill is clipped to the picture.
        const int wx = static_cast<int>(rng() % static_cast<unsigned>(w / 2));
        const int wy = static_cast<int>(rng() % static_cast<unsigned>(h / 2));
        const int ww = w / 3 + static_cast<int>(rng() % static_cast<unsigned>(w / 3));
        const int wh = h / 3 + static_cast<int>(rng() % static_cast<unsigned>(h / 3));
        f.fillRect(wx, wy, std::min(ww, w - wx), std::min(wh, h - wy), {250, 250, 250, 0});
        for (int y = wy; y < std::min(wy + 24, h); ++y) {
            for (int x = wx; x < std::min(wx + ww, w); ++x) {
                // t runs from 90 up to just under 210 across the bar, giving the horizontal
                // gradient.
                const auto t = static_cast<std::uint8_t>(90 + (x - wx) * 120 / std::max(1, ww));
                f.set(x, y, {static_cast<std::uint8_t>(t / 2 + 100), static_cast<std::uint8_t>(t), 40, 0});
            }
        }
        for (int y = wy + 30; y + 14 < std::min(wy + wh, h); y += 18) {
            for (int x = wx + 6; x + 8 < std::min(wx + ww, w) - 6; x += 8) {
                if (rng() % 5 != 0) drawGlyph(f, x, y, static_cast<std::uint32_t>(rng()));
            }
        }
    }
    return f;
}

inline TestFrame photoPicture(int w, int h, std::uint32_t seed) {
    TestFrame f(w, h);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double v = 128 + 60 * std::sin(x * 0.05 + y * 0.02) + 40 * std::cos(y * 0.07 - x * 0.01);
            auto c = [&](double shift) {
                // Adds noise of -4 to 4 and clamps to 0..255. Each call draws from rng, and a
                // braced list evaluates left to right, so the channels are reproducible.
                return static_cast<std::uint8_t>(std::clamp(v * shift + static_cast<int>(rng() % 9) - 4, 0.0, 255.0));
            };
            f.set(x, y, {c(0.8), c(1.0), c(0.9), static_cast<std::uint8_t>(rng())});
        }
    }
    return f;
}

}  // namespace zintra::media::testing
