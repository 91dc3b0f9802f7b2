#include "platform/posix/openh264_encoder.hpp"

#include <gtest/gtest.h>
#include <wels/codec_api.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "media/nal_scan.hpp"

namespace zintra::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The NAL units of an Annex B chunk, without their start codes.
std::vector<Bytes> nalUnits(const Bytes& b) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i + 3 <= b.size(); ++i) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) starts.push_back(i + 3);
    }
    std::vector<Bytes> units;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        std::size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : b.size();
        while (k + 1 < starts.size() && end > starts[k] && b[end - 1] == 0) --end;  // 4-byte start code
        units.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(starts[k]), b.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return units;
}

// Reads unsigned Exp-Golomb codes and bits from a NAL unit's payload.
class BitReader {
public:
    explicit BitReader(const Bytes& unit) : b_(unit), pos_(8) {}  // after the NAL header
    unsigned bit() {
        const unsigned v = (b_.at(pos_ / 8) >> (7 - pos_ % 8)) & 1u;
        ++pos_;
        return v;
    }
    unsigned ue() {
        int zeros = 0;
        while (bit() == 0) ++zeros;
        unsigned v = 1;
        for (int i = 0; i < zeros; ++i) v = (v << 1) | bit();
        return v - 1;
    }

private:
    const Bytes& b_;
    std::size_t pos_;
};

// A BGRX frame: white left half, black right half; the column at x = white
// and the row at y = white as well (the ones an odd size drops).
Bytes halves(int w, int h, int keptW, int keptH) {
    Bytes px(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool white = x < keptW / 2 || x >= keptW || y >= keptH;
            std::memset(&px[(static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 4],
                        white ? 0xFF : 0x00, 3);
        }
    }
    return px;
}

struct Decoder {
    Decoder() {
        WelsCreateDecoder(&d);
        SDecodingParam p{};
        p.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
        d->Initialize(&p);
    }
    ~Decoder() {
        d->Uninitialize();
        WelsDestroyDecoder(d);
    }
    // The luma plane of the decoded picture, tightly packed.
    std::optional<Bytes> luma(const Bytes& au, int& w, int& h) {
        unsigned char* planes[3] = {};
        SBufferInfo info{};
        d->DecodeFrameNoDelay(au.data(), static_cast<int>(au.size()), planes, &info);
        if (info.iBufferStatus != 1) return std::nullopt;
        w = info.UsrData.sSystemBuffer.iWidth;
        h = info.UsrData.sSystemBuffer.iHeight;
        Bytes y;
        for (int r = 0; r < h; ++r) {
            const unsigned char* row = planes[0] + r * info.UsrData.sSystemBuffer.iStride[0];
            y.insert(y.end(), row, row + w);
        }
        return y;
    }
    ISVCDecoder* d = nullptr;
};

struct SizeCase {
    int width, height;
    int encodedWidth, encodedHeight;
};

TEST(OpenH264Encoder, EncodesTheRequestedSizeWithBitZeroCleared) {
    const SizeCase cases[] = {{1920, 1080, 1920, 1080}, {1921, 1081, 1920, 1080}, {641, 3, 640, 2}, {2, 2, 2, 2}};
    for (const auto& c : cases) {
        auto e = OpenH264Encoder::create(c.width, c.height, 20, 2'000'000);
        ASSERT_TRUE(e.ok()) << c.width << "x" << c.height << ": " << e.message();
        EXPECT_EQ((*e)->width(), c.encodedWidth);
        EXPECT_EQ((*e)->height(), c.encodedHeight);
    }
}

TEST(OpenH264Encoder, RefusesSizesAndRatesItCannotEncode) {
    const std::tuple<int, int, int, int, const char*> cases[] = {
        {1, 100, 20, 1'000'000, "invalid video size"},
        {100, 1, 20, 1'000'000, "invalid video size"},
        {0, 0, 20, 1'000'000, "invalid video size"},
        {100, 100, 0, 1'000'000, "invalid video rate"},
        {100, 100, 20, 0, "invalid video rate"},
    };
    for (const auto& [w, h, fps, rate, error] : cases) {
        auto e = OpenH264Encoder::create(w, h, fps, rate);
        ASSERT_FALSE(e.ok());
        EXPECT_EQ(e.message(), error);
    }
}

TEST(OpenH264Encoder, FirstFrameIsAnIdrWithItsParameterSetsInBaselineCavlc) {
    auto e = OpenH264Encoder::create(320, 240, 20, 1'500'000);
    ASSERT_TRUE(e.ok()) << e.message();
    const Bytes frame = halves(320, 240, 320, 240);
    auto first = (*e)->encode(frame, 320);
    ASSERT_TRUE(first.ok()) << first.message();
    ASSERT_GE(first->size(), 4u);
    EXPECT_TRUE((*first)[0] == 0 && (*first)[1] == 0 && ((*first)[2] == 1 || ((*first)[2] == 0 && (*first)[3] == 1)))
        << "starts with a start code";

    const auto types = media::nalTypes(*first);
    const auto pos = [&](int t) { return std::find(types.begin(), types.end(), t) - types.begin(); };
    ASSERT_LT(pos(media::kNalIdrSlice), static_cast<std::ptrdiff_t>(types.size()));
    EXPECT_LT(pos(media::kNalSequenceParameterSet), pos(media::kNalPictureParameterSet));
    EXPECT_LT(pos(media::kNalPictureParameterSet), pos(media::kNalIdrSlice));
    EXPECT_TRUE(media::codecString(*first).starts_with("avc1.42")) << media::codecString(*first);

    for (const auto& unit : nalUnits(*first)) {
        if ((unit.at(0) & 0x1F) != media::kNalPictureParameterSet) continue;
        BitReader r(unit);
        r.ue();  // pic_parameter_set_id
        r.ue();  // seq_parameter_set_id
        EXPECT_EQ(r.bit(), 0u) << "entropy_coding_mode_flag: CAVLC";
    }

    // Later frames go on without new parameter sets and never come out empty.
    for (int i = 0; i < 5; ++i) {
        auto next = (*e)->encode(frame, 320);
        ASSERT_TRUE(next.ok()) << next.message();
        EXPECT_FALSE(next->empty());
        const auto t = media::nalTypes(*next);
        EXPECT_EQ(std::count(t.begin(), t.end(), media::kNalSequenceParameterSet), 0);
    }
}

