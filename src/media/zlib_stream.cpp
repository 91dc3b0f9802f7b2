/*
 * Wraps zlib's deflate and inflate streams for chunked transfer, and offers one-shot helpers. Each
 * ZlibDeflater or ZlibInflater owns a heap State holding a z_stream that persists across calls, so
 * later chunks share the compression history of earlier ones until reset(). The deflater appends
 * each chunk's output to a growing vector and ends it with a sync flush. The inflater checks that
 * a chunk yields exactly the expected bytes and is consumed entirely. deflateWhole and
 * inflateWhole use zlib's single-call compress2 and uncompress2 instead.
 */
#include "media/zlib_stream.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <string>

#include <zlib.h>

namespace zintra::media {
namespace {

// zlib counts in uInt; larger inputs are fed in pieces of this size.
constexpr std::size_t kMaxPiece = std::numeric_limits<uInt>::max() / 2;
// Smallest free output space offered to each deflate call, and the first size of chunk()'s output
// buffer, which then doubles.
constexpr std::size_t kMinOutputGrowth = 4096;

// Prefers the message zlib left in the stream, and falls back to the generic text for the return
// code when msg is null.
Error zlibError(const z_stream& strm, int code) {
    return makeError(std::string("zlib: ") + (strm.msg != nullptr ? strm.msg : zError(code)));
}

}  // namespace

// z_stream keeps a pointer back to itself: it lives on the heap and never moves.
struct ZlibDeflater::State {
    z_stream strm{};
    explicit State(int level) {
        // Levels outside 0..9 are clamped, so 12 becomes 9 and -1 becomes 0; an init failure is
        // reported as bad_alloc.
        if (deflateInit(&strm, std::clamp(level, 0, 9)) != Z_OK) throw std::bad_alloc();
    }
    ~State() { deflateEnd(&strm); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
};

ZlibDeflater::ZlibDeflater(int level) : state_(std::make_unique<State>(level)) {}
ZlibDeflater::~ZlibDeflater() = default;
ZlibDeflater::ZlibDeflater(ZlibDeflater&&) noexcept = default;
ZlibDeflater& ZlibDeflater::operator=(ZlibDeflater&&) noexcept = default;

std::vector<std::uint8_t> ZlibDeflater::chunk(std::span<const std::uint8_t> in) {
    std::vector<std::uint8_t> out;
    chunkInto(in, out);
    return out;
}

// Feeds the input in pieces of at most kMaxPiece bytes so avail_in fits a uInt, and flushes only
// after the last piece. Bytes already in out are kept, and used marks the end of written output.
// The do-while runs once even for empty input, so an empty chunk still carries the sync-flush
// marker.
void ZlibDeflater::chunkInto(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) {
    z_stream& strm = state_->strm;
    std::size_t used = out.size();
    std::size_t offset = 0;
    do {
        const std::size_t piece = std::min(kMaxPiece, in.size() - offset);
        const bool lastPiece = offset + piece == in.size();
        strm.next_in = const_cast<Bytef*>(in.data() + offset);  // zlib only reads it
        strm.avail_in = static_cast<uInt>(piece);
        offset += piece;
        const int flush = lastPiece ? Z_SYNC_FLUSH : Z_NO_FLUSH;
        // Deflate until the input is taken and, for the flush, the output
        // buffer was not filled (a full buffer may hide pending output).
        while (true) {
            // Free space is sized from deflateBound of the pending input plus a small margin, then
            // clamped to at least 4096 and at most kMaxPiece; 10 bytes of input, for example, get
            // 4096 bytes of room.
            const std::size_t bound = deflateBound(&strm, strm.avail_in) + 16;
            const std::size_t room = std::max(kMinOutputGrowth, std::min(bound, kMaxPiece));
            if (out.size() - used < room) out.resize(used + room);
            strm.next_out = out.data() + used;
            strm.avail_out = static_cast<uInt>(out.size() - used);
            const int ret = deflate(&strm, flush);
            // used is recomputed from what deflate left unwritten, so the next round appends right
            // after it.
            used = out.size() - strm.avail_out;
            if (ret == Z_STREAM_ERROR) throw std::bad_alloc();  // only on a corrupted state
            if (strm.avail_in == 0 && strm.avail_out != 0) break;
        }
    } while (offset < in.size());
    // Trims the slack that was added for deflate but not written.
    out.resize(used);
}

void ZlibDeflater::reset() { deflateReset(&state_->strm); }

struct ZlibInflater::State {
    z_stream strm{};
    State() {
        if (inflateInit(&strm) != Z_OK) throw std::bad_alloc();
    }
    ~State() { inflateEnd(&strm); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
};

ZlibInflater::ZlibInflater() : state_(std::make_unique<State>()) {}
ZlibInflater::~ZlibInflater() = default;
ZlibInflater::ZlibInflater(ZlibInflater&&) noexcept = default;
ZlibInflater& ZlibInflater::operator=(ZlibInflater&&) noexcept = default;

void ZlibInflater::reset() { inflateReset(&state_->strm); }

// Works in one pass with no growth: the size checks let both counts fit zlib's uInt. The result is
// "too long" when output would pass out.size() or input remains after the stream end, and "too
// short" when the input runs out before out is filled.
Result<void> ZlibInflater::chunkInto(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    if (in.size() > kMaxPiece || out.size() > kMaxPiece) return makeError("chunk too long");
    z_stream& strm = state_->strm;
    strm.next_in = const_cast<Bytef*>(in.data());  // zlib only reads it
    strm.avail_in = static_cast<uInt>(in.size());
    strm.next_out = out.data();
    strm.avail_out = static_cast<uInt>(out.size());
    std::uint8_t spare = 0;
    // Once out is full any further byte is one too many; zlib wants a
    // non-null output pointer even for an empty chunk.
    bool probing = out.empty();
    if (probing) {
        strm.next_out = &spare;
        strm.avail_out = 1;
    }
    while (true) {
        const int ret = inflate(&strm, Z_SYNC_FLUSH);
        if (ret == Z_NEED_DICT || ret == Z_DATA_ERROR || ret == Z_MEM_ERROR || ret == Z_STREAM_ERROR) {
            return zlibError(strm, ret);
        }
        // The spare byte was written, so the chunk produces at least one byte more than out holds.
        if (probing && strm.avail_out == 0) return makeError("chunk too long");
        if (ret == Z_STREAM_END) {
            if (strm.avail_in != 0) return makeError("chunk too long");
            break;
        }
        // All input is taken; the outcome is judged after the loop.
        if (strm.avail_in == 0) break;
        // out is exactly full but input remains, so the one-byte spare is swapped in to see
        // whether that input yields more output or only flush bytes.
        if (strm.avail_out == 0 && !probing) {
            probing = true;
            strm.next_out = &spare;
            strm.avail_out = 1;
            continue;
        }
        // No progress is possible even though input and output room are both left.
        if (ret == Z_BUF_ERROR) return makeError("chunk too short");
    }
    if (!probing && strm.avail_out != 0) return makeError("chunk too short");
    return {};
}

// Grows the output vector as needed, starting at 4096 bytes and doubling up to maxOut (4096, 8192,
// 16384, ...), and fails once maxOut bytes are used while zlib still wants room. It stops at the
// stream end, or when all input is taken with output space to spare; input left after the stream
// end counts as too long.
Result<std::vector<std::uint8_t>> ZlibInflater::chunk(std::span<const std::uint8_t> in, std::size_t maxOut) {
    if (in.size() > kMaxPiece) return makeError("chunk too long");
    z_stream& strm = state_->strm;
    std::vector<std::uint8_t> out;
    std::size_t used = 0;
    strm.next_in = const_cast<Bytef*>(in.data());
    strm.avail_in = static_cast<uInt>(in.size());
    while (true) {
        if (out.size() == used) {
            if (used >= maxOut) return makeError("chunk too long");
            out.resize(std::min(maxOut, std::max(kMinOutputGrowth, used * 2)));
        }
        strm.next_out = out.data() + used;
        strm.avail_out = static_cast<uInt>(std::min(out.size() - used, kMaxPiece));
        const int ret = inflate(&strm, Z_SYNC_FLUSH);
        // used is taken from next_out rather than from avail_out, because avail_out was capped at
        // kMaxPiece.
        used = static_cast<std::size_t>(strm.next_out - out.data());
        if (ret == Z_NEED_DICT || ret == Z_DATA_ERROR || ret == Z_MEM_ERROR || ret == Z_STREAM_ERROR) {
            return zlibError(strm, ret);
        }
        if (ret == Z_STREAM_END || (strm.avail_in == 0 && strm.avail_out != 0)) break;
    }
    if (strm.avail_in != 0) return makeError("chunk too long");
    out.resize(used);
    return out;
}

// One-shot compression into a buffer sized by compressBound, which is large enough for any input;
// any failure throws bad_alloc, and the buffer is trimmed to the compressed size.
std::vector<std::uint8_t> deflateWhole(std::span<const std::uint8_t> in, int level) {
    uLongf size = compressBound(static_cast<uLong>(in.size()));
    std::vector<std::uint8_t> out(size);
    if (compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), std::clamp(level, 0, 9)) != Z_OK) {
        throw std::bad_alloc();
    }
    out.resize(size);
    return out;
}

// uncompress2 reports both the bytes it wrote and the bytes it read. A full buffer together with
// Z_BUF_ERROR means the stream wanted to write more than expected. Fewer bytes than expected means
// the stream is too short. Input left unread after a complete stream also counts as too long.
Result<std::vector<std::uint8_t>> inflateWhole(std::span<const std::uint8_t> in, std::size_t expected) {
    std::vector<std::uint8_t> out(expected);
    uLongf size = static_cast<uLongf>(expected);
    uLong consumed = static_cast<uLong>(in.size());
    const int ret = uncompress2(out.data(), &size, in.data(), &consumed);
    if (ret == Z_BUF_ERROR && size == expected) return makeError("stream too long");
    if (ret != Z_OK) return makeError(std::string("zlib: ") + zError(ret));
    if (size != expected) return makeError("stream too short");
    if (consumed != in.size()) return makeError("stream too long");
    return out;
}

}  // namespace zintra::media
