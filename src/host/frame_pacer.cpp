/*
 * Pure timing for the capture loop: planPace takes the earliest instant any reason makes a grab
 * due, holds it to the frame gap, and returns whether to grab and check the pointer now or when to
 * wake; nextKick yields the poll instants after an input.
 */
#include "host/frame_pacer.hpp"

#include <algorithm>

namespace zintra::host {

using P = PaceConstants;

// Kicks are tried in ascending order: input at 0 ms with the last grab at 10 ms gives 20 ms, and a
// grab at 100 ms or later gives nullopt.
std::optional<Clock::TimePoint> nextKick(Clock::TimePoint input, std::optional<Clock::TimePoint> lastGrab) {
    for (const auto offset : P::kKicks) {
        const auto at = input + offset;
        if (!lastGrab || at > *lastGrab) return at;
    }
    return std::nullopt;
}

PacePlan planPace(const PaceState& s) {
    PacePlan plan;
    const Clock::Duration cursorPeriod = s.cursorMoving ? Clock::Duration(P::kCursorMoving)
                                                        : Clock::Duration(P::kCursorStill);
    const auto cursorAt = s.lastCursorCheck + cursorPeriod;
    plan.checkCursorNow = cursorAt <= s.now;
    // Never sleeps past kLongWait or the next pointer check, which is counted from now when the
    // check runs now.
    const auto wake = std::min(s.now + Clock::Duration(P::kLongWait),
                               plan.checkCursorNow ? s.now + cursorPeriod : cursorAt);
    if (s.inFlight >= P::kMaxInFlight) {
        plan.wakeAt = wake;
        return plan;
    }

    std::optional<Clock::TimePoint> due;
    auto consider = [&](Clock::TimePoint t) { due = due ? std::min(*due, t) : t; };
    if (!s.lastGrab) consider(s.now);
    if (s.changePending) consider(s.changeSeen ? *s.changeSeen + Clock::Duration(P::kGather) : s.now);
    if (!s.signalling) {
        if (s.lastGrab) consider(*s.lastGrab + Clock::Duration(P::kPollPeriod));
        if (s.lastInput) {
            if (auto kick = nextKick(*s.lastInput, s.lastGrab)) consider(*kick);
        }
    }
    if (s.refineAt) consider(*s.refineAt);
    // Example: change seen at 100, last frame at 95 and gap 16 give due 111 rather than 103.
    if (due && s.lastFrame) due = std::max(*due, *s.lastFrame + s.minGap);

    if (due && *due <= s.now) {
        plan.grabNow = true;
        plan.checkCursorNow = true;
        plan.wakeAt = s.now;
        return plan;
    }
    plan.wakeAt = due ? std::min(wake, *due) : wake;
    return plan;
}

}  // namespace zintra::host
