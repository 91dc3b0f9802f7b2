/*
 * Paints the simulated desktop's pictures. fillRect clips every rectangle to the image, so the
 * painters may place shapes partly or wholly outside it. paintDesktop draws background, taskbar
 * and up to three windows whose size, place and text come from a seeded Lcg, so one seed and size
 * always give the same picture; paintClock redraws only its box with scaled 3x5 digits.
 */
#include "platform/posix/sim_picture.hpp"

#include <algorithm>
#include <array>

namespace zintra::platform::sim {
namespace {

constexpr Colour kBackground = 0x2D6A9F;
constexpr Colour kTaskbar = 0x202428;
constexpr Colour kStartButton = 0x3C8DDE;
constexpr Colour kTaskIcon = 0x5A6470;
constexpr Colour kClockText = 0xF0F0F0;
constexpr Colour kFrame = 0x707070;
constexpr Colour kTitleBar = 0xDDE8F5;
constexpr Colour kTitleText = 0x1E1E1E;
constexpr Colour kBody = 0xFFFFFF;
constexpr Colour kBodyText = 0x303030;

constexpr std::int64_t kTaskbarHeight = 40;
constexpr std::int64_t kTitleHeight = 30;
constexpr std::int64_t kLineHeight = 20;
constexpr std::int64_t kCellWidth = 7;

// Clock digits: 3x5 cells, scaled.
constexpr int kClockScale = 3;
constexpr std::int64_t kClockAdvance = 4 * kClockScale;
constexpr std::int64_t kClockChars = 8;  // HH:MM:SS
constexpr std::int64_t kClockWidth = kClockChars * kClockAdvance;
constexpr std::int64_t kClockHeight = 5 * kClockScale;
constexpr std::int64_t kClockMargin = 14;

// Rows of three bits, top row first; index 10 is the colon.
constexpr std::array<std::array<std::uint8_t, 5>, 11> kDigits = {{
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1}, {7, 4, 7, 1, 7},
    {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}, {0, 2, 0, 2, 0},
}};

// A small deterministic generator for the layout.
class Lcg {
public:
    explicit Lcg(std::uint32_t seed) : s_(seed * 2654435761u + 1) {}
    std::uint32_t next() {
        s_ = s_ * 1664525u + 1013904223u;
        return s_ >> 8;
    }
    // Inclusive range; hi <= lo gives lo. Example: between(2, 9) is 2 + next() % 8.
    std::int64_t between(std::int64_t lo, std::int64_t hi) {  // lo..hi inclusive
        return hi <= lo ? lo : lo + static_cast<std::int64_t>(next() % static_cast<std::uint32_t>(hi - lo + 1));
    }

private:
    std::uint32_t s_;
};

// A glyph: 5 columns by 7 rows of bits, drawn from the generator.
void paintGlyph(Image& img, std::int64_t x, std::int64_t y, Lcg& rng, Colour c) {
    // One 24-bit word per glyph; the bit index wraps at 24, so the 35 cells reuse bits.
    const std::uint32_t bits = rng.next();
    for (int r = 0; r < 7; ++r) {
        for (int col = 0; col < 5; ++col) {
            // Rows 0 and 6 are thinner, like serifs and descenders.
            const bool on = ((bits >> ((r * 5 + col) % 24)) & 1) != 0 && (r % 6 != 0 || col % 2 == 0);
            if (on) img.fillRect(x + col, y + r, 1, 1, c);
        }
    }
}

// Rows of words inside a rectangle.
void paintText(Image& img, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, Lcg& rng, Colour c) {
    // Only whole lines that fit in h are written. Each line stops up to w/3 short of the right
    // edge, and a word of 2 to 9 glyphs that would pass that point ends the line; words are one
    // empty cell apart.
    for (std::int64_t line = y; line + kLineHeight <= y + h; line += kLineHeight) {
        const std::int64_t end = x + w - rng.between(0, w / 3);
        std::int64_t pos = x;
        while (true) {
            const std::int64_t letters = rng.between(2, 9);
            if (pos + letters * kCellWidth > end) break;
            for (std::int64_t i = 0; i < letters; ++i) paintGlyph(img, pos + i * kCellWidth, line + 6, rng, c);
            pos += (letters + 1) * kCellWidth;
        }
    }
}

void paintWindow(Image& img, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, Lcg& rng) {
    img.fillRect(x, y, w, h, kFrame);
    // The title bar and body are inset by one pixel, leaving a one-pixel frame on the left, top,
    // right and bottom.
    img.fillRect(x + 1, y + 1, w - 2, kTitleHeight - 1, kTitleBar);
    img.fillRect(x + 1, y + kTitleHeight, w - 2, h - kTitleHeight - 1, kBody);
    paintText(img, x + 10, y + 4, std::min<std::int64_t>(w / 3, 240), kLineHeight, rng, kTitleText);
    // Three boxes at x + w - 34, - 68 and - 102.
    for (int b = 1; b <= 3; ++b) img.fillRect(x + w - b * 34, y + 9, 12, 12, kFrame);
    paintText(img, x + 12, y + kTitleHeight + 8, w - 24, h - kTitleHeight - 16, rng, kBodyText);
}

}  // namespace

