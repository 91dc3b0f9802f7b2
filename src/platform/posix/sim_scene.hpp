#pragma once
// Scene: what the simulated monitors show. Holds one cached picture per
// monitor and composes any rectangle of the virtual screen from them; areas
// outside every monitor are black. Not thread-safe: SimDesktop locks it.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "host/monitor.hpp"
#include "platform/posix/sim_command.hpp"
#include "platform/posix/sim_picture.hpp"

namespace zintra::platform::sim {

struct Area {
    std::int64_t x = 0, y = 0, w = 0, h = 0;
};

class Scene {
public:
    // One 1920x1080 primary monitor at (0, 0) showing the desktop.
    Scene();

    const std::vector<host::Monitor>& monitors() const { return monitors_; }
    void setMonitors(std::vector<host::Monitor> monitors);
    void setBusy(bool busy) { busy_ = busy; }
    bool busy() const { return busy_; }
    // The desktop picture shows a clock; a flat fill does not.
    bool showsClock() const { return !flat_; }
    // Every monitor one colour (no windows, no clock) until showDesktop().
    void fill(Colour c);
    void showDesktop();
    // Ignored outside every monitor. Kept until the pictures are repainted
    // (a new layout, fill or showDesktop).
    void setPixel(std::int64_t x, std::int64_t y, Colour c);

    // Writes the area's picture into dst (area.w * area.h pixels, top row
    // first). `second` is the clock's time; `frame` counts the grabs of one
    // capturer: in busy mode consecutive frames differ in every pixel.
    void compose(const Area& area, std::int64_t second, std::uint64_t frame, std::span<Colour> dst);

private:
    void repaint();
    std::size_t clockScreen() const;

    struct Screen {
        host::Monitor monitor;
        Image picture;
    };
    std::vector<host::Monitor> monitors_;
    std::vector<Screen> screens_;
    std::optional<Colour> flat_;
    bool busy_ = false;
    std::optional<std::int64_t> clockShown_;
};

}  // namespace zintra::platform::sim
