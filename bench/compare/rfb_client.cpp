/*
 * Speaks RFB over loopback and keeps a 0xRRGGBB copy of the remote screen in fb_. connect does the
 * handshake and asks for a pixel format and encoding list. It then sends one full update request.
 * runUntil reads server messages through step, and update hands each rectangle to Impl's decoder
 * for its encoding. After every complete update, update asks for the next incremental one at once,
 * so updates keep flowing with no caller action. readExact is the only reader of the socket, so
 * bytes_ counts every byte received, handshake included. Impl owns the zlib streams, which must
 * live across rectangles for the life of the connection.
 */
#include "rfb_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include <jpeglib.h>

namespace zintra::compare {
namespace {

// Encoding numbers as RFB assigns them; the two negative ones are pseudo-encodings that carry no
// pixel data.
constexpr std::int32_t kRaw = 0, kCopyRect = 1, kTight = 7, kZrle = 16;
constexpr std::int32_t kDesktopSize = -223, kLastRect = -224;

// RFB header fields are big-endian; these read and write them.
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
std::uint32_t be32(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }
void put16(std::vector<std::uint8_t>& v, std::uint32_t x) {
    v.push_back(static_cast<std::uint8_t>(x >> 8));
    v.push_back(static_cast<std::uint8_t>(x));
}
void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    put16(v, x >> 16);
    put16(v, x & 0xffff);
}

// One zlib stream that lives as long as the connection (ZRLE has one,
// Tight four).
class Inflater {
public:
    Inflater() { inflateInit(&z_); }
    ~Inflater() { inflateEnd(&z_); }
    void reset() { inflateReset(&z_); }
    // Decompresses up to `expected` bytes and keeps the stream's dictionary for the next
    // rectangle. The loop ends when the output is full, or when zlib reports Z_BUF_ERROR with no
    // input left. The output is then cut to what was produced: for example, expected 100 with
    // input running out after 80 gives 80 bytes, and the caller must check the size.
    bool inflate(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out, std::size_t expected) {
        out.resize(expected);
        z_.next_in = const_cast<Bytef*>(in.data());
        z_.avail_in = static_cast<uInt>(in.size());
        z_.next_out = out.data();
        z_.avail_out = static_cast<uInt>(expected);
        while (z_.avail_out > 0) {
            const int rc = ::inflate(&z_, Z_SYNC_FLUSH);
            if (rc != Z_OK && rc != Z_BUF_ERROR && rc != Z_STREAM_END) return false;
            if (rc == Z_BUF_ERROR && z_.avail_in == 0) break;
        }
        out.resize(expected - z_.avail_out);
        return true;
    }

private:
    z_stream z_{};
};

// error_exit throws an int instead of leaving the process, so every libjpeg failure lands in the
// catch. A picture whose size differs from the rectangle is treated the same way (throw 0). The
// decompressor is destroyed on both paths.
bool decodeJpeg(const std::vector<std::uint8_t>& data, std::vector<std::uint32_t>& out, int w, int h) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jerr.error_exit = [](j_common_ptr c) { throw static_cast<int>(c->err->msg_code); };
    try {
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
        jpeg_read_header(&cinfo, TRUE);
        cinfo.out_color_space = JCS_RGB;
        jpeg_start_decompress(&cinfo);
        if (static_cast<int>(cinfo.output_width) != w || static_cast<int>(cinfo.output_height) != h) throw 0;
        std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * 3);
        out.resize(static_cast<std::size_t>(w) * h);
        while (cinfo.output_scanline < cinfo.output_height) {
            const int y = static_cast<int>(cinfo.output_scanline);
            JSAMPROW r = row.data();
            jpeg_read_scanlines(&cinfo, &r, 1);
            for (int x = 0; x < w; ++x)
                out[static_cast<std::size_t>(y) * w + x] = (row[x * 3] << 16) | (row[x * 3 + 1] << 8) | row[x * 3 + 2];
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        return true;
    } catch (int) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
}

}  // namespace

