// The Media Foundation encoder driven against FakeTransform: the calls and
// their order when opening, the media types, sample times, the output loop
// (need more input, stream change, its bound of 8 calls, errors) and that
// every reference is given back. Media types, samples and buffers are Media
// Foundation's own (they work under Wine; its H.264 transform does not exist).

#include <gtest/gtest.h>

#include <algorithm>

#include "fake_transform.hpp"
#include "platform/win32/mf_encoder.hpp"

namespace zintra::platform::win32::testing {
namespace {

using Kind = OutputStep::Kind;

// Returns the function table from startMediaFoundation and records a test failure, with its
// message, when Media Foundation does not start.
const MfApi& mf() {
    auto api = startMediaFoundation();
    EXPECT_TRUE(api) << api.message();
    return **api;
}

// The extra AddRef pairs with the release the ComRef does when the encoder lets go, so the fake on
// the stack keeps its own reference; references() coming back to 1 at the end shows the encoder
// gave back everything it took.
ComRef<IMFTransform> lend(FakeTransform& fake) {
    fake.AddRef();
    return ComRef<IMFTransform>(&fake);
}

// A BGRX capture frame at 4 bytes per pixel, every byte set to value; w is cast to size_t before
// the multiplication, so w * h * 4 is computed in size_t.
std::vector<std::uint8_t> frame(int w, int h, std::uint8_t value = 0x80) {
    return std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, value);
}

// One scripted ProcessOutput answer from the fake: hand out these bytes with S_OK.
OutputStep bytes(std::vector<std::uint8_t> b) { return {Kind::Bytes, std::move(b), S_OK}; }

TEST(MfEncoder, OpensWithOutputTypeBeforeInputTypeAndStartsStreaming) {
    FakeTransform fake(mf());
    fake.streamInfoSize = 1000;
    // 1921x1081 is opened as 1920x1080, so both sides are rounded down to an even number.
    auto e = MfEncoder::open(mf(), lend(fake), 1921, 1081, 20, 3'000'000);
    ASSERT_TRUE(e) << e.message();
    EXPECT_EQ((*e)->width(), 1920);
    EXPECT_EQ((*e)->height(), 1080);
    // The fake logs each call with its arguments, numbers in hex; the output type must be set
    // before the input type and the stream info read before the two ProcessMessage calls.
    const std::vector<std::string> opening = {
        "GetAttributes", "SetOutputType 0 0", "SetInputType 0 0", "GetOutputStreamInfo 0",
        "ProcessMessage 0x10000000 0", "ProcessMessage 0x10000003 0"};
    EXPECT_EQ(fake.calls, opening);

    // The encoder's attribute store must carry the low-latency flag set to 1.
    UINT32 lowLatency = 0;
    ASSERT_TRUE(fake.attributes);
    fake.attributes->GetUINT32(mfguid::kLowLatency, &lowLatency);
    EXPECT_EQ(lowLatency, 1u);

    struct TypeCase {
        const char* name;
        IMFMediaType* type;
        GUID subtype;
    };
    // Both media types carry the same frame attributes and differ only in subtype: H.264 on the
    // output, NV12 on the input.
    for (const auto& c : {TypeCase{"output", fake.outputType.get(), mfguid::kH264},
                          TypeCase{"input", fake.inputType.get(), mfguid::kNV12}}) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.type, nullptr);
        GUID major{}, sub{};
        UINT64 size = 0, rate = 0, aspect = 0;
        UINT32 interlace = 0;
        c.type->GetGUID(mfguid::kMajorType, &major);
        c.type->GetGUID(mfguid::kSubtype, &sub);
        c.type->GetUINT64(mfguid::kFrameSize, &size);
        c.type->GetUINT64(mfguid::kFrameRate, &rate);
        c.type->GetUINT64(mfguid::kPixelAspectRatio, &aspect);
        c.type->GetUINT32(mfguid::kInterlaceMode, &interlace);
        EXPECT_TRUE(IsEqualGUID(major, mfguid::kVideo));
        EXPECT_TRUE(IsEqualGUID(sub, c.subtype));
        // 64-bit attributes pack two 32-bit numbers with the first one high: 1920x1080 is (1920 <<
        // 32) | 1080, the rate is 20/1 and the pixel aspect is 1:1.
        EXPECT_EQ(size, (UINT64{1920} << 32) | 1080);
        EXPECT_EQ(rate, (UINT64{20} << 32) | 1);
        EXPECT_EQ(aspect, (UINT64{1} << 32) | 1);
        EXPECT_EQ(interlace, 2u);
    }
    // Bitrate and profile are read from the output type only.
    UINT32 bitrate = 0, profile = 0;
    fake.outputType->GetUINT32(mfguid::kAvgBitrate, &bitrate);
    fake.outputType->GetUINT32(mfguid::kMpeg2Profile, &profile);
    EXPECT_EQ(bitrate, 3'000'000u);
    EXPECT_EQ(profile, 66u);

    (*e)->close();
    // close sends exactly one ProcessMessage, and it must be the last call logged.
    EXPECT_EQ(fake.calls.back(), "ProcessMessage 0x10000001 0");
    (*e)->close();  // a second close does nothing
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "ProcessMessage 0x10000001 0"), 1);
    // After close the encoder holds no reference, even though the MfEncoder object still exists.
    EXPECT_EQ(fake.references(), 1u);
}

