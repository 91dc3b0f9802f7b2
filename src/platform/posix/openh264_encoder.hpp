#pragma once
// OpenH264Encoder: H.264 through the system's openh264 library
// (host::VideoEncoder). Camera real-time mode (motion search for pictures
// that moved), Baseline profile with CAVLC, bit-rate rate control capped at
// the target without frame skipping, one reference frame, no periodic or
// scene-change IDR (the first frame is the only one), low complexity, one
// spatial layer, one thread; every IDR picture carries its SPS and PPS.
// Output: one access unit per frame in Annex B form (empty only if the
// library skips a frame all the same).

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "host/platform.hpp"

class ISVCEncoder;

namespace zintra::platform {

class OpenH264Encoder : public host::VideoEncoder {
public:
    // Encodes width x height with bit 0 of each cleared. Errors: "invalid
    // video size" (below 2x2), "invalid video rate" (fps or bitrate not
    // positive), "openh264: ..." when the library refuses.
    static Result<std::unique_ptr<OpenH264Encoder>> create(int width, int height, int fps, int bitrate);

    ~OpenH264Encoder() override;
    OpenH264Encoder(const OpenH264Encoder&) = delete;
    OpenH264Encoder& operator=(const OpenH264Encoder&) = delete;

    int width() const override { return w_; }
    int height() const override { return h_; }
    // A frame whose rows are wider than width() loses its extra columns, and
    // rows below height() are not read. Rows the frame does not hold
    // completely are padded with black.
    Result<std::vector<std::uint8_t>> encode(std::span<const std::uint8_t> bgrx, std::int64_t strideWidth) override;

private:
    struct Destroy {
        void operator()(ISVCEncoder* e) const;
    };
    OpenH264Encoder(std::unique_ptr<ISVCEncoder, Destroy> encoder, int w, int h, int fps);
    std::span<const std::uint8_t> cropped(std::span<const std::uint8_t> bgrx, std::int64_t strideWidth);

    std::unique_ptr<ISVCEncoder, Destroy> encoder_;
    int w_;
    int h_;
    int fps_;
    std::int64_t frame_ = 0;
    std::vector<std::uint8_t> i420_;  // one frame, allocated once
    std::vector<std::uint8_t> crop_;  // the cropped frame, when the stride differs
};

}  // namespace zintra::platform
