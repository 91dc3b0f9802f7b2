#pragma once
// SimDesktop: the simulated desktop of zintra on Linux (host::Desktop).
// Shows a Scene, keeps a pointer position, reports every injected input
// event and typed character as the lines of sim_input_lines.hpp ("input
// <type> <dx> <dy> <mouseData> <flags> <vk> <scan>"; the lines of one call
// are written together) and makes OpenH264 encoders. Pointer moves also
// move the simulated pointer.
// Thread-safe; capturers must not outlive it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "host/clock.hpp"
#include "host/platform.hpp"
#include "platform/posix/sim_command.hpp"
#include "platform/posix/sim_scene.hpp"
#include "platform/posix/terminal_output.hpp"

namespace zintra::platform {

class SimDesktop : public host::Desktop {
public:
    // The clock shown on the desktop follows `clock`'s virtual seconds.
    // It starts at the wall clock's time of day.
    SimDesktop(TerminalOutput& out, const host::Clock& clock);

    std::vector<host::Monitor> enumerateMonitors() override;
    // The bounding box of the monitors (the primary screen when there are none).
    host::Rectangle64 virtualScreen() override;
    // The primary monitor, else the first one, else 1920x1080 at (0, 0).
    host::Rectangle64 primaryScreen() override;
    Result<std::unique_ptr<host::Capturer>> newCapturer(const host::Monitor& m) override;
    std::optional<std::pair<std::int64_t, std::int64_t>> cursorPos() override;
    void sendInputs(std::span<const host::InputEvent> events) override;
    host::TypingProgress typeText(std::string_view utf8) override;
    Result<std::unique_ptr<host::VideoEncoder>> newVideoEncoder(int width, int height, int fps,
                                                                int bitrate) override;
    // A fixed arrow: the simulated desktop draws no pointer of its own.
    std::optional<host::CursorShape> cursorShape() override;

    // Applies a scripting command; clipboard commands are not the desktop's
    // and are ignored here.
    void apply(const sim::Command& command);

    // What a picture depends on: the scene's version (bumped by every
    // command), the clock's second when the clock is shown, or nothing stable
    // at all while busy.
    struct PictureState {
        std::uint64_t version = 0;
        std::int64_t second = 0;
        bool animated = false;
        bool operator==(const PictureState&) const = default;
    };
    PictureState pictureState();

    // Writes the area's current picture into dst (the capturers' grab) and
    // returns the state it was drawn from.
    PictureState compose(const sim::Area& area, std::uint64_t frame, std::span<sim::Colour> dst);

    // Waits until the picture may differ from `seen` (a command, the shown
    // clock's next second, or at once while busy): true; until `woken` is
    // set (which it clears), the real-time deadline or stop: false.
    bool waitForChange(const PictureState& seen, std::atomic<bool>& woken,
                       std::chrono::steady_clock::time_point deadline, std::stop_token stop);
    // Waits until `woken` is set (which it clears), the real-time deadline
    // or stop, whatever is drawn.
    void waitForWake(std::atomic<bool>& woken, std::chrono::steady_clock::time_point deadline, std::stop_token stop);
    // Ends the waits so that they look at their `woken` flags.
    void wakeWaiters();

private:
    host::Rectangle64 virtualScreenLocked() const;
    host::Rectangle64 primaryScreenLocked() const;
    std::int64_t secondNow() const;
    PictureState pictureStateLocked(std::int64_t second) const;

    TerminalOutput& out_;
    const host::Clock& clock_;
    const host::Clock::TimePoint start_;
    const std::int64_t startSecond_;
    mutable std::mutex mu_;
    std::condition_variable_any changed_;
    sim::Scene scene_;
    std::uint64_t version_ = 0;
    std::pair<std::int64_t, std::int64_t> cursor_{960, 540};
};

}  // namespace zintra::platform
