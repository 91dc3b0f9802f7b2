#include "platform/posix/openh264_encoder.hpp"

#include <wels/codec_api.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "media/yuv_convert.hpp"

namespace zintra::platform {
namespace {

Error libraryError(const char* call, int rv) {
    return makeError(std::string("openh264: ") + call + " " + std::to_string(rv));
}

SEncParamExt parameters(ISVCEncoder& e, int w, int h, int fps, int bitrate) {
    SEncParamExt p{};
    e.GetDefaultParams(&p);
    // Camera mode: the screen-content mode of openh264 2.3 codes every
    // picture whose content moved as a whole (a pan, a scrolled page, a
    // dragged window) as an IDR whatever the scene-change and LTR settings,
    // about six times the bytes of a P picture. Video runs only while much of
    // the screen moves, which is what the camera mode's motion search is for.
    p.iUsageType = CAMERA_VIDEO_REAL_TIME;
    p.iPicWidth = w;
    p.iPicHeight = h;
    // Bit-rate control without skipped frames: one access unit per frame, the
    // window of the rate check one second. The only IDR is the first frame's.
    p.iRCMode = RC_BITRATE_MODE;
    p.iTargetBitrate = bitrate;
    p.iMaxBitrate = bitrate;
    p.bEnableFrameSkip = false;
    p.uiIntraPeriod = 0;
    p.bEnableSceneChangeDetect = false;
    p.bEnableLongTermReference = false;
    p.iNumRefFrame = 1;
    p.fMaxFrameRate = static_cast<float>(fps);
    p.iTemporalLayerNum = 1;
    p.iSpatialLayerNum = 1;
    p.iEntropyCodingModeFlag = 0;  // CAVLC: Baseline has no CABAC
    p.iMultipleThreadIdc = 1;
    p.iComplexityMode = LOW_COMPLEXITY;  // a busy 1080p frame in about two thirds of the time
    p.eSpsPpsIdStrategy = CONSTANT_ID;
    p.bPrefixNalAddingCtrl = false;
    p.bEnableSSEI = false;

    SSpatialLayerConfig& layer = p.sSpatialLayers[0];
    layer.iVideoWidth = w;
    layer.iVideoHeight = h;
    layer.fFrameRate = static_cast<float>(fps);
    layer.iSpatialBitrate = bitrate;
    layer.iMaxSpatialBitrate = bitrate;
    layer.uiProfileIdc = PRO_BASELINE;
    layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
    return p;
}

}  // namespace

void OpenH264Encoder::Destroy::operator()(ISVCEncoder* e) const {
    e->Uninitialize();
    WelsDestroySVCEncoder(e);
}

Result<std::unique_ptr<OpenH264Encoder>> OpenH264Encoder::create(int width, int height, int fps, int bitrate) {
    const int w = width & ~1;
    const int h = height & ~1;
    if (w < 2 || h < 2) return makeError("invalid video size");
    if (fps <= 0 || bitrate <= 0) return makeError("invalid video rate");

    ISVCEncoder* raw = nullptr;
    if (const int rv = WelsCreateSVCEncoder(&raw); rv != 0 || raw == nullptr)
        return libraryError("WelsCreateSVCEncoder", rv);
    // Uninitialize is harmless on an encoder that never initialised.
    std::unique_ptr<ISVCEncoder, Destroy> encoder(raw);

    int quiet = WELS_LOG_QUIET;
    encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
    const SEncParamExt p = parameters(*encoder, w, h, fps, bitrate);
    if (const int rv = encoder->InitializeExt(&p); rv != cmResultSuccess) return libraryError("InitializeExt", rv);
    int format = videoFormatI420;
    if (const int rv = encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format); rv != cmResultSuccess)
        return libraryError("SetOption", rv);
    return std::unique_ptr<OpenH264Encoder>(new OpenH264Encoder(std::move(encoder), w, h, fps));
}

OpenH264Encoder::OpenH264Encoder(std::unique_ptr<ISVCEncoder, Destroy> encoder, int w, int h, int fps)
    : encoder_(std::move(encoder)), w_(w), h_(h), fps_(fps), i420_(media::yuv420Size(w, h)) {}

OpenH264Encoder::~OpenH264Encoder() = default;

std::span<const std::uint8_t> OpenH264Encoder::cropped(std::span<const std::uint8_t> bgrx, std::int64_t strideWidth) {
    const auto rowBytes = static_cast<std::size_t>(w_) * 4;
    const auto frameBytes = rowBytes * static_cast<std::size_t>(h_);
    if (strideWidth == w_ && bgrx.size() >= frameBytes) return bgrx.first(frameBytes);

    crop_.resize(frameBytes);
    const auto stride = static_cast<std::size_t>(std::max<std::int64_t>(strideWidth, 0)) * 4;
    for (std::size_t y = 0; y < static_cast<std::size_t>(h_); ++y) {
        const std::size_t from = y * stride;
        const std::size_t n = from < bgrx.size() ? std::min(rowBytes, bgrx.size() - from) : 0;
        std::uint8_t* to = crop_.data() + y * rowBytes;
        if (n > 0) std::memcpy(to, bgrx.data() + from, n);
        std::memset(to + n, 0, rowBytes - n);
    }
    return crop_;
}

Result<std::vector<std::uint8_t>> OpenH264Encoder::encode(std::span<const std::uint8_t> bgrx,
                                                          std::int64_t strideWidth) {
    if (auto converted = media::bgraToI420(cropped(bgrx, strideWidth), w_, h_, i420_); !converted)
        return converted.error();

    const auto luma = static_cast<std::size_t>(w_) * static_cast<std::size_t>(h_);
    SSourcePicture pic{};
    pic.iColorFormat = videoFormatI420;
    pic.iPicWidth = w_;
    pic.iPicHeight = h_;
    pic.iStride[0] = w_;
    pic.iStride[1] = pic.iStride[2] = w_ / 2;
    pic.pData[0] = i420_.data();
    pic.pData[1] = i420_.data() + luma;
    pic.pData[2] = i420_.data() + luma + luma / 4;
    pic.uiTimeStamp = frame_ * 1000 / fps_;
    ++frame_;

    SFrameBSInfo info{};
    if (const int rv = encoder_->EncodeFrame(&pic, &info); rv != cmResultSuccess)
        return libraryError("EncodeFrame", rv);

    std::vector<std::uint8_t> out;
    if (info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeInvalid) return out;
    out.reserve(static_cast<std::size_t>(std::max(info.iFrameSizeInBytes, 0)));
    for (int l = 0; l < info.iLayerNum; ++l) {
        const SLayerBSInfo& layer = info.sLayerInfo[l];
        std::size_t bytes = 0;
        for (int n = 0; n < layer.iNalCount; ++n) bytes += static_cast<std::size_t>(layer.pNalLengthInByte[n]);
        out.insert(out.end(), layer.pBsBuf, layer.pBsBuf + bytes);
    }
    return out;
}

}  // namespace zintra::platform
