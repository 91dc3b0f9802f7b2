#pragma once
// Persistent zlib (RFC 1950) streams of the second picture stream: every
// chunk ends with a sync flush, so the peer inflates it completely on arrival
// with the dictionary of all chunks before it. The first chunk after a reset
// starts with the 2-byte zlib header.

#include "util/result.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace zintra::media {

// Level 1 is the default: on the palette indices of a full text page it
// takes a fifth of level 6's CPU for 20 % more bytes; level 3 a third of the
// CPU for 14 % more (bench_stream2, BM_ZlibPalettePage).
inline constexpr int kDefaultZlibLevel = 1;

class ZlibDeflater {
public:
    explicit ZlibDeflater(int level = kDefaultZlibLevel);
    ~ZlibDeflater();
    ZlibDeflater(ZlibDeflater&&) noexcept;
    ZlibDeflater& operator=(ZlibDeflater&&) noexcept;

    // The chunk that carries `in`, ending with a sync flush (00 00 FF FF).
    std::vector<std::uint8_t> chunk(std::span<const std::uint8_t> in);
    // The same, appended to `out`.
    void chunkInto(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out);
    // Starts a new stream (its next chunk begins with a zlib header).
    void reset();

private:
    struct State;
    std::unique_ptr<State> state_;
};

class ZlibInflater {
public:
    ZlibInflater();
    ~ZlibInflater();
    ZlibInflater(ZlibInflater&&) noexcept;
    ZlibInflater& operator=(ZlibInflater&&) noexcept;

    // Inflates one whole chunk, which must yield exactly out.size() bytes and
    // be consumed entirely. Errors: "zlib: <zlib's text>", "chunk too short",
    // "chunk too long". After an error the stream is broken until reset().
    Result<void> chunkInto(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
    // Inflates one whole chunk of unknown output size (at most maxOut bytes).
    Result<std::vector<std::uint8_t>> chunk(std::span<const std::uint8_t> in,
                                            std::size_t maxOut = std::size_t{64} << 20);
    void reset();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A complete zlib stream of `in` (the cursor shape's pixels).
std::vector<std::uint8_t> deflateWhole(std::span<const std::uint8_t> in, int level = 6);
// Inflates a complete zlib stream that must yield exactly `expected` bytes.
Result<std::vector<std::uint8_t>> inflateWhole(std::span<const std::uint8_t> in, std::size_t expected);

}  // namespace zintra::media
