#pragma once
// The reference viewer of the second picture stream: an RGBA picture that
// `update` messages are applied to, op by op, as docs/stream2.md describes.
// Used by the tests, the test-vector generator, the scripted viewer and the
// comparison harness. Video ops are handed to an optional hook (there is no
// H.264 decoder here).

#include "media/update_ops.hpp"
#include "media/zlib_stream.hpp"
#include "util/result.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace zintra::media {

namespace detail {
struct JpegDecompressor;
}

class UpdateDecoder {
public:
    // Receives each video op (videoConfig, videoFrame, videoEnd) in order,
    // with the picture to draw a decoded frame on.
    using VideoHook = std::function<Result<void>(const ParsedOp&, UpdateDecoder&)>;

    UpdateDecoder();
    ~UpdateDecoder();
    UpdateDecoder(UpdateDecoder&&) noexcept;
    UpdateDecoder& operator=(UpdateDecoder&&) noexcept;

    // A hello: a w x h picture (opaque black), no tables, fresh inflaters.
    void reset(std::int64_t w, std::int64_t h);
    // The stream part of a hello alone: no tables, fresh inflaters, the
    // picture kept.
    void resetStreams();
    // Replaces the picture's pixels (RGBA, w*h*4 bytes), e.g. a known start.
    Result<void> setPicture(std::span<const std::uint8_t> rgba);

    // Applies one `update` message. On an error the picture holds the ops
    // before the faulty one, and the stream must be reset.
    Result<void> apply(std::span<const std::uint8_t> message);

    void setVideoHook(VideoHook hook) { videoHook_ = std::move(hook); }
    // Keeps a copy of every rebuilt JPEG file (for the test vectors).
    void recordJpegFiles(bool on) { recordJpeg_ = on; }
    const std::vector<std::vector<std::uint8_t>>& jpegFiles() const { return jpegFiles_; }

    std::int64_t width() const { return w_; }
    std::int64_t height() const { return h_; }
    std::span<const std::uint8_t> rgba() const { return picture_; }
    std::span<std::uint8_t> rgba() { return picture_; }
    // seq of the last message applied, and whether it ended its frame.
    std::uint32_t lastSeq() const { return lastSeq_; }
    bool frameComplete() const { return frameComplete_; }

private:
    Result<void> applyOp(const ParsedOp& op);
    Result<void> palette(const ParsedOp& op);
    Result<void> raw(const ParsedOp& op);
    Result<void> jpeg(const ParsedOp& op);
    void copy(const ParsedOp& op);
    std::uint8_t* at(std::int64_t x, std::int64_t y) { return picture_.data() + (y * w_ + x) * 4; }

    std::int64_t w_ = 0, h_ = 0;
    std::vector<std::uint8_t> picture_;
    ZlibInflater paletteStream_, rawStream_;
    std::array<std::vector<std::uint8_t>, 256> tables_;
    std::array<bool, 256> haveTable_{};
    std::unique_ptr<detail::JpegDecompressor> jpeg_;
    VideoHook videoHook_;
    bool recordJpeg_ = false;
    std::vector<std::vector<std::uint8_t>> jpegFiles_;
    std::vector<std::uint8_t> scratch_, file_;
    std::uint32_t lastSeq_ = 0;
    bool frameComplete_ = true;
};

}  // namespace zintra::media