// When SetOutputType or SetInputType fails, open fails with the call's name and code, still sends
// the closing ProcessMessage and releases the transform.
TEST(MfEncoder, AFailingMediaTypeCallClosesTheTransform) {
    struct Case {
        const char* name;
        // Points at the fake's field holding the HRESULT the matching call returns, so one loop
        // covers both calls.
        HRESULT FakeTransform::*result;
        const char* error;
    };
    for (const auto& c : {Case{"output", &FakeTransform::setOutputTypeResult, "SetOutputType 0xc00d36b4"},
                          Case{"input", &FakeTransform::setInputTypeResult, "SetInputType 0xc00d36b4"}}) {
        SCOPED_TRACE(c.name);
        FakeTransform fake(mf());
        fake.*c.result = static_cast<HRESULT>(0xC00D36B4);
        auto e = MfEncoder::open(mf(), lend(fake), 64, 64, 20, 1'500'000);
        ASSERT_FALSE(e);
        EXPECT_EQ(e.message(), c.error);
        EXPECT_EQ(fake.calls.back(), "ProcessMessage 0x10000001 0");
        EXPECT_EQ(fake.references(), 1u);
    }
}

TEST(MfEncoder, MediaTypeCreationFailureIsReportedWithItsCode) {
    // A copy of the real API with only MFCreateMediaType replaced; E_OUTOFMEMORY appears in the
    // message as lower-case hex, 0x8007000e.
    MfApi broken = mf();
    broken.createMediaType = [](IMFMediaType**) -> HRESULT { return E_OUTOFMEMORY; };
    FakeTransform fake(mf());
    auto e = MfEncoder::open(broken, lend(fake), 64, 64, 20, 1'500'000);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.message(), "MFCreateMediaType 0x8007000e");
    EXPECT_EQ(fake.references(), 1u);
}

TEST(MfEncoder, SampleTimesFollowTheFrameCountAndNv12IsFed) {
    FakeTransform fake(mf());
    auto e = MfEncoder::open(mf(), lend(fake), 64, 32, 20, 1'500'000);
    ASSERT_TRUE(e);
    for (int i = 0; i < 3; ++i) {
        auto out = (*e)->encode(frame(64, 32), 64);
        ASSERT_TRUE(out) << out.message();
        EXPECT_TRUE(out->empty());  // the transform wants more input
    }
    // Times are in Media Foundation's 100 ns units: at 20 fps a frame lasts 10,000,000 / 20 =
    // 500,000, and frame n starts at n * 500,000.
    const std::vector<std::pair<LONGLONG, LONGLONG>> times = {{0, 500000}, {500000, 500000}, {1000000, 500000}};
    EXPECT_EQ(fake.sampleTimes, times);
    ASSERT_EQ(fake.inputs.size(), 3u);
    // NV12 is a full luma plane plus half as many chroma bytes: 64 * 32 = 2048, plus 1024, gives
    // 3072.
    EXPECT_EQ(fake.inputs[0].size(), 64u * 32 * 3 / 2);
    EXPECT_EQ(fake.outputCalls, 3);  // one need-more-input answer per frame
}

TEST(MfEncoder, OddCaptureWidthDropsTheLastColumn) {
    FakeTransform fake(mf());
    auto e = MfEncoder::open(mf(), lend(fake), 5, 2, 20, 1'500'000);
    ASSERT_TRUE(e);
    EXPECT_EQ((*e)->width(), 4);
    // Four grey pixels then one white one in each row: the white column goes.
    std::vector<std::uint8_t> bgrx;
    for (int row = 0; row < 2; ++row) {
        for (int c = 0; c < 4; ++c) bgrx.insert(bgrx.end(), {0x80, 0x80, 0x80, 0});
        bgrx.insert(bgrx.end(), {0xFF, 0xFF, 0xFF, 0});
    }
    // The second argument is the captured row length, 5 pixels here, against the encoder's width
    // of 4.
    ASSERT_TRUE((*e)->encode(bgrx, 5));
    ASSERT_TRUE((*e)->encode(frame(4, 2), 4));
    ASSERT_EQ(fake.inputs.size(), 2u);
    // Equal NV12 inputs show that the fifth, white column was dropped and left no trace in the
    // picture.
    EXPECT_EQ(fake.inputs[0], fake.inputs[1]);
}

