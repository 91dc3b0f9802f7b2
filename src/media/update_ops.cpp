/*
 * Builds and parses the stream's update and cursor-shape messages, all little-endian. UpdateWriter
 * keeps a list of messages for one seq. Each message begins with the type byte, the u32 seq and a
 * flags byte at offset 5. Each op is a code byte, then x, y, w and h as u16, then its own fields.
 * room opens a new message whenever the next op would pass the cap, and finish marks the last one;
 * call begin, add the ops, then finish. parseUpdate reads the same layout back, checking each
 * length against the bytes left and each drawing rect against the picture.
 */
#include "media/update_ops.hpp"

#include <limits>

namespace zintra::media {
namespace {

// 65535, because every coordinate and side travels as a u16.
constexpr std::int64_t kMaxCoordinate = std::numeric_limits<std::uint16_t>::max();

// Low byte first: 0x1234 becomes 34 12.
void putU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void putBytes(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

bool fitsU16(std::int64_t v) { return v >= 0 && v <= kMaxCoordinate; }

// x + w and y + h stay within u16 range too, so the rect is drawable on the
// largest picture the layout can describe.
bool drawable(const Rect& r) {
    // Example: x 65000 with w 600 ends at 65600, past 65536, so it is refused. Sides of 0 are
    // refused too.
    return r.w > 0 && r.h > 0 && fitsU16(r.x) && fitsU16(r.y) && fitsU16(r.w) && fitsU16(r.h) &&
           r.x + r.w <= kMaxCoordinate + 1 && r.y + r.h <= kMaxCoordinate + 1;
}

// Payload lengths travel as u32.
bool fitsU32(std::size_t n) { return n <= std::numeric_limits<std::uint32_t>::max(); }

Error badRect() { return makeError("rect out of range"); }

// Little-endian reads with a cursor that refuses to run past the end.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    // at_ never passes the size, so the subtraction cannot wrap. The read methods do not check
    // bounds themselves; callers call has before each read.
    bool has(std::size_t n) const { return bytes_.size() - at_ >= n; }
    bool done() const { return at_ == bytes_.size(); }
    std::uint8_t u8() { return bytes_[at_++]; }
    std::uint16_t u16() {
        const auto v = static_cast<std::uint16_t>(bytes_[at_] | (bytes_[at_ + 1] << 8));
        at_ += 2;
        return v;
    }
    std::uint32_t u32() {
        std::uint32_t v = 0;
        // Byte 3 is read first so that it ends up in the most significant position.
        for (int i = 3; i >= 0; --i) v = (v << 8) | bytes_[at_ + static_cast<std::size_t>(i)];
        at_ += 4;
        return v;
    }
    std::span<const std::uint8_t> take(std::size_t n) {
        auto s = bytes_.subspan(at_, n);
        at_ += n;
        return s;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

bool inside(const Rect& r, std::int64_t width, std::int64_t height) {
    // Only the far edges are checked, since parsed coordinates come from u16 and are never
    // negative.
    return r.x + r.w <= width && r.y + r.h <= height;
}

}  // namespace

UpdateWriter::UpdateWriter(std::size_t messageCap) : cap_(messageCap) {}

// Messages from an unfinished earlier round are discarded.
void UpdateWriter::begin(std::uint32_t seq) {
    seq_ = seq;
    ops_ = 0;
    messages_.clear();
}

void UpdateWriter::openMessage() {
    auto& m = messages_.emplace_back();
    m.reserve(256);
    m.push_back(kUpdateMessageType);
    putU32(m, seq_);
    // The flags byte starts at 0; finish sets the last-message bit in it at offset 5.
    m.push_back(0);
}

Result<std::vector<std::uint8_t>*> UpdateWriter::room(std::size_t opBytes) {
    // An op that cannot fit even in a fresh message is refused, however full the current message
    // is.
    if (kUpdateHeaderBytes + opBytes > cap_) return makeError("operation larger than message cap");
    // Example: with cap 1000, a current message of 990 bytes and an op of 20 bytes, a new message
    // is opened.
    if (messages_.empty() || messages_.back().size() + opBytes > cap_) openMessage();
    ++ops_;
    return &messages_.back();
}

Result<std::vector<std::uint8_t>*> UpdateWriter::header(OpCode op, const Rect& r, std::size_t fieldBytes) {
    auto m = room(kOpHeaderBytes + fieldBytes);
    if (!m.ok()) return m;
    auto& out = **m;
    out.reserve(out.size() + kOpHeaderBytes + fieldBytes);
    out.push_back(static_cast<std::uint8_t>(op));
    // The u16 casts are exact because the callers check r with drawable first. jpegTables and
    // videoEnd pass a default Rect.
    putU16(out, static_cast<std::uint16_t>(r.x));
    putU16(out, static_cast<std::uint16_t>(r.y));
    putU16(out, static_cast<std::uint16_t>(r.w));
    putU16(out, static_cast<std::uint16_t>(r.h));
    return m;
}

Result<void> UpdateWriter::fill(const Rect& r, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    if (!drawable(r)) return badRect();
    auto m = header(OpCode::fill, r, 3);
    if (!m.ok()) return m.error();
    (*m)->push_back(red);
    (*m)->push_back(green);
    (*m)->push_back(blue);
    return {};
}

Result<void> UpdateWriter::copy(const Rect& dst, std::int64_t srcX, std::int64_t srcY) {
    // The source rectangle, at the destination's size, must be drawable as well.
    if (!drawable(dst) || !drawable(Rect{srcX, srcY, dst.w, dst.h})) return badRect();
    auto m = header(OpCode::copy, dst, 4);
    if (!m.ok()) return m.error();
    putU16(**m, static_cast<std::uint16_t>(srcX));
    putU16(**m, static_cast<std::uint16_t>(srcY));
    return {};
}

Result<void> UpdateWriter::palette(const Rect& r, std::span<const std::uint32_t> colours,
                                   std::span<const std::uint8_t> zchunk) {
    if (!drawable(r)) return badRect();
    // The count byte holds n - 1, so 1 to 256 colours fit.
    if (colours.empty() || colours.size() > 256) return makeError("bad colour count");
    if (!fitsU32(zchunk.size())) return makeError("operation larger than message cap");
    auto m = header(OpCode::palette, r, 1 + 3 * colours.size() + 4 + zchunk.size());
    if (!m.ok()) return m.error();
    auto& out = **m;
    out.push_back(static_cast<std::uint8_t>(colours.size() - 1));
    for (std::uint32_t c : colours) {
        // Bits 16 to 23, 8 to 15 and 0 to 7 of each colour are written in that order, and the top
        // byte is dropped. Example: 0x00AABBCC writes AA BB CC.
        out.push_back(static_cast<std::uint8_t>(c >> 16));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
        out.push_back(static_cast<std::uint8_t>(c));
    }
    putU32(out, static_cast<std::uint32_t>(zchunk.size()));
    putBytes(out, zchunk);
    return {};
}

Result<void> UpdateWriter::raw(const Rect& r, RawFilter filter, std::span<const std::uint8_t> zchunk) {
    // Forwards to the byte form, which also takes filter values given directly.
    return raw(r, static_cast<std::uint8_t>(filter), zchunk);
}

Result<void> UpdateWriter::raw(const Rect& r, std::uint8_t filter, std::span<const std::uint8_t> zchunk) {
    if (!drawable(r)) return badRect();
    // Values above paeth's are refused.
    if (filter > static_cast<std::uint8_t>(RawFilter::paeth)) return makeError("bad filter");
    if (!fitsU32(zchunk.size())) return makeError("operation larger than message cap");
    auto m = header(OpCode::raw, r, 1 + 4 + zchunk.size());
    if (!m.ok()) return m.error();
    (*m)->push_back(filter);
    putU32(**m, static_cast<std::uint32_t>(zchunk.size()));
    putBytes(**m, zchunk);
    return {};
}

Result<void> UpdateWriter::jpeg(const Rect& r, std::uint8_t table, std::span<const std::uint8_t> abbreviated) {
    if (!drawable(r)) return badRect();
    if (!fitsU32(abbreviated.size())) return makeError("operation larger than message cap");
    // The table byte names the stored segments that the receiver splices in front of these bytes.
    auto m = header(OpCode::jpeg, r, 1 + 4 + abbreviated.size());
    if (!m.ok()) return m.error();
    (*m)->push_back(table);
    putU32(**m, static_cast<std::uint32_t>(abbreviated.size()));
    putBytes(**m, abbreviated);
    return {};
}

Result<void> UpdateWriter::jpegTables(std::uint8_t table, std::span<const std::uint8_t> segments) {
    if (!fitsU32(segments.size())) return makeError("operation larger than message cap");
    auto m = header(OpCode::jpegTables, Rect{}, 1 + 4 + segments.size());
    if (!m.ok()) return m.error();
    (*m)->push_back(table);
    putU32(**m, static_cast<std::uint32_t>(segments.size()));
    putBytes(**m, segments);
    return {};
}

Result<void> UpdateWriter::videoConfig(int w, int h, std::string_view codec) {
    // The video size must be drawable, like any rect.
    if (!drawable(Rect{0, 0, w, h})) return badRect();
    // The length travels in one byte.
    if (codec.size() > 255) return makeError("codec string too long");
    auto m = header(OpCode::videoConfig, Rect{0, 0, w, h}, 1 + codec.size());
    if (!m.ok()) return m.error();
    (*m)->push_back(static_cast<std::uint8_t>(codec.size()));
    (*m)->insert((*m)->end(), codec.begin(), codec.end());
    return {};
}

Result<void> UpdateWriter::videoFrame(int w, int h, bool key, std::span<const std::uint8_t> accessUnit) {
    if (!drawable(Rect{0, 0, w, h})) return badRect();
    if (!fitsU32(accessUnit.size())) return makeError("operation larger than message cap");
    auto m = header(OpCode::videoFrame, Rect{0, 0, w, h}, 1 + 4 + accessUnit.size());
    if (!m.ok()) return m.error();
    (*m)->push_back(key ? 1 : 0);
    putU32(**m, static_cast<std::uint32_t>(accessUnit.size()));
    putBytes(**m, accessUnit);
    return {};
}

Result<void> UpdateWriter::videoEnd() {
    // Writes only the op header, with no fields.
    auto m = header(OpCode::videoEnd, Rect{}, 0);
    if (!m.ok()) return m.error();
    return {};
}

std::vector<std::vector<std::uint8_t>> UpdateWriter::finish(bool evenIfEmpty) {
    // evenIfEmpty yields a header-only message, so a frame with no ops still carries the
    // last-message flag.
    if (messages_.empty() && evenIfEmpty) openMessage();
    if (!messages_.empty()) messages_.back()[5] |= kLastMessageFlag;
    auto out = std::move(messages_);
    // A moved-from vector is valid but unspecified, so clear makes it empty for the next begin.
    messages_.clear();
    ops_ = 0;
    return out;
}

// The total of the messages built since begin, headers included.
std::size_t UpdateWriter::bytes() const {
    std::size_t n = 0;
    for (const auto& m : messages_) n += m.size();
    return n;
}

Result<ParsedUpdate> parseUpdate(std::span<const std::uint8_t> message, std::int64_t width,
                                 std::int64_t height) {
    Reader in(message);
    if (!in.has(1) || in.u8() != kUpdateMessageType) return makeError("not an update");
    // Four bytes of seq and one of flags.
    if (!in.has(5)) return makeError("message too short");
    ParsedUpdate update;
    update.seq = in.u32();
    update.last = (in.u8() & kLastMessageFlag) != 0;
    while (!in.done()) {
        if (!in.has(kOpHeaderBytes)) return makeError("op truncated");
        ParsedOp op;
        const std::uint8_t code = in.u8();
        // Codes are accepted from fill to videoEnd inclusive.
        if (code < static_cast<std::uint8_t>(OpCode::fill) || code > static_cast<std::uint8_t>(OpCode::videoEnd)) {
            return makeError("unknown op");
        }
        op.op = static_cast<OpCode>(code);
        op.rect.x = in.u16();
        op.rect.y = in.u16();
        op.rect.w = in.u16();
        op.rect.h = in.u16();
        // Length-prefixed payload after `fixed` bytes of fields.
        auto payload = [&in](std::size_t lengthBytes) -> Result<std::span<const std::uint8_t>> {
            if (!in.has(lengthBytes)) return makeError("op truncated");
            // videoConfig has a one-byte length; the others have four-byte lengths.
            const std::size_t n = lengthBytes == 1 ? in.u8() : in.u32();
            if (!in.has(n)) return makeError("op truncated");
            return in.take(n);
        };
        switch (op.op) {
        case OpCode::fill:
            if (!in.has(3)) return makeError("op truncated");
            op.red = in.u8();
            op.green = in.u8();
            op.blue = in.u8();
            break;
        case OpCode::copy:
            if (!in.has(4)) return makeError("op truncated");
            op.srcX = in.u16();
            op.srcY = in.u16();
            // The source is checked here; the destination is checked with the other drawing ops
            // below.
            if (!inside(Rect{op.srcX, op.srcY, op.rect.w, op.rect.h}, width, height)) {
                return makeError("op outside picture");
            }
            break;
        case OpCode::palette: {
            if (!in.has(1)) return makeError("op truncated");
            // n ranges from 1 to 256, matching what UpdateWriter::palette writes.
            const std::size_t n = std::size_t{in.u8()} + 1;
            if (!in.has(3 * n)) return makeError("op truncated");
            op.colours = in.take(3 * n);
            auto data = payload(4);
            if (!data.ok()) return data.error();
            op.data = *data;
            break;
        }
        case OpCode::raw:
        case OpCode::jpeg:
        case OpCode::jpegTables:
        case OpCode::videoFrame: {
            if (!in.has(1)) return makeError("op truncated");
            op.selector = in.u8();
            // For raw the selector is the filter, and only 0 and 1 are accepted. For jpeg and
            // jpegTables it is the table index, and for videoFrame the key flag.
            if (op.op == OpCode::raw && op.selector > 1) return makeError("bad op fields");
            auto data = payload(4);
            if (!data.ok()) return data.error();
            op.data = *data;
            break;
        }
        case OpCode::videoConfig: {
            auto data = payload(1);
            if (!data.ok()) return data.error();
            op.data = *data;
            break;
        }
        case OpCode::videoEnd:
            break;
        }
        const bool draws = op.op == OpCode::fill || op.op == OpCode::copy || op.op == OpCode::palette ||
                           op.op == OpCode::raw || op.op == OpCode::jpeg;
        // Table and video ops are not checked against the picture.
        if (draws && !inside(op.rect, width, height)) return makeError("op outside picture");
        update.ops.push_back(op);
    }
    return update;
}

std::vector<std::uint8_t> writeCursorShape(std::uint16_t w, std::uint16_t h, std::uint16_t hotX,
                                           std::uint16_t hotY, std::span<const std::uint8_t> zlibRgba) {
    std::vector<std::uint8_t> out;
    out.reserve(9 + zlibRgba.size());
    out.push_back(kCursorShapeMessageType);
    putU16(out, w);
    // A width of 0 forces zeros into the other fields and omits the pixel data, giving a 9-byte
    // message.
    putU16(out, w == 0 ? 0 : h);
    putU16(out, w == 0 ? 0 : hotX);
    putU16(out, w == 0 ? 0 : hotY);
    if (w != 0) putBytes(out, zlibRgba);
    return out;
}

Result<CursorShapeLayout> parseCursorShape(std::span<const std::uint8_t> message) {
    Reader in(message);
    if (!in.has(1) || in.u8() != kCursorShapeMessageType) return makeError("not a cursor shape");
    if (!in.has(8)) return makeError("message too short");
    CursorShapeLayout shape;
    shape.w = in.u16();
    shape.h = in.u16();
    shape.hotX = in.u16();
    shape.hotY = in.u16();
    // Every byte after the 9-byte header belongs to the compressed pixels.
    shape.zlibRgba = message.subspan(9);
    // A width of 0 must come with no data, and any other width with some data; h and the hotspot
    // are not checked.
    if (shape.w == 0 && !shape.zlibRgba.empty()) return makeError("bad cursor shape");
    if (shape.w != 0 && shape.zlibRgba.empty()) return makeError("message too short");
    return shape;
}

}  // namespace zintra::media
