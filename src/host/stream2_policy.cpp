/*
 * Adapts the second stream to how the viewer keeps up: AckWindow queues sent frames and measures
 * lag as acks arrive, chooseLossy maps that lag to a JPEG quality and refinement budget, and
 * VideoGate counts busy and calm frames to switch video on and off.
 */
#include "host/stream2_policy.hpp"

namespace zintra::host {

using C = Stream2Constants;

void AckWindow::sent(std::uint32_t seq, Clock::TimePoint at) { frames_.push_back({seq, at}); }

void AckWindow::acked(std::uint32_t seq, Clock::TimePoint now) {
    // The signed difference orders seqs across the 2^32 wrap: an ack of 5 covers a front seq of
    // 0xFFFFFFFE, since 5 - 0xFFFFFFFE is 7 as int32.
    while (!frames_.empty() && static_cast<std::int32_t>(seq - frames_.front().seq) >= 0) {
        lag_ = now - frames_.front().at;
        frames_.pop_front();
    }
}

LossyChoice chooseLossy(Clock::Duration lag) {
    if (lag >= C::kLaggingAck) return {C::kLaggingQuality, C::kLaggingRefineBudget};
    if (lag >= C::kSlowAck) return {C::kSlowQuality, C::kSlowRefineBudget};
    return {C::kQuality, C::kRefineBudget};
}

bool VideoGate::frame(double changedRatio, bool photographic, Clock::TimePoint now) {
    if (!on_) {
        // Only consecutive busy photographic frames count; any other frame resets the count, so
        // video starts on the third such frame in a row.
        busy_ = changedRatio >= C::kBusyRatio && photographic ? busy_ + 1 : 0;
        if (busy_ >= C::kBusyFramesForVideo) {
            on_ = true;
            calm_ = 0;
            lastBusy_ = now;
        }
        return on_;
    }
    if (changedRatio >= C::kCalmRatio) {
        calm_ = 0;
        lastBusy_ = now;
        return true;
    }
    ++calm_;
    // Video ends after 10 calm frames in a row or 500 ms since the last busy frame, whichever
    // comes first.
    if (calm_ >= C::kCalmFramesForOps || (lastBusy_ && now - *lastBusy_ >= C::kCalmTimeForOps)) {
        reset();
    }
    return on_;
}

}  // namespace zintra::host