void Image::fillRect(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, Colour c) {
    const std::int64_t x0 = std::max<std::int64_t>(x, 0), x1 = std::min(x + w, w_);
    const std::int64_t y0 = std::max<std::int64_t>(y, 0), y1 = std::min(y + h, h_);
    for (std::int64_t r = y0; r < y1; ++r) {
        // std::max(x0, x1) makes the span empty when the rectangle lies wholly left or right of
        // the image; rows above or below are skipped by the loop bounds.
        std::fill(px_.begin() + r * w_ + x0, px_.begin() + r * w_ + std::max(x0, x1), c);
    }
}

void paintDesktop(Image& img, std::uint32_t seed) {
    const std::int64_t w = img.width(), h = img.height();
    img.fillRect(0, 0, w, h, kBackground);
    const std::int64_t top = h - kTaskbarHeight;
    img.fillRect(0, top, w, kTaskbarHeight, kTaskbar);
    img.fillRect(8, top + 6, 28, 28, kStartButton);
    for (int i = 0; i < 5; ++i) img.fillRect(52 + i * 40, top + 8, 24, 24, kTaskIcon);

    Lcg rng(seed);
    const std::int64_t windows = 3;
    for (std::int64_t i = 0; i < windows; ++i) {
        // Sizes are 30% to 55% of the area above the taskbar: on 1920x1080, top is 1040, widths
        // 576..1056 and heights 312..572.
        const std::int64_t ww = rng.between(w * 3 / 10, w * 11 / 20);
        const std::int64_t wh = rng.between(top * 3 / 10, top * 11 / 20);
        const std::int64_t wx = rng.between(0, w - ww);
        const std::int64_t wy = rng.between(0, top - wh);
        // A window too small for its title bar and body draws nothing and takes no further numbers
        // from the generator.
        if (ww > 80 && wh > kTitleHeight * 2) paintWindow(img, wx, wy, ww, wh, rng);
    }
}

void paintClock(Image& img, std::int64_t seconds) {
    // The clock box is 96 by 15 pixels, centred vertically in the taskbar: on 1920x1080 it starts
    // at (1810, 1052). An image too small for it gets no clock.
    const std::int64_t x = img.width() - kClockMargin - kClockWidth;
    const std::int64_t y = img.height() - kTaskbarHeight + (kTaskbarHeight - kClockHeight) / 2;
    if (x < 0 || y < 0) return;
    img.fillRect(x, y, kClockWidth, kClockHeight, kTaskbar);
    // Wraps any second count, negative too, into a time of day: -1 becomes 86399, shown as
    // 23:59:59.
    const std::int64_t t = ((seconds % 86400) + 86400) % 86400;
    const std::int64_t parts[3] = {t / 3600, t / 60 % 60, t % 60};
    std::array<int, kClockChars> chars{};
    // chars holds digits at 0-1, 3-4 and 6-7, with colons at 2 and 5.
    for (int i = 0; i < 3; ++i) {
        chars[static_cast<std::size_t>(i * 3)] = static_cast<int>(parts[i] / 10);
        chars[static_cast<std::size_t>(i * 3 + 1)] = static_cast<int>(parts[i] % 10);
        if (i < 2) chars[static_cast<std::size_t>(i * 3 + 2)] = 10;
    }
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const auto& glyph = kDigits[static_cast<std::size_t>(chars[i])];
        for (int r = 0; r < 5; ++r) {
            for (int col = 0; col < 3; ++col) {
                // Bit 2 of a row is the leftmost column; each glyph advances 12 pixels, three
                // 3-pixel columns and one blank.
                if ((glyph[static_cast<std::size_t>(r)] >> (2 - col) & 1) == 0) continue;
                img.fillRect(x + static_cast<std::int64_t>(i) * kClockAdvance + col * kClockScale,
                             y + r * kClockScale, kClockScale, kClockScale, kClockText);
            }
        }
    }
}

}  // namespace zintra::platform::sim