TEST(OpenH264Encoder, AnOddSizedCaptureLosesItsLastColumnAndRow) {
    constexpr int w = 321, h = 241;
    auto e = OpenH264Encoder::create(w, h, 20, 3'000'000);
    ASSERT_TRUE(e.ok()) << e.message();
    const Bytes frame = halves(w, h, 320, 240);
    auto au = (*e)->encode(frame, w);
    ASSERT_TRUE(au.ok()) << au.message();

    Decoder decoder;
    int dw = 0, dh = 0;
    auto luma = decoder.luma(*au, dw, dh);
    ASSERT_TRUE(luma.has_value()) << "the first access unit decodes on its own";
    ASSERT_EQ(dw, 320);
    ASSERT_EQ(dh, 240);
    // Every row has its white-to-black edge in the middle (a wrong stride
    // would shift it row by row), and the kept border is black.
    for (int y = 0; y < dh; y += 8) {
        const auto at = [&](int x) { return static_cast<int>((*luma)[static_cast<std::size_t>(y * dw + x)]); };
        EXPECT_GT(at(150), 200) << "row " << y;
        EXPECT_LT(at(170), 50) << "row " << y;
        EXPECT_LT(at(319), 50) << "row " << y;
    }
    for (int x = 170; x < dw; x += 8) {
        EXPECT_LT(static_cast<int>((*luma)[static_cast<std::size_t>(239 * dw + x)]), 50) << "column " << x;
    }
}

// A photo-like BGRX picture (smooth gradients, texture and grain) wider than
// the frame, so that frames can be cut from it further and further right.
struct Photo {
    int w, h;
    Bytes px;
    Photo(int width, int height) : w(width), h(height), px(static_cast<std::size_t>(width) * height * 4) {
        std::uint32_t seed = 7;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                seed = seed * 1103515245u + 12345u;
                const int grain = static_cast<int>((seed >> 16) % 33) - 16;
                const double base = 128 + 60 * std::sin(x * 0.013 + y * 0.007) + 40 * std::sin(x * 0.051) * std::cos(y * 0.043);
                std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
                for (int c = 0; c < 3; ++c)
                    p[c] = static_cast<std::uint8_t>(std::clamp(base + grain + 25 * std::sin(x * 0.004 * (c + 1)), 0.0, 255.0));
            }
    }
    // The fw x fh frame whose left edge is at column `from`.
    Bytes frame(int from, int fw, int fh) const {
        Bytes f(static_cast<std::size_t>(fw) * fh * 4);
        for (int y = 0; y < fh; ++y)
            std::memcpy(&f[static_cast<std::size_t>(y) * fw * 4], &px[(static_cast<std::size_t>(y) * w + from) * 4],
                        static_cast<std::size_t>(fw) * 4);
        return f;
    }
};

// Full-screen motion: a photo panned a few pixels a frame. Only the first
// frame is an IDR (no periodic or scene-change key frames), the rate control
// holds the target, and every access unit decodes to a picture at once (one
// in, one out: nothing held back).
TEST(OpenH264Encoder, APannedPhotoGivesOneIdrThenPFramesWithinTheTargetRate) {
    constexpr int w = 640, h = 360, fps = 25, frames = 50, step = 4, bitrate = 1'500'000;
    const Photo photo(w + frames * step, h);
    auto e = OpenH264Encoder::create(w, h, fps, bitrate);
    ASSERT_TRUE(e.ok()) << e.message();
    Decoder decoder;
    std::vector<int> idrFrames;
    int decoded = 0;
    std::size_t bytes = 0;
    for (int f = 0; f < frames; ++f) {
        auto au = (*e)->encode(photo.frame(f * step, w, h), w);
        ASSERT_TRUE(au.ok()) << au.message();
        ASSERT_FALSE(au->empty()) << "frame " << f;
        const auto types = media::nalTypes(*au);
        if (std::count(types.begin(), types.end(), media::kNalIdrSlice) > 0) idrFrames.push_back(f);
        bytes += au->size();
        int dw = 0, dh = 0;
        if (decoder.luma(*au, dw, dh)) ++decoded;
    }
    EXPECT_EQ(idrFrames, std::vector<int>{0}) << idrFrames.size() << " IDR frames of " << frames;
    EXPECT_EQ(decoded, frames);
    const double bitsPerSecond = static_cast<double>(bytes) * 8 * fps / frames;
    EXPECT_LT(bitsPerSecond, 1.25 * bitrate) << "the target is " << bitrate;
}

TEST(OpenH264Encoder, AFrameShorterThanItsRowsIsPaddedNotOverread) {
    auto e = OpenH264Encoder::create(64, 64, 20, 1'500'000);
    ASSERT_TRUE(e.ok());
    const Bytes half(64 * 32 * 4, 0xFF);
    for (std::int64_t stride : {64, 65}) {
        auto au = (*e)->encode(half, stride);
        ASSERT_TRUE(au.ok()) << au.message();
        EXPECT_FALSE(au->empty());
    }
}

}  // namespace
}  // namespace zintra::platform
