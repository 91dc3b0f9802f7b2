/*
 * Holds the monitor list, an optional flat colour, the busy flag and one pre-painted image per
 * monitor. Every layout or look change repaints all images and forgets the clock; compose then
 * copies the requested virtual-screen area out of them, drawing the clock into the primary (else
 * first) screen only when the second changed, and while busy scrolls and tints each frame.
 */
#include "platform/posix/sim_scene.hpp"

#include <algorithm>
#include <cstring>

namespace zintra::platform::sim {
namespace {

// Busy frames scroll the picture up by this many rows per frame.
constexpr std::int64_t kBusyScroll = 4;

}  // namespace

Scene::Scene() { setMonitors({host::Monitor{0, 0, 1920, 1080, true, false}}); }

void Scene::setMonitors(std::vector<host::Monitor> monitors) {
    monitors_ = std::move(monitors);
    repaint();
}

void Scene::fill(Colour c) {
    flat_ = c;
    repaint();
}

void Scene::showDesktop() {
    flat_.reset();
    repaint();
}

void Scene::repaint() {
    screens_.clear();
    screens_.reserve(monitors_.size());
    for (std::size_t i = 0; i < monitors_.size(); ++i) {
        const auto& m = monitors_[i];
        Screen s{m, Image(m.W, m.H)};
        if (flat_) {
            s.picture.fillRect(0, 0, m.W, m.H, *flat_);
        } else {
            // Screen i is seeded with i, so monitors differ from one another and the same layout
            // repaints the same way.
            paintDesktop(s.picture, static_cast<std::uint32_t>(i));
        }
        screens_.push_back(std::move(s));
    }
    // The fresh images have no clock, so the next compose must paint it.
    clockShown_.reset();
}

std::size_t Scene::clockScreen() const {
    for (std::size_t i = 0; i < screens_.size(); ++i) {
        if (screens_[i].monitor.Primary) return i;
    }
    return 0;
}

// The first screen holding the point wins; a point outside every monitor is ignored. The change
// lives in the image until the next repaint.
void Scene::setPixel(std::int64_t x, std::int64_t y, Colour c) {
    for (auto& s : screens_) {
        const auto& m = s.monitor;
        if (x >= m.X && x < m.X + m.W && y >= m.Y && y < m.Y + m.H) {
            s.picture.at(x - m.X, y - m.Y) = c;
            return;
        }
    }
}

void Scene::compose(const Area& area, std::int64_t second, std::uint64_t frame, std::span<Colour> dst) {
    if (!flat_ && !screens_.empty() && clockShown_ != second) {
        paintClock(screens_[clockScreen()].picture, second);
        clockShown_ = second;
    }
    // Black where no monitor is; a capture of one whole monitor skips this.
    bool covered = false;
    for (const auto& s : screens_) {
        const auto& m = s.monitor;
        covered = covered || (m.X <= area.x && m.Y <= area.y && m.X + m.W >= area.x + area.w &&
                              m.Y + m.H >= area.y + area.h);
    }
    if (!covered) std::fill(dst.begin(), dst.end(), Colour{0});

    // While busy, the tint is frame % 255 + 1 copied into the three colour bytes, never 0: frame 0
    // gives 0x010101.
    const Colour tint = busy_ ? static_cast<Colour>(frame % 255 + 1) * 0x010101u : 0;
    for (const auto& s : screens_) {
        const auto& m = s.monitor;
        const std::int64_t x0 = std::max(area.x, m.X), x1 = std::min(area.x + area.w, m.X + m.W);
        const std::int64_t y0 = std::max(area.y, m.Y), y1 = std::min(area.y + area.h, m.Y + m.H);
        if (x0 >= x1 || y0 >= y1) continue;
        const auto n = static_cast<std::size_t>(x1 - x0);
        // Example: height 1080 and frame 300 give 1200 % 1080 = 120 rows, and source rows wrap
        // from the bottom back to the top.
        const std::int64_t scroll =
            busy_ ? static_cast<std::int64_t>(frame % static_cast<std::uint64_t>(m.H)) * kBusyScroll % m.H : 0;
        for (std::int64_t y = y0; y < y1; ++y) {
            const std::int64_t srcRow = (y - m.Y + scroll) % m.H;
            const Colour* src = s.picture.row(srcRow).data() + (x0 - m.X);
            Colour* out = dst.data() + (y - area.y) * area.w + (x0 - area.x);
            if (tint == 0) {
                std::memcpy(out, src, n * sizeof(Colour));
            } else {
                for (std::size_t i = 0; i < n; ++i) out[i] = src[i] ^ tint;
            }
        }
    }
}

}  // namespace zintra::platform::sim