// Holds the per-connection decoding state and writes through the owning client's framebuffer; the
// four Tight streams are indexed by the stream number in each rectangle's control byte.
struct RfbClient::Impl {
    RfbClient& c;
    Inflater zrle;
    std::array<Inflater, 4> tight;
    explicit Impl(RfbClient& client) : c(client) {}

    bool read(void* p, std::size_t n) { return c.readExact(p, n); }
    bool bytes(std::vector<std::uint8_t>& v, std::size_t n) {
        v.resize(n);
        return n == 0 || read(v.data(), n);
    }
    // Every decoder writes through here, so pixels outside the framebuffer are dropped and the top
    // byte is cleared.
    void put(int x, int y, std::uint32_t rgb) {
        if (x >= 0 && y >= 0 && x < c.w_ && y < c.h_) c.fb_[static_cast<std::size_t>(y) * c.w_ + x] = rgb & 0xffffff;
    }

    // Four bytes per pixel in the order B, G, R, padding, as the format set in connect lays them
    // out.
    bool raw(int x, int y, int w, int h) {
        std::vector<std::uint8_t> d;
        if (!bytes(d, static_cast<std::size_t>(w) * h * 4)) return false;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                const auto* p = &d[(static_cast<std::size_t>(j) * w + i) * 4];
                put(x + i, y + j, p[0] | (p[1] << 8) | (p[2] << 16));
            }
        return true;
    }

    // Copying through tmp first makes overlapping source and destination read the old pixels.
    // Source pixels beyond the framebuffer stay 0.
    bool copyRect(int x, int y, int w, int h) {
        std::uint8_t s[4];
        if (!read(s, 4)) return false;
        const int sx = be16(s), sy = be16(s + 2);
        std::vector<std::uint32_t> tmp(static_cast<std::size_t>(w) * h);
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i)
                if (sx + i < c.w_ && sy + j < c.h_) tmp[static_cast<std::size_t>(j) * w + i] = c.fb_[static_cast<std::size_t>(sy + j) * c.w_ + sx + i];
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) put(x + i, y + j, tmp[static_cast<std::size_t>(j) * w + i]);
        return true;
    }

    // ZRLE: 64x64 tiles of 3-byte pixels (B, G, R in our format).
    bool zrleRect(int x, int y, int w, int h) {
        // A 4-byte length, then that much zlib data for the whole rectangle.
        std::uint8_t l[4];
        if (!read(l, 4)) return false;
        std::vector<std::uint8_t> in;
        if (!bytes(in, be32(l))) return false;
        // Upper bound of the decompressed data: raw tiles plus a byte each.
        const std::size_t tiles = static_cast<std::size_t>((w + 63) / 64) * ((h + 63) / 64);
        std::vector<std::uint8_t> out;
        // For a 1920x1080 rectangle: 30*17 = 510 tiles, so the bound is 6,220,800 + 1,566,720
        // bytes.
        if (!zrle.inflate(in, out, static_cast<std::size_t>(w) * h * 3 + tiles * 1024 * 3))
            return false;
        std::size_t at = 0;
        // Past the end of the data, byte gives -1 and cpixel gives 0, so truncated data cannot
        // read out of range.
        const auto byte = [&]() -> int { return at < out.size() ? out[at++] : -1; };
        const auto cpixel = [&]() -> std::uint32_t {
            if (at + 3 > out.size()) return 0;
            const std::uint32_t v = out[at] | (out[at + 1] << 8) | (out[at + 2] << 16);
            at += 3;
            return v;
        };
        for (int ty = 0; ty < h; ty += 64) {
            for (int tx = 0; tx < w; tx += 64) {
                const int tw = std::min(64, w - tx), th = std::min(64, h - ty);
                // The tile's subencoding: 0 is raw, 1 is one colour, 2..16 is a packed palette of
                // that many colours, 128 is plain runs, and 130 or more is palette runs with
                // sub-128 colours.
                const int sub = byte();
                if (sub < 0) return false;
                std::vector<std::uint32_t> pal;
                if (sub == 0) {
                    for (int j = 0; j < th; ++j)
                        for (int i = 0; i < tw; ++i) put(x + tx + i, y + ty + j, cpixel());
                } else if (sub == 1) {
                    const auto v = cpixel();
                    for (int j = 0; j < th; ++j)
                        for (int i = 0; i < tw; ++i) put(x + tx + i, y + ty + j, v);
                } else if (sub <= 16) {
                    for (int k = 0; k < sub; ++k) pal.push_back(cpixel());
                    // Bits per index: 2 colours use 1 bit, 3..4 use 2, 5..16 use 4. Resetting
                    // `have` at each row pads rows to whole bytes. Example: 3 colours at width 5
                    // use 10 bits, so two bytes per row.
                    const int bits = sub == 2 ? 1 : sub <= 4 ? 2 : 4;
                    for (int j = 0; j < th; ++j) {
                        int b = 0, have = 0;
                        for (int i = 0; i < tw; ++i) {
                            if (have == 0) {
                                b = byte();
                                have = 8;
                            }
                            have -= bits;
                            // Indices are taken from the high bits of each byte first.
                            const int idx = (b >> have) & ((1 << bits) - 1);
                            put(x + tx + i, y + ty + j, idx < sub ? pal[idx] : 0);
                        }
                    }
                } else if (sub == 128 || sub >= 130) {
                    if (sub >= 130)
                        for (int k = 0; k < sub - 128; ++k) pal.push_back(cpixel());
                    int i = 0;
                    while (i < tw * th) {
                        std::uint32_t v = 0;
                        int run = 1;
                        if (sub == 128) {
                            v = cpixel();
                            run = 1;
                            // A run is 1 plus the sum of its length bytes, read while they are
                            // 255, plus the final byte. Example: bytes 255, 10 give 1 + 255 + 10 =
                            // 266.
                            for (int r; (r = byte()) == 255;) run += 255;
                            run += out[at - 1];
                        } else {
                            const int idx = byte();
                            if (idx < 0) return false;
                            // The low 7 bits pick the colour and the high bit says a run length
                            // follows; the modulo keeps a bad index inside the palette.
                            v = pal[static_cast<std::size_t>(idx & 127) % pal.size()];
                            if (idx & 128) {
                                run = 1;
                                for (int r; (r = byte()) == 255;) run += 255;
                                run += out[at - 1];
                            }
                        }
                        // Runs fill the tile in raster order and may continue across rows, but
                        // never past the tile's last pixel.
                        for (; run > 0 && i < tw * th; --run, ++i) put(x + tx + i % tw, y + ty + i / tw, v);
                    }
                } else {
                    return false;
                }
            }
        }
        return true;
    }

    // Tight's 1..3-byte length: 7 bits from each of the first two bytes, whose high bit says
    // another follows, then 8 bits from the third. Example: 0x90 0x01 gives 0x10 | (1 << 7) = 144.
    bool compactLength(std::size_t& n) {
        n = 0;
        for (int k = 0; k < 3; ++k) {
            std::uint8_t b;
            if (!read(&b, 1)) return false;
            n |= static_cast<std::size_t>(b & (k == 2 ? 0xff : 0x7f)) << (7 * k);
            if (k < 2 && !(b & 0x80)) break;
        }
        return true;
    }

    // Tight: 3-byte pixels are R, G, B.
    bool tightRect(int x, int y, int w, int h) {
        std::uint8_t ctl;
        if (!read(&ctl, 1)) return false;
        // The control byte's low four bits reset the matching zlib streams before this rectangle's
        // data is read.
        for (int s = 0; s < 4; ++s)
            if (ctl & (1 << s)) tight[s].reset();
        // The high nibble selects the kind: 8 is fill, 9 is JPEG, and 0..7 is basic compression.
        // In basic compression, bits 0..1 name the stream and bit 2 says a filter byte follows.
        const int kind = ctl >> 4;
        if (kind == 8) {  // fill
            std::uint8_t p[3];
            if (!read(p, 3)) return false;
            for (int j = 0; j < h; ++j)
                for (int i = 0; i < w; ++i) put(x + i, y + j, (p[0] << 16) | (p[1] << 8) | p[2]);
            return true;
        }
        if (kind == 9) {  // JPEG
            std::size_t n;
            std::vector<std::uint8_t> d;
            std::vector<std::uint32_t> pic;
            if (!compactLength(n) || !bytes(d, n) || !decodeJpeg(d, pic, w, h)) return false;
            for (int j = 0; j < h; ++j)
                for (int i = 0; i < w; ++i) put(x + i, y + j, pic[static_cast<std::size_t>(j) * w + i]);
            return true;
        }
        if (kind > 7) return false;
        const int stream = kind & 3;
        int filter = 0;
        if (kind & 4) {
            std::uint8_t f;
            if (!read(&f, 1)) return false;
            filter = f;
        }
        std::vector<std::uint32_t> pal;
        std::size_t rowBytes = static_cast<std::size_t>(w) * 3;
        // The palette filter sends n+1 colours. Two colours pack 1 bit per pixel, high bit first,
        // with rows padded to bytes (width 10 gives 2 bytes per row). More colours use one byte
        // per pixel.
        if (filter == 1) {
            std::uint8_t n;
            if (!read(&n, 1)) return false;
            std::vector<std::uint8_t> p;
            if (!bytes(p, (n + 1u) * 3)) return false;
            for (int k = 0; k <= n; ++k) pal.push_back((p[k * 3] << 16) | (p[k * 3 + 1] << 8) | p[k * 3 + 2]);
            rowBytes = pal.size() == 2 ? (w + 7) / 8 : w;
        } else if (filter > 2) {
            return false;
        }
        const std::size_t size = rowBytes * h;
        std::vector<std::uint8_t> data;
        // Data shorter than 12 bytes is sent as is, with no length and no zlib.
        if (size < 12) {
            if (!bytes(data, size)) return false;
        } else {
            std::size_t n;
            std::vector<std::uint8_t> in;
            // Anything but exactly the expected size fails the rectangle.
            if (!compactLength(n) || !bytes(in, n) || !tight[stream].inflate(in, data, size) || data.size() != size)
                return false;
        }
        for (int j = 0; j < h; ++j) {
            const std::uint8_t* row = data.data() + rowBytes * j;
            for (int i = 0; i < w; ++i) {
                std::uint32_t v;
                if (filter == 1) {
                    const int idx = pal.size() == 2 ? (row[i / 8] >> (7 - i % 8)) & 1 : row[i];
                    v = pal[static_cast<std::size_t>(idx) % pal.size()];
                } else {
                    v = (row[i * 3] << 16) | (row[i * 3 + 1] << 8) | row[i * 3 + 2];
                    if (filter == 2) {  // gradient: the data are differences from a prediction
                        std::uint32_t out = 0;
                        for (int ch = 0; ch < 3; ++ch) {
                            const int shift = 16 - ch * 8;
                            // Neighbours are read back from the framebuffer, which already holds
                            // this rectangle's earlier pixels because put writes each one before
                            // the next is predicted. Positions left of or above the rectangle
                            // count as 0.
                            const auto at = [&](int xx, int yy) -> int {
                                if (xx < 0 || yy < 0) return 0;
                                return (c.fb_[static_cast<std::size_t>(y + yy) * c.w_ + x + xx] >> shift) & 0xff;
                            };
                            // Example: left 100, above 120, above-left 90 give a prediction of
                            // 130. A difference byte of 250 then gives (130 + 250) & 255 = 124.
                            int pred = at(i - 1, j) + at(i, j - 1) - at(i - 1, j - 1);
                            pred = std::clamp(pred, 0, 255);
                            out |= static_cast<std::uint32_t>((pred + ((v >> shift) & 0xff)) & 0xff) << shift;
                        }
                        v = out;
                    }
                }
                put(x + i, y + j, v);
            }
        }
        return true;
    }
};

