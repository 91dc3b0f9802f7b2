#pragma once
// Small BGRA frames for tests: 4 bytes per pixel (blue, green, red, unused),
// top row first.

#include <cstdint>
#include <random>
#include <vector>

namespace zintra::media::testing {

struct Bgrx {
    std::uint8_t b, g, r, x;
};

struct TestFrame {
    int width;
    int height;
    std::vector<std::uint8_t> bytes;

    TestFrame(int w, int h, Bgrx fill = {0, 0, 0, 0})
        : width(w), height(h), bytes(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4) {
        fillRect(0, 0, w, h, fill);
    }
    std::size_t offset(int x, int y) const {
        return (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
    }
    std::uint8_t* pixel(int x, int y) { return bytes.data() + offset(x, y); }
    const std::uint8_t* pixel(int x, int y) const { return bytes.data() + offset(x, y); }
    void set(int x, int y, Bgrx c) {
        std::uint8_t* p = pixel(x, y);
        p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = c.x;
    }
    void fillRect(int x0, int y0, int w, int h, Bgrx c) {
        for (int y = y0; y < y0 + h; ++y) {
            for (int x = x0; x < x0 + w; ++x) set(x, y, c);
        }
    }
    void randomize(std::uint32_t seed) {
        std::mt19937 rng(seed);
        for (auto& byte : bytes) byte = static_cast<std::uint8_t>(rng());
    }
};

}  // namespace zintra::media::testing
