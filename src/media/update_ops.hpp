#pragma once
// The byte layouts of the second picture stream's `update` (type 20) and
// `cursorShape` (type 21) messages, plaintext before sealing (docs/stream2.md).
// UpdateWriter builds the messages of one frame, splitting it at a byte cap
// so that no operation straddles two messages; parseUpdate reads one message
// back, strictly. All integers little-endian.

#include "media/rect.hpp"
#include "util/result.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zintra::media {

inline constexpr std::uint8_t kUpdateMessageType = 20;
inline constexpr std::uint8_t kCursorShapeMessageType = 21;
// type, u32 seq, u8 flags
inline constexpr std::size_t kUpdateHeaderBytes = 6;
// u8 op, u16 x, y, w, h
inline constexpr std::size_t kOpHeaderBytes = 9;
inline constexpr std::uint8_t kLastMessageFlag = 1;
// Below the relay's 1 MiB message cap with room for the seal.
inline constexpr std::size_t kDefaultUpdateCap = 1'000'000;

enum class OpCode : std::uint8_t {
    fill = 1,
    copy = 2,
    palette = 3,
    raw = 4,
    jpeg = 5,
    jpegTables = 6,
    videoConfig = 7,
    videoFrame = 8,
    videoEnd = 9,
};

enum class RawFilter : std::uint8_t { none = 0, paeth = 1 };

// Builds the `update` messages of one frame. Every op method checks its own
// fields (coordinates fit u16, rect not empty, 1..256 colours, ...) and
// returns an error without writing anything when they do not, or when the op
// alone would not fit in one message under the cap.
class UpdateWriter {
public:
    explicit UpdateWriter(std::size_t messageCap = kDefaultUpdateCap);

    // Starts frame `seq`, dropping whatever an unfinished frame held.
    void begin(std::uint32_t seq);

    Result<void> fill(const Rect& r, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
    // The w x h area at (srcX, srcY) drawn at dst.
    Result<void> copy(const Rect& dst, std::int64_t srcX, std::int64_t srcY);
    // colours 0xRRGGBB (1 to 256 of them); zchunk: this op's chunk of zlib stream 0.
    Result<void> palette(const Rect& r, std::span<const std::uint32_t> colours,
                         std::span<const std::uint8_t> zchunk);
    // zchunk: this op's chunk of zlib stream 1.
    Result<void> raw(const Rect& r, RawFilter filter, std::span<const std::uint8_t> zchunk);
    // The same with the filter as on the wire (0 or 1; others are refused).
    Result<void> raw(const Rect& r, std::uint8_t filter, std::span<const std::uint8_t> zchunk);
    // An abbreviated JPEG (no DQT/DHT) to be completed with the tables stored under `table`.
    Result<void> jpeg(const Rect& r, std::uint8_t table, std::span<const std::uint8_t> abbreviated);
    // DQT and DHT segments, markers included, no SOI/EOI.
    Result<void> jpegTables(std::uint8_t table, std::span<const std::uint8_t> segments);
    Result<void> videoConfig(int w, int h, std::string_view codec);
    Result<void> videoFrame(int w, int h, bool key, std::span<const std::uint8_t> accessUnit);
    Result<void> videoEnd();

    // The frame's messages, the last one flagged; none when no op was written
    // unless evenIfEmpty (then one message without ops). The writer is then
    // empty and needs begin() again.
    std::vector<std::vector<std::uint8_t>> finish(bool evenIfEmpty = false);

    bool empty() const { return ops_ == 0; }
    std::size_t ops() const { return ops_; }
    // Bytes of all messages of the frame so far, headers included.
    std::size_t bytes() const;
    std::size_t messageCap() const { return cap_; }

private:
    // Opens a message if none or if `opBytes` more would pass the cap;
    // returns where the op is to be written.
    Result<std::vector<std::uint8_t>*> room(std::size_t opBytes);
    Result<std::vector<std::uint8_t>*> header(OpCode op, const Rect& r, std::size_t fieldBytes);
    void openMessage();

    std::size_t cap_;
    std::uint32_t seq_ = 0;
    std::size_t ops_ = 0;
    std::vector<std::vector<std::uint8_t>> messages_;
};

// One operation as read from a message; spans point into the message.
struct ParsedOp {
    OpCode op{};
    Rect rect;  // x, y, w, h as written
    // fill
    std::uint8_t red = 0, green = 0, blue = 0;
    // copy
    std::int64_t srcX = 0, srcY = 0;
    // palette: n x (R, G, B)
    std::span<const std::uint8_t> colours;
    // raw: filter; jpeg/jpegTables: table; videoFrame: key (0/1)
    std::uint8_t selector = 0;
    // palette/raw: zlib chunk; jpeg: abbreviated image; jpegTables: segments;
    // videoConfig: codec string; videoFrame: access unit
    std::span<const std::uint8_t> data;

    std::size_t colourCount() const { return colours.size() / 3; }
    RawFilter filter() const { return static_cast<RawFilter>(selector); }
    std::uint8_t table() const { return selector; }
    bool key() const { return selector != 0; }
    std::string_view codec() const {
        return {reinterpret_cast<const char*>(data.data()), data.size()};
    }
};

struct ParsedUpdate {
    std::uint32_t seq = 0;
    bool last = false;
    std::vector<ParsedOp> ops;
};

// Reads one `update` message (type byte first) for a picture of
// width x height. Errors ("not an update", "message too short", "unknown op",
// "op truncated", "op outside picture", "bad op fields") for anything a
// viewer must treat as a fault. Drawing ops (fill, copy source and
// destination, palette, raw, jpeg) must lie inside the picture; raw filters
// other than 0 and 1 are refused.
Result<ParsedUpdate> parseUpdate(std::span<const std::uint8_t> message, std::int64_t width,
                                 std::int64_t height);

// cursorShape: u16 w, h, hotX, hotY, then a complete zlib stream of w*h*4
// bytes RGBA. w = 0 with nothing after the hot spot: unknown shape.
struct CursorShapeLayout {
    std::uint16_t w = 0, h = 0, hotX = 0, hotY = 0;
    std::span<const std::uint8_t> zlibRgba;
};

// Unknown shape when w == 0 (the stream is then not written).
std::vector<std::uint8_t> writeCursorShape(std::uint16_t w, std::uint16_t h, std::uint16_t hotX,
                                           std::uint16_t hotY, std::span<const std::uint8_t> zlibRgba);
Result<CursorShapeLayout> parseCursorShape(std::span<const std::uint8_t> message);

}  // namespace zintra::media
