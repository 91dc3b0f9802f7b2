#include "platform/win32/mf_encoder.hpp"

#include <objbase.h>
#include <strmif.h>

#include <algorithm>
#include <cstring>

#include "media/yuv_convert.hpp"

namespace zintra::platform::win32 {

namespace {

constexpr UINT32 kBaselineProfile = 66;
constexpr UINT32 kProgressive = 2;
constexpr DWORD kProvidesSamples = 0x100;
constexpr HRESULT kNeedMoreInput = static_cast<HRESULT>(0xC00D6D72);
constexpr HRESULT kStreamChange = static_cast<HRESULT>(0xC00D6D61);

UINT64 pack(UINT32 high, UINT32 low) { return (static_cast<UINT64>(high) << 32) | low; }

// Best effort: a transform that refuses a property keeps its own.
void setCodecValue(ICodecAPI& codec, const GUID& property, UINT32 value) {
    VARIANT v{};  // no VariantInit: oleaut32 is not linked
    v.vt = VT_UI4;
    v.ulVal = value;
    codec.SetValue(&property, &v);
}

}  // namespace

MfEncoder::MfEncoder(const MfApi& api, ComRef<IMFTransform> transform, int w, int h, int fps)
    : api_(api), mft_(std::move(transform)), w_(w), h_(h), fps_(fps), nv12_(media::yuv420Size(w, h)) {}

Result<std::unique_ptr<MfEncoder>> MfEncoder::open(const MfApi& api, ComRef<IMFTransform> transform, int width,
                                                   int height, int fps, int bitrate) {
    // From here on the encoder's destructor closes the transform on every error.
    std::unique_ptr<MfEncoder> e(new MfEncoder(api, std::move(transform), width & ~1, height & ~1, fps));
    IMFTransform* mft = e->mft_.get();

    ComRef<IMFAttributes> attributes;
    if (SUCCEEDED(mft->GetAttributes(attributes.put())) && attributes) {
        attributes->SetUINT32(mfguid::kLowLatency, 1);
    }
    attributes.reset();

    // Before the output type, as the transform reads them then: constant bit
    // rate with a buffer of about one frame, no B pictures (with the low
    // latency attribute above: one frame out per frame in), and a GOP of an
    // hour: the first frame is the only key frame.
    ComRef<ICodecAPI> codec;
    if (SUCCEEDED(mft->QueryInterface(mfguid::kCodecApiInterface, reinterpret_cast<void**>(codec.put()))) && codec) {
        constexpr UINT32 kConstantBitRate = 0;
        setCodecValue(*codec.get(), mfguid::kRateControlMode, kConstantBitRate);
        setCodecValue(*codec.get(), mfguid::kMeanBitRate, static_cast<UINT32>(bitrate));
        setCodecValue(*codec.get(), mfguid::kBufferSize, static_cast<UINT32>(bitrate / std::max(fps, 1)));
        setCodecValue(*codec.get(), mfguid::kBPictureCount, 0);
        setCodecValue(*codec.get(), mfguid::kGopSize, static_cast<UINT32>(fps) * 3600);
    }
    codec.reset();

    auto output = e->newMediaType(mfguid::kH264);
    if (!output) return output.error();
    (*output)->SetUINT32(mfguid::kAvgBitrate, static_cast<UINT32>(bitrate));
    (*output)->SetUINT32(mfguid::kMpeg2Profile, kBaselineProfile);
    const HRESULT outHr = mft->SetOutputType(0, output->get(), 0);
    output->reset();
    if (FAILED(outHr)) return Error{hresultError("SetOutputType", outHr)};

    auto input = e->newMediaType(mfguid::kNV12);
    if (!input) return input.error();
    const HRESULT inHr = mft->SetInputType(0, input->get(), 0);
    input->reset();
    if (FAILED(inHr)) return Error{hresultError("SetInputType", inHr)};

    MFT_OUTPUT_STREAM_INFO info{};
    mft->GetOutputStreamInfo(0, &info);
    e->provides_ = (info.dwFlags & kProvidesSamples) != 0;
    const DWORD picture = static_cast<DWORD>(e->w_) * static_cast<DWORD>(e->h_);
    e->outSize_ = std::max(info.cbSize, picture);

    mft->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
    mft->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
    return e;
}

void MfEncoder::close() {
    if (!mft_) return;
    mft_->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0);
    mft_.reset();
}

Result<ComRef<IMFMediaType>> MfEncoder::newMediaType(const GUID& subtype) {
    ComRef<IMFMediaType> type;
    if (const HRESULT hr = api_.createMediaType(type.put()); FAILED(hr)) {
        return Error{hresultError("MFCreateMediaType", hr)};
    }
    type->SetGUID(mfguid::kMajorType, mfguid::kVideo);
    type->SetGUID(mfguid::kSubtype, subtype);
    type->SetUINT64(mfguid::kFrameSize, pack(static_cast<UINT32>(w_), static_cast<UINT32>(h_)));
    type->SetUINT64(mfguid::kFrameRate, pack(static_cast<UINT32>(fps_), 1));
    type->SetUINT64(mfguid::kPixelAspectRatio, pack(1, 1));
    type->SetUINT32(mfguid::kInterlaceMode, kProgressive);
    return type;
}

