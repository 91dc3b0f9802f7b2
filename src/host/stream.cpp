#include "host/stream.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "host/cursor_position.hpp"
#include "host/hello_json.hpp"
#include "host/host.hpp"
#include "host/messages.hpp"
#include "host/monitor_choice.hpp"
#include "host/monitor_list.hpp"
#include "media/changed_rects.hpp"
#include "media/nal_scan.hpp"
#include "util/json_write.hpp"

namespace zintra::host {
namespace {

using C = StreamConstants;

void putLe16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void putLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::string videoConfigJson(const std::string& codec, int w, int h) {
    util::JsonWriter j;
    j.beginObject().stringField("codec", codec).intField("h", h).intField("w", w).endObject();
    return j.take();
}

}  // namespace

int videoBitrate(std::int64_t w, std::int64_t h) {
    return static_cast<int>(std::clamp<std::int64_t>(2 * w * h, 1500000, 6000000));
}

StreamLoop::StreamLoop(Host& host, Ticket session)
    : host_(host), session_(session), desktop_(host.app().platform.desktop) {}

Result<void> StreamLoop::send(std::span<const std::uint8_t> plaintext) { return host_.send(plaintext, session_); }

Result<void> StreamLoop::sendJSON(std::uint8_t type, const std::string& json) {
    return host_.sendJSON(type, json, session_);
}

StreamLoop::~StreamLoop() {
    // Clean-up on every way out: the encoder, then the capturer. No videoEnd.
    encoder_.reset();
    capturer_.reset();
}

void StreamLoop::run(std::stop_token stop) {
    h264OK_ = host_.h264OK();
    try {
        while (!stop.stop_requested()) {
            if (cycle(stop) == Step::End) return;
        }
    } catch (...) {
        // An unexpected fault ends the stream quietly; the session's own end
        // is what cancels it.
    }
}

void StreamLoop::resetVideoState() {
    busyCycles_ = 0;
    calmCycles_ = 0;
    videoOn_ = false;
    videoConfigured_ = false;
    hasPrevFrame_ = false;
}

void StreamLoop::prepareEncoder(const Rectangle64& area) {
    if (nextEncoder_.valid()) return;
    nextEncoderW_ = area.w;
    nextEncoderH_ = area.h;
    const int w = static_cast<int>(area.w), h = static_cast<int>(area.h);
    try {
        nextEncoder_ = std::async(std::launch::async, [&desktop = desktop_, w, h] {
            return desktop.newVideoEncoder(w, h, C::kVideoFps, videoBitrate(w, h));
        });
    } catch (const std::system_error&) {
        // No thread to spare: takeEncoder makes it on this one.
    }
}

Result<std::unique_ptr<VideoEncoder>> StreamLoop::takeEncoder(const Rectangle64& area) {
    if (nextEncoder_.valid() && nextEncoderW_ == area.w && nextEncoderH_ == area.h) return nextEncoder_.get();
    if (nextEncoder_.valid()) (void)nextEncoder_.get();  // made for another size
    return desktop_.newVideoEncoder(static_cast<int>(area.w), static_cast<int>(area.h), C::kVideoFps,
                                    videoBitrate(area.w, area.h));
}

void StreamLoop::stopVideo() {
    encoder_.reset();
    if (videoConfigured_) {
        const std::uint8_t end[] = {msg::kVideoEnd};
        (void)send(end);
    }
}

StreamLoop::Step StreamLoop::restartCapture(const std::vector<Monitor>& list, const Monitor& m, std::size_t index) {
    encoder_.reset();
    if (videoOn_ && videoConfigured_) {
        const std::uint8_t end[] = {msg::kVideoEnd};
        (void)send(end);
    }
    capturer_.reset();
    auto capturer = desktop_.newCapturer(m);
    if (!capturer) {
        resetVideoState();
        return Step::Continue;
    }
    capturer_ = std::move(*capturer);
    host_.setMonitor(m, session_);
    Shell& shell = host_.app().platform.shell;
    if (!sendJSON(msg::kHello, helloJson(m, list, index, shell.isAdmin(), shell.osName()))) return Step::End;
    resetVideoState();
    return Step::Continue;
}

StreamLoop::Step StreamLoop::cycle(std::stop_token stop) {
    const Clock& clock = host_.app().clock;
    const auto start = clock.now();
    const auto list = monitorList(desktop_);
    const MonitorChoice choice = chooseMonitor(list, offered_, shown_, host_.takeMonitorChoice());
    offered_ = list;
    shown_ = choice.index;
    const Monitor& m = list[shown_];

    bool restart = !capturer_ || choice.newHello;
    if (capturer_) {
        const auto a = capturer_->area();
        restart = restart || a.x != m.X || a.y != m.Y || a.w != m.W || a.h != m.H;
    }
    if (restart) {
        if (restartCapture(list, m, shown_) == Step::End) return Step::End;
        if (!capturer_) {
            clock.sleepFor(C::kCapturerRetry, stop);
            return Step::Continue;
        }
    }

    // A picture the platform knows to be unchanged needs no grab and no
    // comparison: nothing changed.
    const bool unchanged = hasPrevFrame_ && !capturer_->mayHaveChanged();
    if (!unchanged) {
        bool grabbed = false;
        // No picture is taken once the session has ended.
        if (!host_.whileCurrent(session_, [&] { grabbed = bool(capturer_->grab()); })) return Step::End;
        if (!grabbed) {
            clock.sleepFor(C::kGrabRetry, stop);
            return Step::Continue;
        }
    }
    const auto bits = capturer_->bits();
    const auto area = capturer_->area();
    const auto rects = unchanged ? std::vector<media::Rect>{} : changedSincePrevFrame(bits, area);
    double changedPixels = 0;
    for (const auto& r : rects) changedPixels += static_cast<double>(r.w * r.h);
    const double ratio = changedPixels / static_cast<double>(area.w * area.h);

    if (videoOn_) {
        calmCycles_ = ratio < C::kCalmRatio ? calmCycles_ + 1 : 0;
        if (calmCycles_ >= C::kCalmCyclesForTiles) {
            stopVideo();
            resetVideoState();
            return Step::Continue;
        }
    } else if (h264OK_ && !videoFailed_ && hasPrevFrame_) {
        busyCycles_ = ratio >= C::kBusyRatio ? busyCycles_ + 1 : 0;
        if (busyCycles_ > 0) prepareEncoder(area);
        if (busyCycles_ >= C::kBusyCyclesForVideo) {
            auto encoder = takeEncoder(area);
            if (encoder) {
                encoder_ = std::move(*encoder);
                videoOn_ = true;
                calmCycles_ = 0;
            } else {
                videoFailed_ = true;
            }
        }
    }

    if (videoOn_) {
        bool cutShort = false;
        if (sendVideo(bits, area.w, cutShort) == Step::End) return Step::End;
        if (cutShort) return Step::Continue;
    } else if (sendTiles(bits, area.w, rects) == Step::End) {
        return Step::End;
    }

    sendCursor(m);

    ++frameSeq_;
    std::vector<std::uint8_t> frameEnd{msg::kFrameEnd};
    putLe32(frameEnd, frameSeq_);
    if (!send(frameEnd)) return Step::End;
    // After frameEnd: the viewer need not wait for this copy (the first one
    // allocates a whole frame).
    if (!unchanged) keepFrame(bits, area.w, rects);

    const bool acknowledged = host_.waitAck(stop, frameSeq_, C::kAckWait);
    if (stop.stop_requested()) return Step::End;
    const auto elapsed = clock.now() - start;
    if (acknowledged && elapsed <= C::kSlowCycle) {
        if (elapsed < C::kFastAck && tileQuality_ < C::kMaxQuality) tileQuality_ += C::kQualityUp;
    } else {
        tileQuality_ = std::max(tileQuality_ - C::kQualityDown, C::kMinQuality);
    }
    const Clock::Duration period = videoOn_ ? Clock::Duration(C::kVideoPeriod)
                                   : !rects.empty() ? Clock::Duration(C::kTilePeriod)
                                                    : Clock::Duration(C::kIdlePeriod);
    if (elapsed < period) clock.sleepFor(period - elapsed, stop);
    return Step::Continue;
}

StreamLoop::Step StreamLoop::sendTiles(std::span<const std::uint8_t> bits, std::int64_t w,
                                       const std::vector<media::Rect>& rects) {
    std::vector<std::uint8_t> tile;
    for (const auto& r : rects) {
        auto jpeg = tiles_.encode(bits, w, r, tileQuality_);
        if (!jpeg) continue;
        tile.clear();
        tile.reserve(9 + jpeg->size());
        tile.push_back(msg::kTile);
        putLe16(tile, static_cast<std::uint16_t>(r.x));
        putLe16(tile, static_cast<std::uint16_t>(r.y));
        putLe16(tile, static_cast<std::uint16_t>(r.w));
        putLe16(tile, static_cast<std::uint16_t>(r.h));
        tile.insert(tile.end(), jpeg->begin(), jpeg->end());
        if (!send(tile)) return Step::End;
    }
    return Step::Continue;
}

StreamLoop::Step StreamLoop::sendVideo(std::span<const std::uint8_t> bits, std::int64_t w, bool& cutShort) {
    auto out = encoder_->encode(bits, w);
    if (!out) {
        stopVideo();
        videoFailed_ = true;
        resetVideoState();
        cutShort = true;
        return Step::Continue;
    }
    if (out->empty()) return Step::Continue;
    if (!videoConfigured_) {
        std::string codec = media::codecString(*out);
        if (codec.empty()) codec = "avc1.42E01F";
        if (!sendJSON(msg::kVideoConfig, videoConfigJson(codec, encoder_->width(), encoder_->height()))) {
            return Step::End;
        }
    }
    const auto types = media::nalTypes(*out);
    const bool key = std::find(types.begin(), types.end(), 5) != types.end();
    std::vector<std::uint8_t> frame;
    frame.reserve(2 + out->size());
    frame.push_back(msg::kVideoFrame);
    frame.push_back(key ? 1 : 0);
    frame.insert(frame.end(), out->begin(), out->end());
    if (!send(frame)) return Step::End;
    videoConfigured_ = true;
    return Step::Continue;
}

std::vector<media::Rect> StreamLoop::changedSincePrevFrame(std::span<const std::uint8_t> bits,
                                                           const Rectangle64& area) const {
    if (!hasPrevFrame_) return media::changedRects({}, bits, area.w, area.h, true);
    // prevFrame_ is what the last grab left in bits: only blocks the platform
    // knows it touched since can differ.
    if (const media::BlockMask* touched = capturer_->lastGrabChanges()) {
        return media::changedRects(prevFrame_, bits, area.w, area.h, *touched);
    }
    return media::changedRects(prevFrame_, bits, area.w, area.h, false);
}

void StreamLoop::keepFrame(std::span<const std::uint8_t> bits, std::int64_t w, const std::vector<media::Rect>& rects) {
    if (!hasPrevFrame_ || prevFrame_.size() != bits.size()) {
        prevFrame_.assign(bits.begin(), bits.end());
        hasPrevFrame_ = true;
        return;
    }
    // Outside the changed rectangles the previous frame already holds these
    // exact bytes: copying the rectangles gives the same buffer as a full copy.
    for (const auto& r : rects) {
        for (std::int64_t row = r.y; row < r.y + r.h; ++row) {
            const std::size_t at = static_cast<std::size_t>((row * w + r.x) * 4);
            std::memcpy(prevFrame_.data() + at, bits.data() + at, static_cast<std::size_t>(r.w * 4));
        }
    }
}

void StreamLoop::sendCursor(const Monitor& m) {
    const auto [x, y] = cursorOnMonitor(desktop_.cursorPos(), m);
    if (x == lastCursorX_ && y == lastCursorY_) return;
    std::vector<std::uint8_t> cursor{msg::kCursor};
    putLe16(cursor, static_cast<std::uint16_t>(x));
    putLe16(cursor, static_cast<std::uint16_t>(y));
    (void)send(cursor);
    lastCursorX_ = x;
    lastCursorY_ = y;
}

}  // namespace zintra::host