RfbClient::~RfbClient() {
    if (fd_ >= 0) ::close(fd_);
}

// Loops until all n bytes arrive. A closed or failing socket (recv <= 0) returns false and may
// leave part of the buffer filled.
bool RfbClient::readExact(void* p, std::size_t n) {
    auto* b = static_cast<std::uint8_t*>(p);
    while (n > 0) {
        const ssize_t r = ::recv(fd_, b, n, 0);
        if (r <= 0) return false;
        b += r;
        n -= static_cast<std::size_t>(r);
        bytes_ += static_cast<std::uint64_t>(r);
    }
    return true;
}

// FramebufferUpdateRequest for the whole framebuffer at its current size. Non-incremental asks for
// everything; incremental asks only for changes.
void RfbClient::request(bool incremental) {
    std::vector<std::uint8_t> m{3, static_cast<std::uint8_t>(incremental)};
    put16(m, 0);
    put16(m, 0);
    put16(m, static_cast<std::uint32_t>(w_));
    put16(m, static_cast<std::uint32_t>(h_));
    (void)::send(fd_, m.data(), m.size(), MSG_NOSIGNAL);
}

// The handshake steps must run in this order. Any 3.x version is accepted, and the client answers
// 3.8. The None security type (1) is required, and the security result must be 0. The shared flag
// is then sent, and ServerInit supplies the size; the desktop name is read and discarded.
Result<std::unique_ptr<RfbClient>> RfbClient::connect(std::uint16_t port, RfbEncoding encoding, int jpegQuality) {
    auto c = std::unique_ptr<RfbClient>(new RfbClient());
    c->impl_ = std::make_unique<Impl>(*c);
    c->fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(c->fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return makeError("cannot connect");
    const int one = 1;
    setsockopt(c->fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char version[12];
    if (!c->readExact(version, 12) || std::memcmp(version, "RFB 003.", 8) != 0) return makeError("not an RFB server");
    (void)::send(c->fd_, "RFB 003.008\n", 12, MSG_NOSIGNAL);
    std::uint8_t n = 0;
    if (!c->readExact(&n, 1) || n == 0) return makeError("no security types");
    std::vector<std::uint8_t> types(n);
    if (!c->readExact(types.data(), n)) return makeError("no security types");
    if (std::find(types.begin(), types.end(), 1) == types.end()) return makeError("server wants a password");
    const std::uint8_t none = 1, shared = 1;
    (void)::send(c->fd_, &none, 1, MSG_NOSIGNAL);
    std::uint8_t result[4];
    if (!c->readExact(result, 4) || be32(result) != 0) return makeError("security failed");
    (void)::send(c->fd_, &shared, 1, MSG_NOSIGNAL);
    std::uint8_t init[24];
    if (!c->readExact(init, 24)) return makeError("no server init");
    c->w_ = be16(init);
    c->h_ = be16(init + 2);
    std::vector<std::uint8_t> name(be32(init + 20));
    if (!name.empty() && !c->readExact(name.data(), name.size())) return makeError("no server init");
    c->fb_.assign(static_cast<std::size_t>(c->w_) * c->h_, 0);

    // SetPixelFormat: 32 bits per pixel, depth 24, little-endian, true colour, maxima 255, and
    // shifts 16/8/0 for red/green/blue. Each pixel thus arrives as bytes B, G, R, padding.
    std::vector<std::uint8_t> m{0, 0, 0, 0, 32, 24, 0, 1};
    put16(m, 255);
    put16(m, 255);
    put16(m, 255);
    m.insert(m.end(), {16, 8, 0, 0, 0, 0});
    // With Tight, the client also asks for a JPEG quality pseudo-encoding (quality 7 gives -25)
    // and a compression level one (-250).
    const std::vector<std::int32_t> encodings =
        encoding == RfbEncoding::Tight
            ? std::vector<std::int32_t>{kTight, kCopyRect, kRaw, -32 + jpegQuality, -256 + 6, kDesktopSize, kLastRect}
            : std::vector<std::int32_t>{kZrle, kCopyRect, kRaw, kDesktopSize, kLastRect};
    // SetEncodings header: message type 2 and one padding byte, then the count and the list.
    m.insert(m.end(), {2, 0});
    put16(m, static_cast<std::uint32_t>(encodings.size()));
    for (auto e : encodings) put32(m, static_cast<std::uint32_t>(e));
    (void)::send(c->fd_, m.data(), m.size(), MSG_NOSIGNAL);
    // One non-incremental request brings the whole screen; update keeps asking from then on.
    c->request(false);
    return c;
}

// step has already read the message type. The 3 bytes here are the padding byte and the rectangle
// count.
bool RfbClient::update() {
    std::uint8_t h[3];
    if (!readExact(h, 3)) return false;
    const int rects = be16(h + 1);
    for (int r = 0; r < rects; ++r) {
        std::uint8_t rh[12];
        if (!readExact(rh, 12)) return false;
        const int x = be16(rh), y = be16(rh + 2), w = be16(rh + 4), hh = be16(rh + 6);
        const auto enc = static_cast<std::int32_t>(be32(rh + 8));
        bool ok = true;
        switch (enc) {
            case kRaw: ok = impl_->raw(x, y, w, hh); break;
            case kCopyRect: ok = impl_->copyRect(x, y, w, hh); break;
            case kZrle: ok = impl_->zrleRect(x, y, w, hh); break;
            case kTight: ok = impl_->tightRect(x, y, w, hh); break;
            // A new desktop size clears the picture, and later requests use the new size.
            case kDesktopSize:
                w_ = w;
                h_ = hh;
                fb_.assign(static_cast<std::size_t>(w_) * h_, 0);
                break;
            // LastRect ends the rectangle loop even if the count says more follow.
            case kLastRect: r = rects; break;
            // An unknown encoding's data length cannot be known, so the stream cannot continue.
            default: return false;
        }
        if (!ok) return false;
    }
    ++updates_;
    request(true);  // the next one at once, as viewers do
    return true;
}

// Reads exactly one server message. Colour map entries and cut text are skipped by their stated
// lengths, and bell carries nothing. Any other type stops reading.
bool RfbClient::step() {
    std::uint8_t type;
    if (!readExact(&type, 1)) return false;
    switch (type) {
        case 0: return update();
        case 1: {  // colour map: not used with true colour
            std::uint8_t h[5];
            if (!readExact(h, 5)) return false;
            std::vector<std::uint8_t> skip(be16(h + 3) * 6u);
            return readExact(skip.data(), skip.size());
        }
        case 2: return true;  // bell
        case 3: {
            std::uint8_t h[7];
            if (!readExact(h, 7)) return false;
            std::vector<std::uint8_t> skip(be32(h + 3));
            return skip.empty() || readExact(skip.data(), skip.size());
        }
        default: return false;
    }
}

// Polls at most 50 ms at a time so the deadline is checked often. It returns true when the
// deadline passes and false when a message fails. onUpdate runs only after a whole framebuffer
// update, not after other messages.
bool RfbClient::runUntil(std::chrono::steady_clock::time_point deadline, const std::function<void()>& onUpdate) {
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return true;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(std::min<long long>(left, 50))) <= 0) continue;
        const auto before = updates_;
        if (!step()) return false;
        if (updates_ != before && onUpdate) onUpdate();
    }
}

}  // namespace zintra::compare
