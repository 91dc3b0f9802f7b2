// The second stream's pure decisions: when to grab, what is due for
// refinement, how lag sets the quality, when video starts and stops, and
// what the reader's signals gather.

#include <gtest/gtest.h>

#include "host/frame_pacer.hpp"
#include "host/lossy_region.hpp"
#include "host/stream2_policy.hpp"
#include "host/stream_signals.hpp"

namespace zintra::host {
namespace {

using namespace std::chrono_literals;
using TP = Clock::TimePoint;

// Set 1000 s after the clock's zero, so every case can subtract seconds from it and still be a
// valid time point.
const TP t0 = TP{} + 1000s;

// One row of the table: the state given to planPace and the plan it must return.
struct PaceCase {
    const char* name;
    PaceState state;
    bool grabNow;
    Clock::Duration wakeAfter;  // wakeAt - now, when not grabbing
};

// A signalling platform with nothing pending: the last grab and frame were a second ago and the
// pointer was looked at just now, so only the 250 ms pointer timer is left to wake for.
PaceState base() {
    PaceState s;
    s.now = t0;
    s.lastGrab = t0 - 1s;
    s.lastFrame = t0 - 1s;
    s.lastCursorCheck = t0;
    s.signalling = true;
    return s;
}

// Starts each case from base() and lets the lambda change only the fields that case is about.
template <typename Fn>
PaceState with(Fn fn) {
    PaceState s = base();
    fn(s);
    return s;
}

TEST(FramePacer, GrabsWhenDueAndWaitsOtherwise) {
    const PaceCase cases[] = {
        {"still screen, signalling platform: long wait", base(), false, 250ms /* cursor timer */},
        {"first grab", with([](PaceState& s) { s.lastGrab.reset(); s.lastFrame.reset(); }), true, 0ms},
        {"signalled change after a quiet while: at once", with([](PaceState& s) { s.changePending = true; }), true,
         0ms},
        {"change signalled 1 ms ago: gathers what is drawn with it for 3 ms",
         with([](PaceState& s) {
             s.changePending = true;
             // Being 1 ms into the 3 ms gathering window leaves 2 ms to wait.
             s.changeSeen = t0 - 1ms;
         }),
         false, 2ms},
        {"change signalled 3 ms ago: grabbed",
         with([](PaceState& s) {
             s.changePending = true;
             s.changeSeen = t0 - 3ms;
         }),
         true, 0ms},
        {"change 5 ms after a frame: waits out the 16 ms gap",
         with([](PaceState& s) {
             s.changePending = true;
             // The 16 ms gap after a frame 5 ms back ends 11 ms from now, which is the expected
             // wake.
             s.lastFrame = t0 - 5ms;
         }),
         false, 11ms},
        {"window full: no grab however much changed",
         with([](PaceState& s) {
             s.changePending = true;
             // A full window of unacknowledged frames blocks the grab, so only the pointer timer
             // sets the wake.
             s.inFlight = PaceConstants::kMaxInFlight;
         }),
         false, 250ms},
        {"polling platform: polls 100 ms after the last grab",
         with([](PaceState& s) {
             s.signalling = false;
             // The last grab was 30 ms ago, so the 100 ms poll falls 70 ms from now.
             s.lastGrab = t0 - 30ms;
         }),
         false, 70ms},
        {"polling platform: kick 5 ms after input",
         with([](PaceState& s) {
             s.signalling = false;
             s.lastGrab = t0 - 30ms;
             // Input 2 ms ago puts the first kick at +5 ms, which is 3 ms from now and earlier
             // than the poll.
             s.lastInput = t0 - 2ms;
         }),
         false, 3ms},
        {"polling platform: the kick at +20 ms once +5 ms was grabbed",
         with([](PaceState& s) {
             s.signalling = false;
             s.lastInput = t0 - 10ms;
             // The grab at input +6 ms already covers the +5 ms kick, so the next one is input +20
             // ms, which is 10 ms from now.
             s.lastGrab = t0 - 4ms;
         }),
         false, 10ms},
        {"signalling platform: input alone grabs nothing",
         with([](PaceState& s) { s.lastInput = t0 - 2ms; }), false, 250ms},
        {"lossy area at rest: grab to refine",
         with([](PaceState& s) { s.refineAt = t0 - 1ms; }), true, 0ms},
        {"lossy area resting soon: wake then",
         with([](PaceState& s) { s.refineAt = t0 + 40ms; }), false, 40ms},
        {"moving pointer: looked at every 50 ms",
         with([](PaceState& s) { s.cursorMoving = true; }), false, 50ms},
    };
    for (const auto& c : cases) {
        // Tags any failure with the row's name.
        SCOPED_TRACE(c.name);
        const PacePlan plan = planPace(c.state);
        EXPECT_EQ(plan.grabNow, c.grabNow);
        if (!c.grabNow) {
            EXPECT_EQ(plan.wakeAt - c.state.now, c.wakeAfter);
        }
    }
}

// Kicks fall 5, 20, 50 and 100 ms after the input. Each call returns the first kick later than the
// second argument, and none once the 100 ms kick is covered.
TEST(FramePacer, KicksFollowTheInputAndEnd) {
    EXPECT_EQ(nextKick(t0, std::nullopt), t0 + 5ms);
    EXPECT_EQ(nextKick(t0, t0 + 5ms), t0 + 20ms);
    EXPECT_EQ(nextKick(t0, t0 + 21ms), t0 + 50ms);
    EXPECT_EQ(nextKick(t0, t0 + 60ms), t0 + 100ms);
    EXPECT_EQ(nextKick(t0, t0 + 100ms), std::nullopt);
}

TEST(LossyRegion, RefinesOnlyWhatRestsAndClearsWhatWasCoveredExactly) {
    LossyRegion region;
    // Nothing is lossy yet, so nothing can come to rest.
    region.reset(300, 200);
    EXPECT_TRUE(region.empty());
    EXPECT_EQ(region.restingAt(150ms), std::nullopt);

    region.sentLossy({10, 10, 100, 30});  // blocks (0,0) and (1,0)
    region.changed({10, 10, 100, 30}, t0);
    region.sentLossy({200, 100, 20, 20});  // block (3,1)
    region.changed({200, 100, 20, 20}, t0 + 100ms);
    // The first block changed at t0, so the earliest moment any block has been still for 150 ms is
    // t0 + 150 ms.
    EXPECT_EQ(region.restingAt(150ms), t0 + 150ms);
    EXPECT_TRUE(region.due(t0 + 149ms, 150ms).empty());
    // The two neighbouring blocks of the first row go as one rectangle.
    EXPECT_EQ(region.due(t0 + 150ms, 150ms), (std::vector<media::Rect>{{10, 10, 100, 30}}));
    // By 250 ms the block changed at t0 + 100 ms has also rested its 150 ms.
    EXPECT_EQ(region.due(t0 + 250ms, 150ms),
              (std::vector<media::Rect>{{10, 10, 100, 30}, {200, 100, 20, 20}}));

    // An exact update that covers only part of a block's lossy pixels leaves it lossy.
    region.sentExact({10, 10, 50, 30});
    // The exact update covered x 10..60, but the block's lossy box reaches x 110, so the block
    // stays lossy.
    EXPECT_TRUE(region.anyLossy({0, 0, 64, 64}));
    region.sentExact({0, 0, 300, 64});
    EXPECT_FALSE(region.anyLossy({0, 0, 300, 64}));
    EXPECT_TRUE(region.anyLossy({210, 110, 1, 1}));
    // Block (3,1) keeps only the box of its lossy pixels, 200..220, and this point lies outside
    // it.
    EXPECT_FALSE(region.anyLossy({230, 130, 5, 5}));  // same block, outside its lossy box
    region.sentExact({200, 100, 20, 20});
    EXPECT_TRUE(region.empty());
}

TEST(Stream2Policy, LagLowersQualityAndRefinementBudget) {
    struct Case {
        Clock::Duration lag;
        LossyChoice choice;
    };
    // Lag below 150 ms keeps the top quality and budget. From 150 ms both fall, and they fall
    // again at 400 ms.
    const Case cases[] = {
        {0ms, {80, 256 * 1024}},
        {149ms, {80, 256 * 1024}},
        {150ms, {65, 64 * 1024}},
        {400ms, {50, 16 * 1024}},
    };
    for (const auto& c : cases) EXPECT_EQ(chooseLossy(c.lag), c.choice) << c.lag.count();
}

TEST(Stream2Policy, AckWindowCountsCumulativeAcksAcrossTheWrap) {
    AckWindow window;
    window.sent(0xFFFFFFFEu, t0);
    window.sent(0xFFFFFFFFu, t0 + 10ms);
    window.sent(0u, t0 + 20ms);
    window.sent(1u, t0 + 30ms);
    EXPECT_EQ(window.inFlight(), 4);
    // A cumulative ack clears its own sequence and every earlier one still in flight. Lag is the
    // ack time minus the acked frame's send time, so 110 − 10 = 100 ms.
    window.acked(0xFFFFFFFFu, t0 + 110ms);
    EXPECT_EQ(window.inFlight(), 2);
    EXPECT_EQ(window.lag(), 100ms);
    // Across the wrap, 1 counts as later than 0xFFFFFFFF, so 0 and 1 are both cleared and the lag
    // is 40 − 30 = 10 ms.
    window.acked(1u, t0 + 40ms);
    EXPECT_EQ(window.inFlight(), 0);
    EXPECT_EQ(window.lag(), 10ms);
    window.acked(7u, t0 + 50ms);  // an ack of nothing in flight changes nothing
    EXPECT_EQ(window.lag(), 10ms);
}

TEST(Stream2Policy, VideoOnlyForSustainedPhotographicChangeAndOffWhenCalm) {
    VideoGate gate;
    EXPECT_FALSE(gate.frame(0.5, true, t0));
    EXPECT_FALSE(gate.frame(0.5, false, t0 + 20ms));  // text-like change breaks the run
    EXPECT_FALSE(gate.frame(0.5, true, t0 + 40ms));
    EXPECT_FALSE(gate.frame(0.1, true, t0 + 60ms));  // too small
    EXPECT_FALSE(gate.frame(0.3, true, t0 + 80ms));
    EXPECT_FALSE(gate.frame(0.3, true, t0 + 100ms));
    // This is the third photographic frame in a row that is large enough (80, 100, 120 ms), and it
    // turns video on.
    EXPECT_TRUE(gate.frame(0.3, true, t0 + 120ms));
    // Once video is on, a small non-photographic frame does not turn it off.
    EXPECT_TRUE(gate.frame(0.01, false, t0 + 140ms));
    EXPECT_TRUE(gate.frame(0.5, true, t0 + 160ms));  // busy again: calm counts anew
    // Only 440 ms have passed since the last busy frame at 160 ms.
    EXPECT_TRUE(gate.frame(0.0, false, t0 + 600ms));
    EXPECT_FALSE(gate.frame(0.0, false, t0 + 700ms));  // calm for 500 ms
}

TEST(StreamSignals, GathersAcksDragsAndWheelAndWakes) {
    Clock clock;
    StreamSignals signals(clock);
    int wakes = 0;
    signals.setWaker([&] { ++wakes; });
    signals.ack(5);
    signals.ack(3);  // late and lower: the highest counts
    // Of the acks gathered, only the highest is returned, and taking it empties the slot.
    EXPECT_EQ(signals.takeAck(), 5u);
    EXPECT_EQ(signals.takeAck(), std::nullopt);

    signals.mouse(0, 100, 100, 0);   // move, no button
    signals.mouse(1, 100, 100, 0);   // left down
    signals.mouse(0, 110, 95, 0);    // drag
    signals.mouse(0, 130, 90, 0);    // drag
    signals.mouse(2, 130, 90, 0);    // left up
    signals.mouse(0, 200, 200, 0);   // a move after the button went up is no drag
    signals.mouse(7, 200, 200, -240);
    signals.mouse(7, 200, 200, 30);  // a fine wheel counts as one step
    signals.keyboard();
    const InputHints hints = signals.takeHints();
    // The drag runs from the button-down point (100,100) to the last move before button-up
    // (130,90).
    EXPECT_EQ(hints.dragX, 30);
    EXPECT_EQ(hints.dragY, -10);
    EXPECT_EQ(hints.wheel, -1);
    EXPECT_TRUE(hints.lastInput.has_value());
    // Each of the 2 acks, 8 mouse events and 1 keystroke calls the waker once.
    EXPECT_EQ(wakes, 11);
    // Taking the hints resets them to empty.
    EXPECT_EQ(signals.takeHints(), InputHints{});
}

}  // namespace
}  // namespace zintra::host
