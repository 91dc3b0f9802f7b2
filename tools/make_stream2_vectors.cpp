// Writes the second picture stream's test vectors, tests/vectors/stream2/*.json
// (format: tests/vectors/stream2/README.md), from the C++ writer and encoder;
// each vector's expected picture comes from the reference decoder.
//
//   make_stream2_vectors OUT_DIR

#include "media/colour_palette.hpp"
#include "media/content_encoder.hpp"
#include "media/raw_pixels.hpp"
#include "media/update_decoder.hpp"
#include "media/update_ops.hpp"
#include "media/zlib_stream.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace {

using namespace zintra::media;
using Bytes = std::vector<std::uint8_t>;

// Lower-case hex with two digits per byte, high nibble first: {0x0A, 0xFF} becomes "0aff".
std::string hex(std::span<const std::uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Every failure prints one line to stderr and exits with status 1. Files already written for
// earlier vectors stay on disk.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "make_stream2_vectors: %s\n", what.c_str());
    std::exit(1);
}

void check(const zintra::Result<void>& r, const char* what) {
    if (!r.ok()) fail(std::string(what) + ": " + r.message());
}

// A picture in both forms the tools need: BGRX for the encoder, RGBA for the vector.
struct Picture {
    int w, h;
    Bytes bgrx;
    Picture(int width, int height) : w(width), h(height), bgrx(static_cast<std::size_t>(width * height * 4), 0) {}
    // Stores 0xRRGGBB as the bytes B, G, R, 0: for example, 0x102030 is stored as 30 20 10 00.
    void set(int x, int y, std::uint32_t rgb) {
        std::uint8_t* p = bgrx.data() + (y * w + x) * 4;
        p[0] = static_cast<std::uint8_t>(rgb), p[1] = static_cast<std::uint8_t>(rgb >> 8);
        p[2] = static_cast<std::uint8_t>(rgb >> 16), p[3] = 0;
    }
    // Swaps to R, G, B and sets alpha to 255, which is the form of the picture written to the
    // vector files.
    Bytes rgba() const {
        Bytes out(bgrx.size());
        for (std::size_t i = 0; i < bgrx.size(); i += 4) {
            out[i] = bgrx[i + 2], out[i + 1] = bgrx[i + 1], out[i + 2] = bgrx[i], out[i + 3] = 255;
        }
        return out;
    }
};

// Every pixel different, so that a wrong copy or offset shows.
Picture patterned(int w, int h) {
    Picture p(w, h);
    for (int y = 0; y < h; ++y) {
        // Red is x*16, green is y*16 and blue is (x+y)*5. For example, pixel (2, 3) is 0x203019.
        for (int x = 0; x < w; ++x) p.set(x, y, static_cast<std::uint32_t>((x * 16) << 16 | (y * 16) << 8 | ((x + y) * 5)));
    }
    return p;
}

// Marks the place between messages where a hello with reset stands. It carries no bytes.
struct Reset {};
using Entry = std::variant<Bytes, Reset>;

struct Vector {
    std::string name, description;
    Picture initial;
    std::vector<Entry> messages;
    // Any value of 0 or above is written out as expectedTolerance. The default of -1 leaves that
    // key out.
    int tolerance = -1;  // -1: exact
};

// Moves each message of a finished frame onto the vector's list, keeping their order.
void add(std::vector<Bytes>&& frame, std::vector<Entry>& to) {
    for (auto& m : frame) to.emplace_back(std::move(m));
}

// The index rows of a palette op packed by hand (the encoder's packer is
// what the vectors check).
Bytes packIndices(const std::vector<int>& indices, int w, int h, std::size_t n) {
    // Indices are packed high bit first, with rows padded to paletteRowBytes. For example, at 2
    // bits a pixel, x = 5 starts at bit 10, so it goes into byte 1 shifted left by 8 - 2 - 2 = 4.
    const int bits = paletteBits(n);
    const std::size_t rowBytes = paletteRowBytes(w, n);
    Bytes out(rowBytes * static_cast<std::size_t>(h), 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int bit = x * bits;
            out[static_cast<std::size_t>(y) * rowBytes + static_cast<std::size_t>(bit / 8)] |=
                static_cast<std::uint8_t>(indices[static_cast<std::size_t>(y * w + x)] << (8 - bits - bit % 8));
        }
    }
    return out;
}

