/*
 * Implements the simulated desktop: apply changes a Scene under mu_ and bumps a version, and each
 * SimCapturer draws its area from that Scene through compose. A capturer keeps the PictureState of
 * its last grab; mayHaveChanged and waitForChange compare it with the current state, and changed_
 * wakes waiters on each command and on wakeWaiters. Injected input and typed text become lines on
 * the terminal output. Before a capturer's first grab, its change checks answer true at once.
 */
#include "platform/posix/sim_desktop.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/posix/openh264_encoder.hpp"
#include "platform/posix/sim_input_lines.hpp"

namespace zintra::platform {
namespace {

class SimCapturer final : public host::Capturer {
public:
    // One Colour word per pixel of the area; newCapturer has already rejected empty and oversized
    // areas, so the product is positive and bounded.
    SimCapturer(SimDesktop& desktop, const host::Rectangle64& area)
        : desktop_(desktop), area_(area), pixels_(static_cast<std::size_t>(area.w * area.h)) {}

    host::Rectangle64 area() const override { return area_; }

    Result<void> grab() override {
        drawnFrom_ = desktop_.compose({area_.x, area_.y, area_.w, area_.h}, frame_++, pixels_);
        return {};
    }

    bool mayHaveChanged() override {
        // With no grab yet, or while the last picture was busy, there is no stable state to
        // compare with. Otherwise a command bumps the version and a shown clock's new second
        // changes the second, so either one makes the states differ.
        if (!drawnFrom_ || drawnFrom_->animated) return true;
        return desktop_.pictureState() != *drawnFrom_;
    }

    std::span<const std::uint8_t> bits() const override {
        return {reinterpret_cast<const std::uint8_t*>(pixels_.data()), pixels_.size() * sizeof(sim::Colour)};
    }

    bool waitForChange(std::chrono::steady_clock::time_point deadline, std::stop_token stop) override {
        if (!drawnFrom_) return true;
        return desktop_.waitForChange(*drawnFrom_, woken_, deadline, stop);
    }

    void waitForWake(std::chrono::steady_clock::time_point deadline, std::stop_token stop) override {
        desktop_.waitForWake(woken_, deadline, stop);
    }

    // The flag is set before the notify so that a waiter's predicate, which reads it, sees it once
    // woken.
    void wake() override {
        woken_.store(true);
        desktop_.wakeWaiters();
    }

