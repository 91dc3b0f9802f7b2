#pragma once
// When the second stream grabs the screen: pure decisions over the times the
// loop keeps, so that they can be tested without a screen or a clock.
//
//  - a change the platform signalled is grabbed kGather after the signal
//    (what is drawn together, such as a glyph and the text cursor after it,
//    goes out in one frame), and frames stay kMinFrameGap apart;
//  - with the window of unacknowledged frames full nothing is grabbed: the
//    changes gather on the screen and go out together after the next ack;
//  - where the platform has no change signal, the screen is polled every
//    kPollPeriod, and after an injected input also at the kick offsets;
//  - areas sent lossy are grabbed again (and refined) once at rest;
//  - the pointer is looked at every kCursorMoving while it moves, every
//    kCursorStill otherwise.

#include <chrono>
#include <optional>

#include "host/clock.hpp"

namespace zintra::host {

struct PaceConstants {
    static constexpr auto kMinFrameGap = std::chrono::milliseconds(16);
    static constexpr auto kGather = std::chrono::milliseconds(3);
    static constexpr int kMaxInFlight = 4;
    static constexpr auto kPollPeriod = std::chrono::milliseconds(100);
    static constexpr std::chrono::milliseconds kKicks[] = {std::chrono::milliseconds(5), std::chrono::milliseconds(20),
                                                          std::chrono::milliseconds(50),
                                                          std::chrono::milliseconds(100)};
    static constexpr auto kCursorMoving = std::chrono::milliseconds(50);
    static constexpr auto kCursorStill = std::chrono::milliseconds(250);
    // The longest wait: the monitor layout is looked at again after it.
    static constexpr auto kLongWait = std::chrono::seconds(1);
};

struct PaceState {
    Clock::TimePoint now;
    std::optional<Clock::TimePoint> lastFrame;  // the last frame sent
    std::optional<Clock::TimePoint> lastGrab;
    std::optional<Clock::TimePoint> lastInput;  // the latest injected input
    std::optional<Clock::TimePoint> refineAt;   // when lossy areas come to rest
    Clock::TimePoint lastCursorCheck;
    int inFlight = 0;
    bool changePending = false;  // signalled and not grabbed yet
    std::optional<Clock::TimePoint> changeSeen;  // when it was signalled, if known
    bool signalling = false;     // the platform signals changes
    bool cursorMoving = false;
    Clock::Duration minGap = PaceConstants::kMinFrameGap;  // between frames
};

struct PacePlan {
    bool grabNow = false;
    bool checkCursorNow = false;
    Clock::TimePoint wakeAt;  // when to look again, unless woken before
    bool operator==(const PacePlan&) const = default;
};

PacePlan planPace(const PaceState& s);

// The first kick instant after `lastGrab` (none: every kick counts) for an
// input at `input`, or nullopt when all kicks of that input are done.
std::optional<Clock::TimePoint> nextKick(Clock::TimePoint input, std::optional<Clock::TimePoint> lastGrab);

}  // namespace zintra::host
