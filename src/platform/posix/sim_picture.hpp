#pragma once
// The pictures of the simulated desktop: one image per monitor, painted once
// when the layout or the look changes; only the clock is repainted later.

#include <cstdint>
#include <span>
#include <vector>

#include "platform/posix/sim_command.hpp"

namespace zintra::platform::sim {

// A BGRX image, rows top to bottom without padding, one word per pixel.
class Image {
public:
    Image() = default;
    Image(std::int64_t w, std::int64_t h) : w_(w), h_(h), px_(static_cast<std::size_t>(w * h)) {}
    std::int64_t width() const { return w_; }
    std::int64_t height() const { return h_; }
    std::span<Colour> row(std::int64_t y) { return {px_.data() + y * w_, static_cast<std::size_t>(w_)}; }
    std::span<const Colour> row(std::int64_t y) const {
        return {px_.data() + y * w_, static_cast<std::size_t>(w_)};
    }
    Colour& at(std::int64_t x, std::int64_t y) { return px_[static_cast<std::size_t>(y * w_ + x)]; }
    // Fills the part of the rectangle that lies inside the image.
    void fillRect(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, Colour c);

private:
    std::int64_t w_ = 0;
    std::int64_t h_ = 0;
    std::vector<Colour> px_;
};

// A desktop: flat background, a taskbar along the bottom edge and a few
// windows with rows of text-like glyphs. `seed` varies the window layout.
void paintDesktop(Image& img, std::uint32_t seed);

// The clock in the taskbar's right-hand corner, showing the time of day of
// `seconds` as HH:MM:SS. Touches only the clock's box.
void paintClock(Image& img, std::int64_t seconds);

}  // namespace zintra::platform::sim