std::vector<Vector> vectors() {
    std::vector<Vector> out;

    {
        // The picture is 9x7, so the third fill at (8, 6) covers exactly its last pixel.
        Vector v{"fill", "fill ops, one overlapping another, one covering a single pixel at the corner", patterned(9, 7), {}};
        UpdateWriter w;
        w.begin(1);
        check(w.fill({1, 1, 5, 4}, 0xFF, 0x00, 0x80), "fill");
        check(w.fill({3, 2, 6, 5}, 0x10, 0x20, 0x30), "fill");
        check(w.fill({8, 6, 1, 1}, 1, 2, 3), "fill");
        add(w.finish(), v.messages);
        out.push_back(std::move(v));
    }
    struct CopyCase {
        const char* name;
        const char* description;
        Rect dst;
        int srcX, srcY;
    };
    // Each copy's source and destination overlap, offset by 3 rows or columns, so the result
    // depends on the order in which a decoder moves the pixels. The diagonal copy is offset 2
    // right and 3 down.
    for (const CopyCase& c : {CopyCase{"copy-down", "copy onto an overlapping area 3 rows lower (content moves down)", {2, 5, 10, 8}, 2, 2},
                              CopyCase{"copy-up", "copy onto an overlapping area 3 rows higher (content moves up)", {2, 2, 10, 8}, 2, 5},
                              CopyCase{"copy-right", "copy onto an overlapping area 3 columns right", {5, 2, 8, 10}, 2, 2},
                              CopyCase{"copy-left", "copy onto an overlapping area 3 columns left", {2, 2, 8, 10}, 5, 2},
                              CopyCase{"copy-diagonal", "copy overlapping down and right, then a disjoint copy", {4, 4, 9, 9}, 2, 1}}) {
        Vector v{c.name, c.description, patterned(16, 16), {}};
        UpdateWriter w;
        w.begin(1);
        check(w.copy(c.dst, c.srcX, c.srcY), "copy");
        // Copies the 3x3 block at (13, 13) onto the corner, which does not overlap the first
        // copy's source.
        if (std::string(c.name) == "copy-diagonal") check(w.copy({0, 0, 3, 3}, 13, 13), "copy");
        add(w.finish(), v.messages);
        out.push_back(std::move(v));
    }
    for (const int n : {1, 2, 3, 4, 16, 200}) {
        const int width = n == 200 ? 23 : 13, height = 9;  // odd widths: rows end mid-byte
        Vector v{"palette-" + std::to_string(n), "one palette op of " + std::to_string(n) + " colours, " +
                                                     std::to_string(width) + " pixels wide (" +
                                                     std::to_string(paletteBits(static_cast<std::size_t>(n))) + " bits a pixel, rows padded to a byte)",
                 patterned(27, 11), {}};
        std::vector<std::uint32_t> colours;
        // Builds n distinct-looking colours from i. Green, 255 - i, alone differs for every i
        // below 256.
        for (int i = 0; i < n; ++i) colours.push_back(static_cast<std::uint32_t>((i * 37) << 16 | (255 - i) << 8 | (i * 91 % 256)));
        std::vector<int> indices;
        // The index pattern uses every one of the n colours. For example, with n = 3, a width of
        // 13 and i = 13, (91 + 1) % 3 gives 2.
        for (int i = 0; i < width * height; ++i) indices.push_back((i * 7 + i / width) % n);
        ZlibDeflater z;
        UpdateWriter w;
        w.begin(1);
        // The deflater is new for each vector, so its only chunk is the start of a zlib stream.
        check(w.palette({3, 1, width, height}, colours, z.chunk(packIndices(indices, width, height, colours.size()))), "palette");
        add(w.finish(), v.messages);
        out.push_back(std::move(v));
    }
    for (const RawFilter filter : {RawFilter::none, RawFilter::paeth}) {
        const bool paeth = filter == RawFilter::paeth;
        Vector v{paeth ? "raw-paeth" : "raw-plain",
                 paeth ? "a raw op with the Paeth filter (neighbours outside the rect count as 0)" : "a raw op without filter",
                 patterned(12, 10), {}};
        Picture source(12, 10);
        for (int y = 0; y < 10; ++y) {
            // Source pixels come from a separate picture so the raw rect differs from the
            // patterned background it covers.
            for (int x = 0; x < 12; ++x) source.set(x, y, static_cast<std::uint32_t>((x * 21 + y * 3) << 16 | (200 - x * y) << 8 | (x ^ (y * 29))));
        }
        Bytes rgb, filtered;
        // The 11x7 rect at (1, 2) is taken from the 12-wide source as RGB, and only the Paeth case
        // filters it before compressing.
        extractRgb(source.bgrx, 12, {1, 2, 11, 7}, rgb);
        if (paeth) paethFilter(rgb, 11, 7, filtered);
        ZlibDeflater z;
        UpdateWriter w;
        w.begin(1);
        check(w.raw({1, 2, 11, 7}, filter, z.chunk(paeth ? filtered : rgb)), "raw");
        add(w.finish(), v.messages);
        out.push_back(std::move(v));
    }
    {
        Vector v{"zlib-dictionary",
                 "two frames whose palette chunks continue zlib stream 0 and raw chunks continue stream 1: "
                 "the second chunks refer back to the first (only the first has a zlib header)",
                 patterned(16, 8), {}};
        // Both deflaters live across the two frames, so each second chunk continues the stream the
        // first began.
        ZlibDeflater z0, z1;
        const std::uint32_t colours[] = {0xFFFFFF, 0x000000, 0x3366CC};
        std::vector<int> indices;
        for (int i = 0; i < 16 * 4; ++i) indices.push_back((i * 5 / 3) % 3);
        const Bytes packed = packIndices(indices, 16, 4, 3);
        Bytes rgb;
        Picture texture = patterned(16, 8);
        extractRgb(texture.bgrx, 16, {0, 0, 16, 2}, rgb);
        for (std::uint32_t seq = 1; seq <= 2; ++seq) {
            UpdateWriter w;
            w.begin(seq);
            // The palette rect moves down 4 rows per seq, covering rows 0 to 3 and then 4 to 7.
            // The raw rect stays on rows 6 and 7.
            check(w.palette({0, static_cast<int>(seq - 1) * 4, 16, 4}, colours, z0.chunk(packed)), "palette");
            check(w.raw({0, 6, 16, 2}, RawFilter::none, z1.chunk(rgb)), "raw");
            add(w.finish(), v.messages);
        }
        out.push_back(std::move(v));
    }
    {
        Picture photo(40, 24);
        for (int y = 0; y < 24; ++y) {
            for (int x = 0; x < 40; ++x) photo.set(x, y, static_cast<std::uint32_t>((x * 6) << 16 | (y * 10) << 8 | ((x * y) % 256)));
        }
        Vector v{"jpeg-shared-tables",
                 "one jpegTables op, then two abbreviated JPEG ops (4:2:0, q80) completed with the same table; "
                 "then a third at q60 4:4:4 with a second table",
                 Picture(40, 24), {}, 8};
        ContentEncoder encoder;
        UpdateWriter w;
        w.begin(1);
        // The encode result is turned into a Result<void> so that check can report it under
        // "jpeg".
        check(encoder.encode(photo.bgrx, 40, {0, 0, 24, 16}, {.jpegQuality = 80}, w).ok() ? zintra::Result<void>{} : zintra::makeError("encode"), "jpeg");
        check(encoder.encode(photo.bgrx, 40, {24, 0, 16, 16}, {.jpegQuality = 80}, w).ok() ? zintra::Result<void>{} : zintra::makeError("encode"), "jpeg");
        check(encoder.encode(photo.bgrx, 40, {0, 16, 40, 8}, {.jpegQuality = 60, .chroma444 = true}, w).ok() ? zintra::Result<void>{} : zintra::makeError("encode"), "jpeg");
        add(w.finish(), v.messages);
        v.description += " (expected: libjpeg-turbo's decode; other decoders may differ by a few levels)";
        out.push_back(std::move(v));
    }
    {
        Vector v{"split-frame", "one frame in two update messages with the same seq, only the second flagged last",
                 patterned(10, 10), {}};
        // With the writer built with 40, finish is expected to return these three ops as two
        // messages, as the description states.
        UpdateWriter w(40);
        w.begin(77);
        check(w.fill({0, 0, 5, 5}, 9, 9, 9), "fill");
        check(w.fill({5, 5, 5, 5}, 200, 100, 50), "fill");
        // Copies the top-right 5x5 block, just filled with (200, 100, 50), onto the bottom-left.
        check(w.copy({0, 5, 5, 5}, 5, 0), "copy");
        add(w.finish(), v.messages);
        out.push_back(std::move(v));
    }
    {
        Vector v{"hello-reset",
                 "a palette op, then a hello ({\"reset\": true}: drop the tables and both inflaters, keep the picture), "
                 "then a palette op of a new zlib stream (starts with its zlib header again)",
                 patterned(12, 6), {}};
        const std::uint32_t colours[] = {0x102030, 0xF0E0D0};
        std::vector<int> indices;
        // Index 1 falls on every fifth pixel and index 0 everywhere else.
        for (int i = 0; i < 12 * 3; ++i) indices.push_back(i % 5 == 0);
        const Bytes packed = packIndices(indices, 12, 3, 2);
        ZlibDeflater z;
        for (int round = 0; round < 2; ++round) {
            if (round == 1) {
                // The Reset entry goes between the two rounds, and z.reset makes the second
                // round's chunk begin a new stream with its own header.
                v.messages.emplace_back(Reset{});
                z.reset();
            }
            UpdateWriter w;
            w.begin(static_cast<std::uint32_t>(round + 1));
            check(w.palette({0, round * 3, 12, 3}, colours, z.chunk(packed)), "palette");
            add(w.finish(), v.messages);
        }
        out.push_back(std::move(v));
    }
    {
        Vector v{"encoder-mixed",
                 "what the encoder writes for a small screen: a fill, a text-like palette rect and a gradient raw rect",
                 Picture(48, 32), {}};
        Picture screen(48, 32);
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 48; ++x) {
                std::uint32_t c = 0xFFFFFF;
                // The bottom half is a gradient. The top half is white with sparse dark and grey
                // marks, only from x = 8, so the first 8x16 rect is plain white.
                if (y >= 16) c = static_cast<std::uint32_t>((x * 5) << 16 | (y * 7) << 8 | (x + y));
                else if ((x * 7 + y * 3) % 11 < 3 && x >= 8) c = (x + y) % 2 ? 0x202020 : 0x808080;
                screen.set(x, y, c);
            }
        }
        ContentEncoder encoder;
        UpdateWriter w;
        w.begin(1);
        for (const Rect r : {Rect{0, 0, 8, 16}, Rect{8, 0, 40, 16}, Rect{0, 16, 48, 16}}) {
            auto done = encoder.encode(screen.bgrx, 48, r, {.lossless = true}, w);
            // Each rect must encode losslessly and report exact. Otherwise the program fails,
            // since the vector would not test the encoder's exact output.
            if (!done.ok() || !done->exact) fail("encoder-mixed: not exact");
        }
        add(w.finish(), v.messages);
        out.push_back(std::move(v));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) fail("usage: make_stream2_vectors OUT_DIR");
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    for (Vector& v : vectors()) {
        UpdateDecoder decoder;
        // The decoder is sized to the initial picture and keeps the JPEG files it assembles, so
        // they can be written next to the expected picture.
        decoder.reset(v.initial.w, v.initial.h);
        decoder.recordJpegFiles(true);
        const Bytes initial = v.initial.rgba();
        check(decoder.setPicture(initial), "initial");
        nlohmann::ordered_json j;
        j["description"] = v.description;
        j["width"] = v.initial.w;
        j["height"] = v.initial.h;
        j["initial"] = hex(initial);
        j["messages"] = nlohmann::json::array();
        for (const Entry& e : v.messages) {
            if (std::holds_alternative<Reset>(e)) {
                // A reset entry drops the decoder's streams, and in the JSON it appears as
                // {"reset": true} among the hex messages.
                decoder.resetStreams();
                j["messages"].push_back({{"reset", true}});
            } else {
                const Bytes& m = std::get<Bytes>(e);
                check(decoder.apply(m), v.name.c_str());
                j["messages"].push_back(hex(m));
            }
        }
        // The expected picture is the decoder's state after every message and reset of the vector.
        j["expected"] = hex(decoder.rgba());
        if (v.tolerance >= 0) j["expectedTolerance"] = v.tolerance;
        if (!decoder.jpegFiles().empty()) {
            j["jpegFiles"] = nlohmann::json::array();
            for (const auto& f : decoder.jpegFiles()) j["jpegFiles"].push_back(hex(f));
        }
        std::ofstream file(dir / (v.name + ".json"));
        file << j.dump(1) << "\n";
        // The stream state is checked only after both writes, so a failure in either one stops the
        // program here.
        if (!file) fail("cannot write " + (dir / (v.name + ".json")).string());
    }
    return 0;
}