    bool signalsChanges() const override { return true; }

private:
    std::atomic<bool> woken_{false};
    SimDesktop& desktop_;
    const host::Rectangle64 area_;
    std::uint64_t frame_ = 0;
    std::vector<sim::Colour> pixels_;
    std::optional<SimDesktop::PictureState> drawnFrom_;
};

}  // namespace

// start_ and startSecond_ pair one moment of the host clock with the wall clock's seconds since
// the epoch, so secondNow advances from that time of day at the host clock's pace.
SimDesktop::SimDesktop(TerminalOutput& out, const host::Clock& clock)
    : out_(out),
      clock_(clock),
      start_(clock.now()),
      startSecond_(std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count()) {}

std::vector<host::Monitor> SimDesktop::enumerateMonitors() {
    std::lock_guard lock(mu_);
    return scene_.monitors();
}

host::Rectangle64 SimDesktop::virtualScreen() {
    std::lock_guard lock(mu_);
    return virtualScreenLocked();
}

host::Rectangle64 SimDesktop::primaryScreen() {
    std::lock_guard lock(mu_);
    return primaryScreenLocked();
}

// Caller holds mu_. Example: monitors {0,0,1920,1080} and {1920,-200,1280,1024} give x0 0, y0
// -200, x1 3200, y1 1080, so {0,-200,3200,1280}.
host::Rectangle64 SimDesktop::virtualScreenLocked() const {
    const auto& ms = scene_.monitors();
    if (ms.empty()) return primaryScreenLocked();
    std::int64_t x0 = ms[0].X, y0 = ms[0].Y, x1 = ms[0].X + ms[0].W, y1 = ms[0].Y + ms[0].H;
    for (const auto& m : ms) {
        x0 = std::min(x0, m.X);
        y0 = std::min(y0, m.Y);
        x1 = std::max(x1, m.X + m.W);
        y1 = std::max(y1, m.Y + m.H);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

host::Rectangle64 SimDesktop::primaryScreenLocked() const {
    const auto& ms = scene_.monitors();
    if (ms.empty()) return {0, 0, 1920, 1080};
    const auto primary = std::find_if(ms.begin(), ms.end(), [](const host::Monitor& m) { return m.Primary; });
    const auto& m = primary != ms.end() ? *primary : ms.front();
    return {m.X, m.Y, m.W, m.H};
}

Result<std::unique_ptr<host::Capturer>> SimDesktop::newCapturer(const host::Monitor& m) {
    // Each side is bounded before the product is taken, so W * H cannot overflow; the limits also
    // bound the capturer's pixel buffer.
    if (m.W < 1 || m.H < 1) return makeError("no screen");
    if (m.W > sim::kMaxLayoutPixels || m.H > sim::kMaxLayoutPixels || m.W * m.H > sim::kMaxLayoutPixels)
        return makeError("screen too large");
    return std::unique_ptr<host::Capturer>(std::make_unique<SimCapturer>(*this, host::Rectangle64{m.X, m.Y, m.W, m.H}));
}

std::optional<std::pair<std::int64_t, std::int64_t>> SimDesktop::cursorPos() {
    std::lock_guard lock(mu_);
    return cursor_;
}

void SimDesktop::sendInputs(std::span<const host::InputEvent> events) {
    if (events.empty()) return;
    std::vector<std::string> lines;
    lines.reserve(events.size());
    {
        std::lock_guard lock(mu_);
        const auto vs = virtualScreenLocked();
        for (const auto& e : events) {
            lines.push_back(sim::inputLine(e, vs));
            if (const auto* move = std::get_if<host::PointerMove>(&e)) cursor_ = {move->x, move->y};
        }
    }
    out_.writeLines(lines);
}

host::TypingProgress SimDesktop::typeText(std::string_view utf8) {
    const auto lines = sim::textLines(utf8);
    if (!lines.empty()) out_.writeLines(lines);
    return {utf8.size(), {}};
}

Result<std::unique_ptr<host::VideoEncoder>> SimDesktop::newVideoEncoder(int width, int height, int fps,
                                                                         int bitrate) {
    auto encoder = OpenH264Encoder::create(width, height, fps, bitrate);
    if (!encoder) return encoder.error();
    return std::unique_ptr<host::VideoEncoder>(std::move(*encoder));
}

void SimDesktop::apply(const sim::Command& command) {
    std::lock_guard lock(mu_);
    // Every command bumps the version, clipboard ones included though they change nothing here, so
    // capturers treat any command as a possible change.
    ++version_;
    std::visit(
        [this](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, sim::SetMonitors>) {
                scene_.setMonitors(c.monitors);
            } else if constexpr (std::is_same_v<T, sim::SetBusy>) {
                scene_.setBusy(c.busy);
            } else if constexpr (std::is_same_v<T, sim::Fill>) {
                scene_.fill(c.colour);
            } else if constexpr (std::is_same_v<T, sim::ShowDesktop>) {
                scene_.showDesktop();
            } else if constexpr (std::is_same_v<T, sim::SetPixel>) {
                scene_.setPixel(c.x, c.y, c.colour);
            } else if constexpr (std::is_same_v<T, sim::SetCursor>) {
                cursor_ = {c.x, c.y};
            }
        },
        command);
    changed_.notify_all();
}

bool SimDesktop::waitForChange(const PictureState& seen, std::atomic<bool>& woken,
                               std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
    // A busy picture differs every frame, so there is nothing to wait for.
    if (seen.animated) return true;
    std::unique_lock lock(mu_);
    for (;;) {
        // A pending wake is consumed and wins over a change found at the same time.
        if (woken.exchange(false)) return false;
        if (version_ != seen.version || scene_.busy()) return true;
        auto until = deadline;
        // With the clock shown, the next second starts start_ plus (second - startSecond_ + 1)
        // seconds of host time: with startSecond_ 1000 and second 1005 that is start_ + 6 s, which
        // realDeadline turns into a steady-clock time; the wait ends then or at the caller's
        // deadline, whichever is sooner.
        if (scene_.showsClock()) {
            const auto second = secondNow();
            if (second != seen.second) return true;
            const auto next = start_ + std::chrono::seconds(second - startSecond_ + 1);
            until = std::min(until, clock_.realDeadline(next));
        }
        // Checked after the change tests, so a change already present is reported even past the
        // deadline or after stop.
        if (stop.stop_requested() || std::chrono::steady_clock::now() >= deadline) return false;
        // The predicate ignores the clock: a new second ends the wait by timeout and the loop then
        // sees it.
        changed_.wait_until(lock, stop, until, [&] { return woken.load() || version_ != seen.version; });
    }
}

void SimDesktop::waitForWake(std::atomic<bool>& woken, std::chrono::steady_clock::time_point deadline,
                             std::stop_token stop) {
    std::unique_lock lock(mu_);
    changed_.wait_until(lock, stop, deadline, [&] { return woken.load(); });
    // The flag is cleared however the wait ended, also on deadline or stop.
    woken.store(false);
}

void SimDesktop::wakeWaiters() {
    // Taking the lock orders the flag before a waiter's look at it.
    { std::lock_guard lock(mu_); }
    changed_.notify_all();
}

std::optional<host::CursorShape> SimDesktop::cursorShape() {
    // A plain arrow, 12 x 19: a black outline around a white body.
    static constexpr const char* kArrow[] = {
        "X...........", "XX..........", "XOX.........", "XOOX........", "XOOOX.......", "XOOOOX......",
        "XOOOOOX.....", "XOOOOOOX....", "XOOOOOOOX...", "XOOOOOOOOX..", "XOOOOOOOOOX.", "XOOOOOOXXXXX",
        "XOOOXOOX....", "XOOXXOOX....", "XOX..XOOX...", "XX...XOOX...", "X.....XOOX..", ".....XOOX...",
        "......XX....",
    };
    host::CursorShape shape;
    shape.w = 12;
    shape.h = 19;
    shape.serial = 1;
    shape.rgba.reserve(12 * 19 * 4);
    for (const char* row : kArrow) {
        for (int x = 0; x < 12; ++x) {
            // 'O' becomes opaque white, 'X' opaque black and '.' fully transparent; four RGBA
            // bytes per cell, 912 in all.
            const std::uint8_t v = row[x] == 'O' ? 255 : 0;
            const std::uint8_t a = row[x] == '.' ? 0 : 255;
            shape.rgba.insert(shape.rgba.end(), {v, v, v, a});
        }
    }
    return shape;
}

// Reads only the clock and constant members, so it needs no mu_; callers call it before locking.
std::int64_t SimDesktop::secondNow() const {
    return startSecond_ + std::chrono::duration_cast<std::chrono::seconds>(clock_.now() - start_).count();
}

SimDesktop::PictureState SimDesktop::pictureStateLocked(std::int64_t second) const {
    // The second is stored only while the clock is shown, so clock ticks count as no change under
    // a flat fill. Caller holds mu_.
    return {version_, scene_.showsClock() ? second : 0, scene_.busy()};
}

SimDesktop::PictureState SimDesktop::pictureState() {
    const auto second = secondNow();
    std::lock_guard lock(mu_);
    return pictureStateLocked(second);
}

SimDesktop::PictureState SimDesktop::compose(const sim::Area& area, std::uint64_t frame, std::span<sim::Colour> dst) {
    // One second value serves both the painted clock and the returned state, so the state matches
    // the picture in dst.
    const auto second = secondNow();
    std::lock_guard lock(mu_);
    scene_.compose(area, second, frame, dst);
    return pictureStateLocked(second);
}

}  // namespace zintra::platform
