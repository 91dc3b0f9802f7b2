#pragma once
// What the session's reader tells the second stream while it runs: the
// viewer's acknowledgements and the helper's input. Input makes the stream
// look at the screen again soon (where the platform has no change signal,
// this is how an effect of the input is found quickly) and hints at the
// motion to expect: a wheel turn at a scroll, a drag at a moved window.
// Thread-safe; every signal also calls the waker, which ends the stream's
// wait for a change.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "host/clock.hpp"

namespace zintra::host {

// The motion hints gathered since they were last taken.
struct InputHints {
    std::optional<Clock::TimePoint> lastInput;  // the latest injected input
    int wheel = 0;                              // wheel steps turned (sign: direction)
    std::int64_t dragX = 0, dragY = 0;          // pointer travel with a button held
    bool operator==(const InputHints&) const = default;
};

class StreamSignals {
public:
    explicit StreamSignals(const Clock& clock) : clock_(clock) {}

    // Called by the stream with its capturer's wake (or nothing). The waker
    // runs under this object's lock and must not call back into it.
    void setWaker(std::function<void()> waker);

    void ack(std::uint32_t seq);
    // A mouse message after its injection: action as on the wire (1-6
    // buttons down/up, 7 wheel), x, y on the shown monitor.
    void mouse(std::uint8_t action, std::int64_t x, std::int64_t y, std::int16_t wheel);
    // A key or typed text after its injection.
    void keyboard();

    // The highest acknowledged seq since the last call (acks are cumulative).
    std::optional<std::uint32_t> takeAck();
    InputHints takeHints();

private:
    void notify();

    const Clock& clock_;
    std::mutex mu_;
    std::function<void()> waker_;
    std::optional<std::uint32_t> ack_;
    InputHints hints_;
    int buttonsHeld_ = 0;
    std::optional<std::pair<std::int64_t, std::int64_t>> lastPointer_;
};

}  // namespace zintra::host
