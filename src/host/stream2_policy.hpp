#pragma once
// The second stream's choices that depend on how the viewer keeps up: the
// frames in flight and their round trip, the JPEG quality and the refinement
// budget that follow from it, and when video takes over from operations.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "host/clock.hpp"

namespace zintra::host {

struct Stream2Constants {
    static constexpr auto kRefineRest = std::chrono::milliseconds(150);
    static constexpr std::size_t kRefineBudget = 256 * 1024;
    static constexpr std::size_t kSlowRefineBudget = 64 * 1024;
    static constexpr std::size_t kLaggingRefineBudget = 16 * 1024;
    static constexpr auto kSlowAck = std::chrono::milliseconds(150);
    static constexpr auto kLaggingAck = std::chrono::milliseconds(400);
    static constexpr int kQuality = 80;
    static constexpr int kSlowQuality = 65;
    static constexpr int kLaggingQuality = 50;
    static constexpr double kBusyRatio = 0.2;    // of the screen changed, not as copies
    static constexpr double kCalmRatio = 0.02;
    static constexpr int kBusyFramesForVideo = 3;
    static constexpr int kCalmFramesForOps = 10;
    static constexpr auto kCalmTimeForOps = std::chrono::milliseconds(500);
    static constexpr int kVideoFps = 30;
};

// The frames sent and not yet acknowledged, with the time each was sent.
class AckWindow {
public:
    void sent(std::uint32_t seq, Clock::TimePoint at);
    // An ack of `seq` acknowledges every frame up to it; the round trip of the
    // newest frame it covers becomes the lag.
    void acked(std::uint32_t seq, Clock::TimePoint now);
    int inFlight() const { return static_cast<int>(frames_.size()); }
    Clock::Duration lag() const { return lag_; }
    void clear() { frames_.clear(); }

private:
    struct Frame {
        std::uint32_t seq;
        Clock::TimePoint at;
    };
    std::deque<Frame> frames_;
    Clock::Duration lag_{};
};

struct LossyChoice {
    int jpegQuality;
    std::size_t refineBudget;
    bool operator==(const LossyChoice&) const = default;
};

LossyChoice chooseLossy(Clock::Duration lag);

// Video while much keeps changing in a way copies cannot describe and that
// would go out as JPEG; back to operations once calm.
class VideoGate {
public:
    // One frame's figures: the share of the screen changed (not as copies)
    // and whether most of it would be lossy (photographic). True: video on.
    bool frame(double changedRatio, bool photographic, Clock::TimePoint now);
    bool on() const { return on_; }
    void reset() { *this = VideoGate{}; }

private:
    bool on_ = false;
    int busy_ = 0;
    int calm_ = 0;
    std::optional<Clock::TimePoint> lastBusy_;
};

}  // namespace zintra::host
