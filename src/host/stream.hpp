#pragma once
// The stream of one accepted session: capture the chosen monitor, send what
// changed as JPEG tiles (or H.264 while much keeps changing and the viewer
// decodes it), the pointer and an end-of-frame marker, then wait for the
// viewer's acknowledgement, which paces the loop and sets the JPEG quality.

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <stop_token>
#include <vector>

#include "host/monitor.hpp"
#include "host/platform.hpp"
#include "host/session_gate.hpp"
#include "media/rect.hpp"
#include "media/tile_encoder.hpp"

namespace zintra::host {

class Host;

struct StreamConstants {
    static constexpr int kMaxQuality = 70;
    static constexpr int kMinQuality = 35;
    static constexpr int kQualityUp = 1;
    static constexpr int kQualityDown = 10;
    static constexpr auto kAckWait = std::chrono::seconds(3);
    static constexpr auto kFastAck = std::chrono::milliseconds(150);
    static constexpr auto kSlowCycle = std::chrono::milliseconds(700);
    static constexpr auto kVideoPeriod = std::chrono::milliseconds(50);
    static constexpr auto kTilePeriod = std::chrono::milliseconds(66);
    static constexpr auto kIdlePeriod = std::chrono::milliseconds(100);
    static constexpr auto kCapturerRetry = std::chrono::seconds(1);
    static constexpr auto kGrabRetry = std::chrono::milliseconds(500);
    static constexpr double kBusyRatio = 0.2;
    static constexpr double kCalmRatio = 0.02;
    static constexpr int kBusyCyclesForVideo = 3;
    static constexpr int kCalmCyclesForTiles = 30;
    static constexpr int kVideoFps = 20;
};

// 2·w·h bits per second, kept within 1.5 and 6 Mbit/s.
int videoBitrate(std::int64_t w, std::int64_t h);

class StreamLoop {
public:
    // Everything the loop sends or captures belongs to `session`.
    StreamLoop(Host& host, Ticket session);
    ~StreamLoop();
    void run(std::stop_token stop);

private:
    enum class Step { Continue, End };
    Step cycle(std::stop_token stop);
    Step restartCapture(const std::vector<Monitor>& list, const Monitor& m, std::size_t index);
    void resetVideoState();
    void stopVideo();
    // The encoder of a video run is made on another thread from the first
    // busy cycle on, so that the switch to video does not wait for it.
    void prepareEncoder(const Rectangle64& area);
    Result<std::unique_ptr<VideoEncoder>> takeEncoder(const Rectangle64& area);
    Step sendTiles(std::span<const std::uint8_t> bits, std::int64_t w, const std::vector<media::Rect>& rects);
    Step sendVideo(std::span<const std::uint8_t> bits, std::int64_t w, bool& cutShort);
    void sendCursor(const Monitor& m);
    Result<void> send(std::span<const std::uint8_t> plaintext);
    Result<void> sendJSON(std::uint8_t type, const std::string& json);
    // The rectangles in which `bits` differs from prevFrame_ (all of them
    // without a previous frame).
    std::vector<media::Rect> changedSincePrevFrame(std::span<const std::uint8_t> bits, const Rectangle64& area) const;
    // Makes prevFrame_ equal to `bits`, copying only what changed.
    void keepFrame(std::span<const std::uint8_t> bits, std::int64_t w, const std::vector<media::Rect>& rects);

    Host& host_;
    const Ticket session_;
    Desktop& desktop_;
    std::vector<Monitor> offered_;  // the list of the last cycle, which the viewer has or is about to get
    std::size_t shown_ = 0;         // its entry being shown
    std::unique_ptr<Capturer> capturer_;
    std::unique_ptr<VideoEncoder> encoder_;
    std::future<Result<std::unique_ptr<VideoEncoder>>> nextEncoder_;
    std::int64_t nextEncoderW_ = 0, nextEncoderH_ = 0;
    media::TileEncoder tiles_;
    bool h264OK_ = false;
    int tileQuality_ = StreamConstants::kMaxQuality;
    std::uint32_t frameSeq_ = 0;
    std::vector<std::uint8_t> prevFrame_;
    bool hasPrevFrame_ = false;
    std::int64_t lastCursorX_ = -1, lastCursorY_ = -1;
    int busyCycles_ = 0;
    int calmCycles_ = 0;
    bool videoOn_ = false;
    bool videoConfigured_ = false;
    bool videoFailed_ = false;
};

}  // namespace zintra::host
