#include "host/stream2_loop.hpp"

#include <algorithm>
#include <cstring>

#include "host/cursor_position.hpp"
#include "host/hello_json.hpp"
#include "host/host.hpp"
#include "host/monitor_choice.hpp"
#include "host/messages.hpp"
#include "host/monitor_list.hpp"
#include "host/stream.hpp"
#include "media/exact_changes.hpp"
#include "media/motion.hpp"
#include "media/nal_scan.hpp"
#include "media/zlib_stream.hpp"
#include "util/json_write.hpp"

namespace zintra::host {
namespace {

using C = Stream2Constants;

constexpr auto kLayoutCheck = std::chrono::milliseconds(500);
constexpr auto kCapturerRetry = std::chrono::seconds(1);
constexpr auto kGrabRetry = std::chrono::milliseconds(500);
constexpr std::uint64_t kUnknownShape = ~std::uint64_t{0};

void putLe16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

std::int64_t area(const media::Rect& r) { return r.w * r.h; }

}  // namespace

Stream2Loop::Stream2Loop(Host& host, Ticket session, std::shared_ptr<StreamSignals> signals)
    : host_(host),
      session_(session),
      desktop_(host.app().platform.desktop),
      clock_(host.app().clock),
      signals_(std::move(signals)),
      sender_(host, session) {}

Stream2Loop::~Stream2Loop() {
    signals_->setWaker(nullptr);
    encoder_.reset();
    capturer_.reset();
}

bool Stream2Loop::post(std::vector<std::uint8_t> message, std::stop_token stop) {
    return sender_.post(std::move(message), stop);
}

void Stream2Loop::run(std::stop_token stop) {
    h264OK_ = host_.h264OK();
    try {
        while (!stop.stop_requested()) {
            const auto now = clock_.now();
            if (restartIfNeeded(now, false, stop) == Step::End) return;
            if (!capturer_) {
                clock_.sleepFor(kCapturerRetry, stop);
                continue;
            }
            if (auto ack = signals_->takeAck()) window_.acked(*ack, now);
            const InputHints taken = signals_->takeHints();
            if (taken.lastInput) lastInput_ = taken.lastInput;
            hints_.wheel += taken.wheel;
            hints_.dragX += taken.dragX;
            hints_.dragY += taken.dragY;

            PaceState s;
            s.now = now;
            s.lastFrame = lastFrame_;
            s.lastGrab = lastGrab_;
            s.lastInput = lastInput_;
            s.refineAt = lossy_.restingAt(C::kRefineRest);
            s.lastCursorCheck = lastCursorCheck_;
            s.inFlight = window_.inFlight();
            s.changePending = changePending_ || needFull_;
            if (changePending_ && !needFull_) s.changeSeen = changeSeen_;
            s.signalling = capturer_->signalsChanges();
            s.cursorMoving = cursorMoving_;
            if (videoGate_.on()) {
                // Video frames are grabbed at the video rate, changed or not.
                s.changePending = true;
                s.minGap = std::chrono::milliseconds(1000 / C::kVideoFps);
            }
            const PacePlan plan = planPace(s);
            if (plan.checkCursorNow && checkCursor(now, stop) == Step::End) return;
            if (plan.grabNow) {
                if (frame(now, stop) == Step::End) return;
                continue;
            }
            // A change already known is grabbed when the plan says; until
            // then only a wake (an ack, an input) or the plan's time matters.
            if (changePending_) {
                capturer_->waitForWake(clock_.realDeadline(plan.wakeAt), stop);
            } else if (capturer_->waitForChange(clock_.realDeadline(plan.wakeAt), stop)) {
                changePending_ = true;
                changeSeen_ = clock_.now();
            }
        }
    } catch (...) {
        // An unexpected fault ends the stream quietly; the session's own end
        // is what cancels it.
    }
}

Stream2Loop::Step Stream2Loop::restartIfNeeded(Clock::TimePoint now, bool force, std::stop_token stop) {
    const auto picked = host_.takeMonitorChoice();
    if (!force && !picked && capturer_ && lastLayoutCheck_ && now - *lastLayoutCheck_ < kLayoutCheck) {
        return Step::Continue;
    }
    lastLayoutCheck_ = now;
    const auto list = monitorList(desktop_);
    const MonitorChoice choice = chooseMonitor(list, list_, shownIndex_, picked);
    const std::size_t shown = choice.index;
    const Monitor& m = list[shown];
    bool restart = force || choice.newHello || !capturer_;
    if (capturer_) {
        const auto a = capturer_->area();
        restart = restart || a.x != m.X || a.y != m.Y || a.w != m.W || a.h != m.H;
    }
    // The list the viewer has, or is about to get, and the entry shown from it.
    list_ = list;
    shownIndex_ = shown;
    if (!restart) return Step::Continue;

    signals_->setWaker(nullptr);
    encoder_.reset();
    videoConfigured_ = false;
    videoGate_.reset();
    capturer_.reset();
    auto capturer = desktop_.newCapturer(m);
    if (!capturer) return Step::Continue;
    capturer_ = std::move(*capturer);
    Capturer* target = capturer_.get();
    signals_->setWaker([target] { target->wake(); });
    host_.setMonitor(m, session_);

    Shell& shell = host_.app().platform.shell;
    const std::string json = helloJson(m, list, shown, shell.isAdmin(), shell.osName(), 2);
    std::vector<std::uint8_t> hello{msg::kHello};
    hello.insert(hello.end(), json.begin(), json.end());
    if (!post(std::move(hello), stop)) return Step::End;

    shownMonitor_ = m;
    const auto a = capturer_->area();
    w_ = a.w;
    h_ = a.h;
    content_.reset();
    lossy_.reset(w_, h_);
    shown_.clear();
    needFull_ = true;
    changePending_ = true;
    cursorX_ = cursorY_ = -1;
    shapeSerial_.reset();
    return checkCursor(now, stop);
}

Stream2Loop::Step Stream2Loop::frame(Clock::TimePoint now, std::stop_token stop) {
    lastGrab_ = now;
    changePending_ = false;
    changeSeen_.reset();
    const bool unchanged = !needFull_ && !capturer_->mayHaveChanged();
    if (!unchanged) {
        bool grabbed = false;
        // No picture is taken once the session has ended.
        if (!host_.whileCurrent(session_, [&] { grabbed = bool(capturer_->grab()); })) return Step::End;
        if (!grabbed) {
            clock_.sleepFor(kGrabRetry, stop);
            return Step::Continue;
        }
    }
    const auto bits = capturer_->bits();
    const auto hints = std::exchange(hints_, InputHints{});
    writer_.begin(seq_ + 1);
    bool restart = false;

    if (needFull_) {
        shown_.assign(bits.begin(), bits.end());
        needFull_ = false;
        double lossyShare = 0;
        restart = encodeChanges({media::Rect{0, 0, w_, h_}}, bits, now, lossyShare) == Step::End;
    } else if (!unchanged) {
        std::vector<media::Rect> changes = changesSinceShown(bits, capturer_->lastGrabChanges());
        std::int64_t changedArea = 0;
        for (const auto& r : changes) changedArea += area(r);
        const double ratio = static_cast<double>(changedArea) / static_cast<double>(std::max<std::int64_t>(w_ * h_, 1));
        if (videoGate_.on()) {
            videoGate_.frame(ratio, true, now);
            if (videoGate_.on()) {
                if (video(bits, changes, now) == Step::End) restart = true;
            } else {
                endVideo(now);
            }
        }
        if (!videoGate_.on() && !restart && !changes.empty()) {
            findAndCopy(bits, changes, hints, now);
            double lossyShare = 0;
            if (encodeChanges(changes, bits, now, lossyShare) == Step::End) {
                restart = true;
            } else if (h264OK_ && !videoFailed_) {
                videoGate_.frame(ratio, lossyShare > 0.5, now);
            }
        }
    }
    if (!restart && writer_.empty()) refine(now, chooseLossy(window_.lag()).refineBudget);
    if (restart) {
        // The encoder's streams may be ahead of the viewer: start anew with a hello.
        writer_.begin(seq_ + 1);
        return restartIfNeeded(now, true, stop);
    }
    return sendFrame(now, stop);
}

std::vector<media::Rect> Stream2Loop::changesSinceShown(std::span<const std::uint8_t> bits,
                                                         const media::BlockMask* hint) const {
    return media::exactChanges(shown_, bits, w_, h_, hint);
}

void Stream2Loop::findAndCopy(std::span<const std::uint8_t> bits, std::vector<media::Rect>& changes,
                              const InputHints& hints, Clock::TimePoint now) {
    if (changes.empty()) return;
    std::int64_t x0 = w_, y0 = h_, x1 = 0, y1 = 0;
    for (const auto& r : changes) {
        x0 = std::min(x0, r.x);
        y0 = std::min(y0, r.y);
        x1 = std::max(x1, r.x + r.w);
        y1 = std::max(y1, r.y + r.h);
    }
    const media::Rect box{x0, y0, x1 - x0, y1 - y0};
    std::vector<media::Move> moves;
    // A scroll needs no hint (keys and scroll bars scroll too); a drag is
    // searched only at the offset the pointer travelled.
    if (box.w >= media::kMinScrollSide && box.h >= media::kMinScrollSide) {
        if (auto scroll = media::findVerticalScroll(shown_, bits, w_, h_, box)) moves.push_back(*scroll);
    }
    if (moves.empty() && (hints.dragX != 0 || hints.dragY != 0)) {
        const media::Offset drag{hints.dragX, hints.dragY};
        auto found = media::findMoves(shown_, bits, w_, h_, box, std::span(&drag, 1));
        if (!found.empty()) moves.push_back(found.front());
    }
    if (moves.empty()) return;

    media::BlockMask touched(w_, h_);
    for (const auto& r : changes) touched.add(r);
    for (const auto& m : moves) {
        if (!writer_.copy(m.dst, m.srcX, m.srcY)) continue;
        // What the viewer holds at the source, exact or lossy, is what the destination becomes.
        const bool lossySource = lossy_.anyLossy({m.srcX, m.srcY, m.dst.w, m.dst.h});
        applyCopy(m.dst, m.srcX, m.srcY);
        if (lossySource) {
            lossy_.sentLossy(m.dst);
            lossy_.changed(m.dst, now);
        } else {
            lossy_.sentExact(m.dst);
        }
        touched.add(m.dst);
    }
    changes = media::exactChanges(shown_, bits, w_, h_, &touched);
}

void Stream2Loop::applyCopy(const media::Rect& dst, std::int64_t srcX, std::int64_t srcY) {
    const std::size_t rowBytes = static_cast<std::size_t>(dst.w * 4);
    scratch_.resize(rowBytes * static_cast<std::size_t>(dst.h));
    for (std::int64_t row = 0; row < dst.h; ++row) {
        const std::size_t from = static_cast<std::size_t>(((srcY + row) * w_ + srcX) * 4);
        std::memcpy(scratch_.data() + rowBytes * static_cast<std::size_t>(row), shown_.data() + from, rowBytes);
    }
    for (std::int64_t row = 0; row < dst.h; ++row) {
        const std::size_t to = static_cast<std::size_t>(((dst.y + row) * w_ + dst.x) * 4);
        std::memcpy(shown_.data() + to, scratch_.data() + rowBytes * static_cast<std::size_t>(row), rowBytes);
    }
}

void Stream2Loop::keep(std::span<const std::uint8_t> bits, const media::Rect& r) {
    for (std::int64_t row = r.y; row < r.y + r.h; ++row) {
        const std::size_t at = static_cast<std::size_t>((row * w_ + r.x) * 4);
        std::memcpy(shown_.data() + at, bits.data() + at, static_cast<std::size_t>(r.w * 4));
    }
}

Stream2Loop::Step Stream2Loop::encodeChanges(const std::vector<media::Rect>& changes,
                                             std::span<const std::uint8_t> bits, Clock::TimePoint now,
                                             double& lossyShare) {
    const media::Quality quality{false, chooseLossy(window_.lag()).jpegQuality, false};
    std::int64_t total = 0, lossyArea = 0;
    for (const auto& r : changes) {
        auto result = content_.encode(bits, w_, r, quality, writer_);
        if (!result) return Step::End;
        if (result->exact) {
            lossy_.sentExact(r);
        } else {
            lossy_.sentLossy(r);
            lossyArea += area(r);
        }
        lossy_.changed(r, now);
        keep(bits, r);
        total += area(r);
    }
    lossyShare = total > 0 ? static_cast<double>(lossyArea) / static_cast<double>(total) : 0.0;
    return Step::Continue;
}

void Stream2Loop::refine(Clock::TimePoint now, std::size_t budget) {
    const media::Quality lossless{true, media::kNearLosslessQuality, true};
    for (const auto& r : lossy_.due(now, C::kRefineRest)) {
        if (writer_.bytes() >= budget) return;
        if (!content_.encode(shown_, w_, r, lossless, writer_)) {
            needFull_ = true;
            return;
        }
        // A near-lossless JPEG (a photograph at rest) is as far as refinement goes.
        lossy_.sentExact(r);
    }
}

Stream2Loop::Step Stream2Loop::video(std::span<const std::uint8_t> bits, const std::vector<media::Rect>& changes,
                                     Clock::TimePoint now) {
    if (!encoder_) {
        auto encoder = desktop_.newVideoEncoder(static_cast<int>(w_), static_cast<int>(h_), C::kVideoFps,
                                                videoBitrate(w_, h_));
        if (!encoder) {
            videoFailed_ = true;
            videoGate_.reset();
            return Step::Continue;
        }
        encoder_ = std::move(*encoder);
    }
    auto out = encoder_->encode(bits, w_);
    if (!out) {
        videoFailed_ = true;
        endVideo(now);
        return Step::Continue;
    }
    if (out->empty()) return Step::Continue;
    const int ew = encoder_->width(), eh = encoder_->height();
    if (!videoConfigured_) {
        std::string codec = media::codecString(*out);
        if (codec.empty()) codec = "avc1.42E01F";
        if (!writer_.videoConfig(ew, eh, codec)) return Step::End;
        videoConfigured_ = true;
    }
    const auto types = media::nalTypes(*out);
    const bool key = std::find(types.begin(), types.end(), 5) != types.end();
    if (!writer_.videoFrame(ew, eh, key, *out)) return Step::End;
    const media::Rect covered{0, 0, ew, eh};
    lossy_.sentLossy(covered);
    for (const auto& r : changes) {
        const auto x0 = r.x, y0 = r.y, x1 = std::min(r.x + r.w, covered.w), y1 = std::min(r.y + r.h, covered.h);
        if (x1 <= x0 || y1 <= y0) continue;
        const media::Rect part{x0, y0, x1 - x0, y1 - y0};
        lossy_.changed(part, now);
        keep(bits, part);
    }
    return Step::Continue;
}

void Stream2Loop::endVideo(Clock::TimePoint now) {
    if (encoder_ && videoConfigured_) (void)writer_.videoEnd();
    encoder_.reset();
    videoConfigured_ = false;
    videoGate_.reset();
    // What video drew is lossy: it is refined once it rests.
    lossy_.changed({0, 0, w_, h_}, now);
}

Stream2Loop::Step Stream2Loop::sendFrame(Clock::TimePoint now, std::stop_token stop) {
    if (writer_.empty()) return sender_.failed() ? Step::End : Step::Continue;
    ++seq_;
    for (auto& message : writer_.finish()) {
        if (!post(std::move(message), stop)) return Step::End;
    }
    window_.sent(seq_, now);
    lastFrame_ = now;
    return Step::Continue;
}

Stream2Loop::Step Stream2Loop::checkCursor(Clock::TimePoint now, std::stop_token stop) {
    lastCursorCheck_ = now;
    const Monitor& m = shownMonitor_;
    const auto [x, y] = cursorOnMonitor(desktop_.cursorPos(), m);
    cursorMoving_ = x != cursorX_ || y != cursorY_;
    if (cursorMoving_) {
        std::vector<std::uint8_t> cursor{msg::kCursor};
        putLe16(cursor, static_cast<std::uint16_t>(x));
        putLe16(cursor, static_cast<std::uint16_t>(y));
        if (!post(std::move(cursor), stop)) return Step::End;
        cursorX_ = x;
        cursorY_ = y;
    }
    const auto shape = desktop_.cursorShape();
    const std::uint64_t serial = shape ? shape->serial : kUnknownShape;
    if (shapeSerial_ && *shapeSerial_ == serial) return Step::Continue;
    shapeSerial_ = serial;
    const bool known = shape && shape->w > 0 && shape->h > 0 && shape->w <= 0xFFFF && shape->h <= 0xFFFF &&
                       shape->rgba.size() == static_cast<std::size_t>(shape->w) * static_cast<std::size_t>(shape->h) * 4;
    std::vector<std::uint8_t> message =
        known ? media::writeCursorShape(static_cast<std::uint16_t>(shape->w), static_cast<std::uint16_t>(shape->h),
                                        static_cast<std::uint16_t>(std::clamp(shape->hotX, 0, shape->w - 1)),
                                        static_cast<std::uint16_t>(std::clamp(shape->hotY, 0, shape->h - 1)),
                                        media::deflateWhole(shape->rgba))
              : media::writeCursorShape(0, 0, 0, 0, {});
    return post(std::move(message), stop) ? Step::Continue : Step::End;
}

}  // namespace zintra::host
