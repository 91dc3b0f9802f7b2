#pragma once
// The second picture stream of one session (docs/stream2.md), for a viewer
// that asked for it: wait for a change, grab, send the pixel-tight changes in
// their cheapest exact form (copies for scrolls and moves first), lossy where
// photographic, refine lossy parts once they rest; nothing while nothing
// changes. At most kMaxInFlight frames go unacknowledged. Video (H.264) only
// while much changes in ways copies cannot describe.

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "host/frame_pacer.hpp"
#include "host/frame_sender.hpp"
#include "host/lossy_region.hpp"
#include "host/monitor.hpp"
#include "host/platform.hpp"
#include "host/session_gate.hpp"
#include "host/stream2_policy.hpp"
#include "host/stream_signals.hpp"
#include "media/content_encoder.hpp"
#include "media/rect.hpp"
#include "media/update_ops.hpp"

namespace zintra::host {

class Host;

class Stream2Loop {
public:
    Stream2Loop(Host& host, Ticket session, std::shared_ptr<StreamSignals> signals);
    ~Stream2Loop();
    void run(std::stop_token stop);

private:
    enum class Step { Continue, End };
    Step restartIfNeeded(Clock::TimePoint now, bool force, std::stop_token stop);
    Step frame(Clock::TimePoint now, std::stop_token stop);
    // Where bits differs from shown_; `hint`: the only blocks that can.
    std::vector<media::Rect> changesSinceShown(std::span<const std::uint8_t> bits, const media::BlockMask* hint) const;
    // Copy operations for the scrolls and moves found among `changes`,
    // applied to shown_; `changes` becomes what remains to be drawn.
    void findAndCopy(std::span<const std::uint8_t> bits, std::vector<media::Rect>& changes, const InputHints& hints,
                     Clock::TimePoint now);
    void applyCopy(const media::Rect& dst, std::int64_t srcX, std::int64_t srcY);
    // Writes `changes` of bits; lossyShare: the part of their area sent lossy.
    Step encodeChanges(const std::vector<media::Rect>& changes, std::span<const std::uint8_t> bits,
                       Clock::TimePoint now, double& lossyShare);
    // Lossless operations for lossy parts at rest, within `budget` bytes of the frame.
    void refine(Clock::TimePoint now, std::size_t budget);
    Step video(std::span<const std::uint8_t> bits, const std::vector<media::Rect>& changes, Clock::TimePoint now);
    void endVideo(Clock::TimePoint now);
    // Posts the frame written so far, if any.
    Step sendFrame(Clock::TimePoint now, std::stop_token stop);
    // The pointer's position and shape, when they changed.
    Step checkCursor(Clock::TimePoint now, std::stop_token stop);
    bool post(std::vector<std::uint8_t> message, std::stop_token stop);
    void keep(std::span<const std::uint8_t> bits, const media::Rect& r);

    Host& host_;
    const Ticket session_;
    Desktop& desktop_;
    const Clock& clock_;
    std::shared_ptr<StreamSignals> signals_;
    FrameSender sender_;
    std::unique_ptr<Capturer> capturer_;
    std::unique_ptr<VideoEncoder> encoder_;
    media::ContentEncoder content_;
    media::UpdateWriter writer_;
    LossyRegion lossy_;
    AckWindow window_;
    VideoGate videoGate_;
    bool h264OK_ = false;
    bool videoFailed_ = false;
    bool videoConfigured_ = false;

    std::vector<Monitor> list_;  // as sent in the last hello
    std::size_t shownIndex_ = 0;  // its entry being shown
    Monitor shownMonitor_;
    std::optional<Clock::TimePoint> lastLayoutCheck_;
    // The pixels the viewer's picture is made of (exactly where lossy_ says
    // exact), BGRX like the capturer's bits.
    std::vector<std::uint8_t> shown_;
    std::vector<std::uint8_t> scratch_;
    std::int64_t w_ = 0, h_ = 0;
    bool needFull_ = true;  // the next frame sends the whole picture

    std::uint32_t seq_ = 0;
    std::optional<Clock::TimePoint> lastFrame_, lastGrab_, lastInput_;
    Clock::TimePoint lastCursorCheck_{};
    bool changePending_ = false;
    std::optional<Clock::TimePoint> changeSeen_;  // when the pending change was signalled
    InputHints hints_;
    std::int64_t cursorX_ = -1, cursorY_ = -1;
    bool cursorMoving_ = false;
    std::optional<std::uint64_t> shapeSerial_;
};

}  // namespace zintra::host