TEST(MfEncoder, OutputLoop) {
    // a and b stand for two encoded chunks; the bytes from one encode call are joined in the order
    // the transform gave them, so two outputs come back as a followed by b.
    const std::vector<std::uint8_t> a = {0, 0, 0, 1, 0x67}, b = {0, 0, 0, 1, 0x65, 1, 2};
    struct Case {
        const char* name;
        bool provides;
        std::deque<OutputStep> steps;
        std::string error;  // "" for success
        std::vector<std::uint8_t> out;
        int outputCalls;
    };
    std::vector<std::uint8_t> ab = a;
    ab.insert(ab.end(), b.begin(), b.end());
    // outputCalls counts every ProcessOutput call, including the final need-more-input answer once
    // the scripted steps run out. A stream change costs a call but yields no bytes. With 12 steps
    // queued, the loop stops at 8 calls, which gives 8 * 5 = 40 bytes.
    const std::vector<Case> cases = {
        {"need more input at once", false, {}, "", {}, 1},
        {"two outputs then need more input", false, {bytes(a), bytes(b)}, "", ab, 3},
        {"provided samples", true, {bytes(a), bytes(b)}, "", ab, 3},
        {"stream change counts as a call and goes on", false, {{Kind::StreamChange, {}, S_OK}, bytes(a)}, "", a, 3},
        {"at most eight calls", false, std::deque<OutputStep>(12, bytes(a)), "", {}, 8},
        {"failure", false, {bytes(a), {Kind::Fail, {}, static_cast<HRESULT>(0x8000FFFF)}}, "ProcessOutput 0x8000ffff",
         {}, 2},
        {"success without a sample", true, {{Kind::NoSample, {}, S_OK}}, "no output sample", {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTransform fake(mf());
        fake.providesSamples = c.provides;
        fake.outputs = c.steps;
        auto e = MfEncoder::open(mf(), lend(fake), 16, 16, 20, 1'500'000);
        ASSERT_TRUE(e);
        auto out = (*e)->encode(frame(16, 16), 16);
        EXPECT_EQ(fake.outputCalls, c.outputCalls);
        if (c.error.empty()) {
            ASSERT_TRUE(out) << out.message();
            if (std::string(c.name) == "at most eight calls") {
                EXPECT_EQ(out->size(), 8 * a.size());
            } else {
                EXPECT_EQ(*out, c.out);
            }
        } else {
            ASSERT_FALSE(out);
            EXPECT_EQ(out.message(), c.error);
        }
        if (std::string(c.name).starts_with("stream change")) {
            // After a stream change the encoder asks the transform for its output type again, then
            // goes on.
            EXPECT_NE(std::find(fake.calls.begin(), fake.calls.end(), "GetOutputAvailableType 0 0"), fake.calls.end());
        }
        // Every sample the transform handed out was released by the encoder.
        for (const auto& s : fake.providedSamples) EXPECT_EQ(otherReferences(s.get()), 0u);
        // Destroying the encoder must leave the fake with only its own reference.
        e->reset();
        EXPECT_EQ(fake.references(), 1u);
    }
}

TEST(MfEncoder, ProcessInputFailureAdvancesTheFrameCounter) {
    FakeTransform fake(mf());
    fake.processInputResult = static_cast<HRESULT>(0xC00D6D5A);
    auto e = MfEncoder::open(mf(), lend(fake), 16, 16, 20, 1'500'000);
    ASSERT_TRUE(e);
    auto out = (*e)->encode(frame(16, 16), 16);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.message(), "ProcessInput 0xc00d6d5a");
    fake.processInputResult = S_OK;
    ASSERT_TRUE((*e)->encode(frame(16, 16), 16));
    ASSERT_EQ(fake.sampleTimes.size(), 2u);
    // The failed first frame still took time 0, so the next frame starts at 500,000 and does not
    // reuse 0.
    EXPECT_EQ(fake.sampleTimes[1].first, 500000);
    // The only output call belongs to the second frame.
    EXPECT_EQ(fake.outputCalls, 1);  // no output call after the failed input
}

TEST(MfEncoder, WithoutASystemEncoderCreationFailsAndLeavesNothingOpen) {
    // Wine has no H.264 encoder transform; on Windows this opens the real one.
    auto e = newMfH264Encoder(640, 480, 20, 1'500'000);
    // Where the transform exists, creation succeeds and nothing is left to check; otherwise the
    // message carries the failure code in hex.
    if (e) GTEST_SKIP() << "this system has an H.264 encoder transform";
    EXPECT_TRUE(e.message().starts_with("H.264 encoder unavailable (0x")) << e.message();
}

}  // namespace
}  // namespace zintra::platform::win32::testing