Result<MfEncoder::BufferSample> MfEncoder::newBufferSample(DWORD size) {
    BufferSample s;
    if (const HRESULT hr = api_.createMemoryBuffer(size, s.buffer.put()); FAILED(hr)) {
        return Error{hresultError("MFCreateMemoryBuffer", hr)};
    }
    if (const HRESULT hr = api_.createSample(s.sample.put()); FAILED(hr)) {
        return Error{hresultError("MFCreateSample", hr)};
    }
    s.sample->AddBuffer(s.buffer.get());
    return s;
}

std::span<const std::uint8_t> MfEncoder::cropped(std::span<const std::uint8_t> bgrx, std::int64_t strideWidth) {
    const std::size_t rowBytes = static_cast<std::size_t>(w_) * 4;
    if (strideWidth == w_) return bgrx;
    // Odd capture width: the rightmost column (and an odd last row) is left out.
    crop_.assign(rowBytes * static_cast<std::size_t>(h_), 0);
    const std::size_t stride = static_cast<std::size_t>(std::max<std::int64_t>(strideWidth, 0)) * 4;
    for (std::size_t row = 0; row < static_cast<std::size_t>(h_); ++row) {
        const std::size_t from = row * stride;
        if (from >= bgrx.size()) break;
        std::memcpy(crop_.data() + row * rowBytes, bgrx.data() + from, std::min(rowBytes, bgrx.size() - from));
    }
    return crop_;
}

Result<std::vector<std::uint8_t>> MfEncoder::encode(std::span<const std::uint8_t> bgrx, std::int64_t strideWidth) {
    if (!mft_) return Error{"encoder closed"};
    // The encoder may have been made on another thread (the stream makes it
    // ahead): the thread that encodes joins the multithreaded apartment too.
    thread_local const bool inApartment = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    (void)inApartment;
    if (auto converted = media::bgraToNV12(cropped(bgrx, strideWidth), w_, h_, nv12_); !converted) {
        return converted.error();
    }
    auto in = newBufferSample(static_cast<DWORD>(nv12_.size()));
    if (!in) return in.error();
    BYTE* data = nullptr;
    if (FAILED(in->buffer->Lock(&data, nullptr, nullptr)) || data == nullptr) return Error{"Lock failed"};
    std::memcpy(data, nv12_.data(), nv12_.size());
    in->buffer->Unlock();
    in->buffer->SetCurrentLength(static_cast<DWORD>(nv12_.size()));

    const LONGLONG duration = 10'000'000 / fps_;  // 100 ns units
    in->sample->SetSampleTime(duration * frame_);
    in->sample->SetSampleDuration(duration);
    ++frame_;

    const HRESULT hr = mft_->ProcessInput(0, in->sample.get(), 0);
    in->sample.reset();
    in->buffer.reset();
    if (FAILED(hr)) return Error{hresultError("ProcessInput", hr)};

    std::vector<std::uint8_t> out;
    for (int call = 0; call < kMaxDrainCalls; ++call) {
        auto d = drain();
        if (!d) return d.error();
        out.insert(out.end(), d->bytes.begin(), d->bytes.end());
        if (!d->more) break;
    }
    return out;
}

Result<MfEncoder::Drained> MfEncoder::drain() {
    BufferSample mine;
    if (!provides_) {
        auto s = newBufferSample(outSize_);
        if (!s) return s.error();
        mine = std::move(*s);
    }
    MFT_OUTPUT_DATA_BUFFER record{};
    record.dwStreamID = 0;
    record.pSample = mine.sample.get();
    DWORD status = 0;
    const HRESULT hr = mft_->ProcessOutput(0, 1, &record, &status);
    ComRef<IMFCollection> events(record.pEvents);
    // A sample the transform provided is ours to release; our own stays with `mine`.
    ComRef<IMFSample> provided(provides_ ? record.pSample : nullptr);

    if (hr == kNeedMoreInput) return Drained{};
    if (hr == kStreamChange) {
        ComRef<IMFMediaType> type;
        if (SUCCEEDED(mft_->GetOutputAvailableType(0, 0, type.put())) && type) {
            mft_->SetOutputType(0, type.get(), 0);
        }
        return Drained{{}, true};
    }
    if (FAILED(hr)) return Error{hresultError("ProcessOutput", hr)};

    IMFSample* sample = record.pSample;
    if (sample == nullptr) return Error{"no output sample"};
    ComRef<IMFMediaBuffer> contiguous;
    if (FAILED(sample->ConvertToContiguousBuffer(contiguous.put())) || !contiguous) {
        return Error{"ConvertToContiguousBuffer failed"};
    }
    BYTE* data = nullptr;
    DWORD length = 0;
    if (FAILED(contiguous->Lock(&data, nullptr, &length)) || data == nullptr) return Error{"Lock failed"};
    Drained d{std::vector<std::uint8_t>(data, data + length), true};
    contiguous->Unlock();
    return d;
}

Result<std::unique_ptr<MfEncoder>> newMfH264Encoder(int width, int height, int fps, int bitrate) {
    // Joins the multithreaded apartment for the rest of the thread's life;
    // a thread already in an apartment keeps it.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    auto api = startMediaFoundation();
    if (!api) return api.error();
    ComRef<IMFTransform> mft;
    const HRESULT hr = CoCreateInstance(mfguid::kH264EncoderClass, nullptr, CLSCTX_INPROC_SERVER,
                                        mfguid::kTransformInterface, reinterpret_cast<void**>(mft.put()));
    if (FAILED(hr)) return Error{"H.264 encoder unavailable (" + hresultError("", hr).substr(1) + ")"};
    return MfEncoder::open(**api, std::move(mft), width, height, fps, bitrate);
}

}  // namespace zintra::platform::win32
