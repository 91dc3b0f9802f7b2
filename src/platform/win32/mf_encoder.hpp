#pragma once
// MfEncoder: H.264 (Annex B, Baseline) through the system's Media Foundation
// H.264 encoder transform (host::VideoEncoder). One per video run, used on
// one thread. The transform is held from open() until the encoder is closed
// or destroyed; every other Media Foundation object is released before the
// call that got it returns.

#include <windows.h>
#include <mftransform.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "host/platform.hpp"
#include "platform/win32/com_ref.hpp"
#include "platform/win32/mf_api.hpp"

namespace zintra::platform::win32 {

class MfEncoder final : public host::VideoEncoder {
public:
    // Output calls per encode() at most.
    static constexpr int kMaxDrainCalls = 8;

    // Sets up `transform` (one reference taken over): low latency, H.264
    // output type (bit rate, Baseline profile) before the NV12 input type,
    // output buffer size, begin streaming. On error the transform is closed.
    static Result<std::unique_ptr<MfEncoder>> open(const MfApi& api, ComRef<IMFTransform> transform, int width,
                                                   int height, int fps, int bitrate);
    ~MfEncoder() override { close(); }
    MfEncoder(const MfEncoder&) = delete;
    MfEncoder& operator=(const MfEncoder&) = delete;

    int width() const override { return w_; }
    int height() const override { return h_; }
    // One frame in; what the transform gives back for it (maybe nothing).
    Result<std::vector<std::uint8_t>> encode(std::span<const std::uint8_t> bgrx, std::int64_t strideWidth) override;
    // Ends streaming and lets the transform go; frames it still holds are
    // dropped. Safe to call again.
    void close();

private:
    MfEncoder(const MfApi& api, ComRef<IMFTransform> transform, int w, int h, int fps);

    struct Drained {
        std::vector<std::uint8_t> bytes;
        bool more = false;
    };
    struct BufferSample {
        ComRef<IMFSample> sample;
        ComRef<IMFMediaBuffer> buffer;
    };
    Result<ComRef<IMFMediaType>> newMediaType(const GUID& subtype);
    Result<BufferSample> newBufferSample(DWORD size);
    Result<Drained> drain();
    std::span<const std::uint8_t> cropped(std::span<const std::uint8_t> bgrx, std::int64_t strideWidth);

    const MfApi& api_;
    ComRef<IMFTransform> mft_;
    int w_;
    int h_;
    int fps_;
    std::int64_t frame_ = 0;
    DWORD outSize_ = 0;
    bool provides_ = false;
    std::vector<std::uint8_t> nv12_;
    std::vector<std::uint8_t> crop_;  // only for a capture of odd width
};

// Starts COM (multithreaded) and Media Foundation, then creates the system's
// H.264 encoder transform and opens it. "H.264 encoder unavailable (0x...)"
// when the system has none.
Result<std::unique_ptr<MfEncoder>> newMfH264Encoder(int width, int height, int fps, int bitrate);

}  // namespace zintra::platform::win32
