// The second picture stream of a session whose viewer asked for it, over the
// fakes: negotiation, pacing, the window of unacknowledged frames, exactness
// at rest, the pointer's shape and the session gate. The viewer decodes
// every update with the reference decoder.

#include <algorithm>

#include "host/messages.hpp"
#include "host_fixture.hpp"
#include "media/update_decoder.hpp"
#include "media/update_ops.hpp"
#include "media/zlib_stream.hpp"
#include "util/json_read.hpp"

namespace zintra::host::testing {
namespace {

constexpr Rectangle64 kScreen{0, 0, 320, 240};

// Reads the host's messages with their arrival (virtual) time, decodes the
// updates and acknowledges each frame unless told to hold the acks.
class Stream2Viewer {
public:
    struct Received {
        Bytes plain;
        Clock::TimePoint at;
    };

    Stream2Viewer(RelayEnd& relay, ViewerCrypto viewer, const Clock& clock)
        : relay_(relay), viewer_(std::move(viewer)), clock_(clock) {
        reader_ = std::jthread([this](std::stop_token stop) { read(stop); });
    }
    ~Stream2Viewer() {
        reader_.request_stop();
        if (reader_.joinable()) reader_.join();
    }

    void holdAcks(bool on) {
        std::lock_guard lock(mu_);
        holdAcks_ = on;
    }
    // Acknowledges every frame received so far.
    void ackAll() {
        std::uint32_t seq = 0;
        {
            std::lock_guard lock(mu_);
            seq = lastFrame_;
        }
        sendAck(seq);
    }

    // `pred` runs under the viewer's lock: it may read only its counters.
    template <typename Pred>
    bool waitUntil(Pred pred, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, timeout, [&] { return pred(); });
    }
    bool waitFrames(std::uint32_t n, std::chrono::milliseconds timeout = 5s) {
        return waitUntil([&] { return frames_ >= n; }, timeout);
    }
    // Waits until the decoded picture equals the desktop's (BGRX) exactly.
    bool waitPicture(FakeDesktop& desktop, std::chrono::milliseconds timeout = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto want = desktop.picture(kScreen);
            if (waitUntil([&] { return samePicture(want); }, 50ms)) return true;
        }
        return false;
    }
    std::uint32_t frames() const {
        std::lock_guard lock(mu_);
        return frames_;
    }
    std::vector<Received> received() const {
        std::lock_guard lock(mu_);
        return received_;
    }
    std::vector<Bytes> ofType(std::uint8_t type) const {
        std::vector<Bytes> out;
        for (const auto& r : received()) {
            if (r.plain[0] == type) out.push_back(r.plain);
        }
        return out;
    }
    // Operations of every update so far, by op code.
    std::vector<media::OpCode> ops() const {
        std::vector<media::OpCode> out;
        for (const auto& m : ofType(media::kUpdateMessageType)) {
            auto parsed = media::parseUpdate(m, kScreen.w, kScreen.h);
            if (!parsed) continue;
            for (const auto& op : parsed->ops) out.push_back(op.op);
        }
        return out;
    }
    bool fault() const {
        std::lock_guard lock(mu_);
        return fault_;
    }

private:
    // Locked.
    bool samePicture(const std::vector<std::uint8_t>& bgrx) const {
        const auto rgba = decoder_.rgba();
        if (rgba.size() != bgrx.size()) return false;
        for (std::size_t i = 0; i < rgba.size(); i += 4) {
            if (rgba[i] != bgrx[i + 2] || rgba[i + 1] != bgrx[i + 1] || rgba[i + 2] != bgrx[i]) return false;
        }
        return true;
    }
    void sendAck(std::uint32_t seq) {
        const Bytes body{static_cast<std::uint8_t>(seq), static_cast<std::uint8_t>(seq >> 8),
                         static_cast<std::uint8_t>(seq >> 16), static_cast<std::uint8_t>(seq >> 24)};
        relay_.sendBinary(viewer_.seal(msg::kAck, body));
    }
    void read(std::stop_token stop) {
        while (!stop.stop_requested()) {
            auto m = relay_.fromHost->pop(20ms);
            if (!m) continue;
            auto plain = viewer_.open(std::span(reinterpret_cast<const std::uint8_t*>(m->data.data()), m->data.size()));
            if (!plain || plain->empty()) continue;
            std::optional<std::uint32_t> ack;
            {
                std::lock_guard lock(mu_);
                received_.push_back({*plain, clock_.now()});
                const std::uint8_t type = (*plain)[0];
                if (type == msg::kHello) {
                    const auto hello = util::JsonObject::parse(std::string_view(
                        reinterpret_cast<const char*>(plain->data()) + 1, plain->size() - 1));
                    decoder_.reset(hello.integer("w"), hello.integer("h"));
                } else if (type == media::kUpdateMessageType) {
                    if (!decoder_.apply(*plain)) fault_ = true;
                    if (decoder_.frameComplete()) {
                        ++frames_;
                        lastFrame_ = decoder_.lastSeq();
                        if (!holdAcks_) ack = lastFrame_;
                    }
                }
            }
            cv_.notify_all();
            if (ack) sendAck(*ack);
        }
    }

    RelayEnd& relay_;
    ViewerCrypto viewer_;
    const Clock& clock_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Received> received_;
    media::UpdateDecoder decoder_;
    std::uint32_t frames_ = 0;
    std::uint32_t lastFrame_ = 0;
    bool holdAcks_ = false;
    bool fault_ = false;
    std::jthread reader_;
};

// Clock at 20x: five virtual seconds of a still screen pass in a quarter
// of a real second, and a frame's 16 ms are not lost in a scheduler tick.
class Stream2 : public HostFixture {
protected:
    Stream2() : HostFixture(20.0) {}

    std::unique_ptr<Stream2Viewer> startSession(const std::string& viewHello = R"({"H264":false,"Name":"Bob","Stream":2})") {
        desktop.setMonitors({Monitor{kScreen.x, kScreen.y, kScreen.w, kScreen.h, true, false}});
        desktop.hintChanges(true);
        start();
        relay = connect();
        ViewerCrypto crypto = pairByLink(*relay);
        handled(*relay);
        ui.queueAnswer(true);
        relay->sendBinary(crypto.sealText(msg::kViewHello, viewHello));
        EXPECT_EQ(nextState(*relay, crypto), R"({"state":"accepted"})");
        return std::make_unique<Stream2Viewer>(*relay, crypto, clock);
    }

    std::shared_ptr<RelayEnd> relay;
};

TEST_F(Stream2, HelloSaysStream2AndTheFirstFrameIsTheExactPicture) {
    desktop.paint({10, 10, 100, 50}, 0x00FF0000);
    auto viewer = startSession();
    ASSERT_TRUE(viewer->waitFrames(1));
    ASSERT_TRUE(viewer->waitPicture(desktop));
    const auto received = viewer->received();
    ASSERT_FALSE(received.empty());
    const std::string hello(received[0].plain.begin() + 1, received[0].plain.end());
    EXPECT_EQ(hello, R"({"admin":false,"h":240,"monitor":0,"monitors":[{"X":0,"Y":0,"W":320,"H":240,"Primary":true}],)"
                     R"("os":"windows","stream":2,"ver":"1.2.1","w":320})");
    for (const auto& r : received) {
        const std::uint8_t type = r.plain[0];
        EXPECT_TRUE(type == msg::kHello || type == msg::kCursor || type == media::kUpdateMessageType ||
                    type == media::kCursorShapeMessageType)
            << int(type);
    }
    EXPECT_FALSE(viewer->fault());
}

// Not asked, or asked for another version: tiles and frameEnds, no "stream" member.
void expectFirstStream(Stream2Viewer& viewer) {
    for (int i = 0; i < 500 && viewer.ofType(msg::kFrameEnd).empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(viewer.ofType(msg::kFrameEnd).empty());
    const auto hellos = viewer.ofType(msg::kHello);
    ASSERT_FALSE(hellos.empty());
    EXPECT_EQ(std::string(hellos[0].begin(), hellos[0].end()).find("stream"), std::string::npos);
    EXPECT_TRUE(viewer.ofType(media::kUpdateMessageType).empty());
}

TEST_F(Stream2, ViewersThatDoNotAskGetTheFirstStream) {
    auto viewer = startSession(R"({"H264":false,"Name":"Bob"})");
    expectFirstStream(*viewer);
}

TEST_F(Stream2, ViewersAskingForAnotherVersionGetTheFirstStream) {
    auto viewer = startSession(R"({"H264":false,"Name":"Bob","Stream":3})");
    expectFirstStream(*viewer);
}

TEST_F(Stream2, AStillScreenSendsNothingAndAChangeGoesOutAtOnce) {
    auto viewer = startSession();
    ASSERT_TRUE(viewer->waitPicture(desktop));
    const std::size_t before = viewer->received().size();
    // Five virtual seconds of a still screen: not one message.
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(viewer->received().size(), before);

    // Each change arrives well within one period of the first stream (66 ms).
    Clock::Duration fastest = std::chrono::hours(1);
    for (int i = 0; i < 5; ++i) {
        const std::size_t seen = viewer->received().size();
        std::this_thread::sleep_for(5ms);  // 100 ms virtual after the last frame
        const auto paintedAt = clock.now();
        desktop.paint({20 + i * 30, 100, 20, 20}, 0x00000000u + static_cast<std::uint32_t>(i) * 0x101010u);
        ASSERT_TRUE(viewer->waitPicture(desktop));
        const auto received = viewer->received();
        for (std::size_t k = seen; k < received.size(); ++k) {
            if (received[k].plain[0] == media::kUpdateMessageType) {
                fastest = std::min(fastest, received[k].at - paintedAt);
                break;
            }
        }
    }
#if ZINTRA_SANITIZED_BUILD
    // A sanitizer makes the work itself many times slower, which the 20x
    // clock turns into hundreds of virtual milliseconds: only arrival counts.
    (void)fastest;
#else
    EXPECT_LT(fastest, 40ms);
#endif
}

TEST_F(Stream2, AtMostFourFramesInFlightAndWhatChangedMeanwhileFollowsTheAck) {
    auto viewer = startSession();
    ASSERT_TRUE(viewer->waitPicture(desktop));
    viewer->holdAcks(true);
    viewer->ackAll();
    const std::uint32_t start = viewer->frames();
    for (int i = 0; i < 10; ++i) {
        desktop.paint({i * 30, 10, 25, 25}, 0x00FFFFFFu - static_cast<std::uint32_t>(i));
        viewer->waitFrames(start + static_cast<std::uint32_t>(i) + 1, 100ms);
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(viewer->frames(), start + 4);
    viewer->holdAcks(false);
    viewer->ackAll();
    // The six later changes come together, after the ack.
    EXPECT_TRUE(viewer->waitPicture(desktop));
    EXPECT_LE(viewer->frames(), start + 4 + 6);
    EXPECT_FALSE(viewer->fault());
}

TEST_F(Stream2, AChangeThatMustWaitIsWaitedForWithoutSpinning) {
    auto viewer = startSession();
    ASSERT_TRUE(viewer->waitPicture(desktop));
    viewer->holdAcks(true);
    viewer->ackAll();
    const std::uint32_t start = viewer->frames();
    for (int i = 0; i < 5; ++i) {
        desktop.paint({i * 30, 10, 25, 25}, 0x00FFFFFFu - static_cast<std::uint32_t>(i));
        viewer->waitFrames(start + static_cast<std::uint32_t>(i) + 1, 100ms);
    }
    // The window is full and a change waits for the next ack: two virtual
    // seconds hold a few timed looks (the pointer's), not a busy loop.
    const int before = desktop.waits();
    std::this_thread::sleep_for(100ms);
    EXPECT_LT(desktop.waits() - before, 40) << viewer->frames() - start;
    viewer->holdAcks(false);
    viewer->ackAll();
    EXPECT_TRUE(viewer->waitPicture(desktop));
}

TEST_F(Stream2, LossyPartsAreRefinedToTheExactPictureAtRest) {
    auto viewer = startSession();
    ASSERT_TRUE(viewer->waitPicture(desktop));
    desktop.paintPhoto({40, 30, 200, 150}, 7);
    EXPECT_TRUE(viewer->waitPicture(desktop, 10s));
    const auto ops = viewer->ops();
    EXPECT_NE(std::find(ops.begin(), ops.end(), media::OpCode::jpeg), ops.end()) << "the photo went lossy first";
    EXPECT_FALSE(viewer->fault());
    // Refined, the picture rests: nothing more.
    std::this_thread::sleep_for(100ms);
    const std::size_t settled = viewer->received().size();
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(viewer->received().size(), settled);
}

// Bytes of the update messages from index `from` of the received list on.
std::size_t updateBytes(const std::vector<Stream2Viewer::Received>& received, std::size_t from) {
    std::size_t bytes = 0;
    for (std::size_t i = from; i < received.size(); ++i) {
        if (received[i].plain[0] == media::kUpdateMessageType) bytes += received[i].plain.size();
    }
    return bytes;
}

TEST_F(Stream2, AScrolledPictureGoesOutMostlyAsACopy) {
    auto viewer = startSession();
    ASSERT_TRUE(viewer->waitPicture(desktop));
    std::size_t mark = viewer->received().size();
    desktop.paintPhoto({0, 0, 320, 240}, 3, 0);
    ASSERT_TRUE(viewer->waitPicture(desktop, 10s));
    std::this_thread::sleep_for(100ms);  // refined and at rest
    const std::size_t fullBytes = updateBytes(viewer->received(), mark);

    mark = viewer->received().size();
    const auto opsBefore = viewer->ops();
    const auto copiesBefore = std::count(opsBefore.begin(), opsBefore.end(), media::OpCode::copy);
    desktop.paintPhoto({0, 0, 320, 240}, 3, 40);  // the page scrolled up by 40 rows
    ASSERT_TRUE(viewer->waitPicture(desktop, 10s));
    std::this_thread::sleep_for(100ms);
    const auto ops = viewer->ops();
    EXPECT_GT(std::count(ops.begin(), ops.end(), media::OpCode::copy), copiesBefore);
    const std::size_t scrollBytes = updateBytes(viewer->received(), mark);
    EXPECT_LT(scrollBytes * 3, fullBytes) << scrollBytes << " bytes after the scroll, " << fullBytes << " for the page";
    EXPECT_FALSE(viewer->fault());
}

TEST_F(Stream2, CursorShapeAfterHelloAndWhenItChanges) {
    CursorShape arrow{2, 1, 0, 0, {1, 2, 3, 255, 4, 5, 6, 128}, 7};
    desktop.setCursorShape(arrow);
    auto viewer = startSession();
    auto shapes = [&] { return viewer->ofType(media::kCursorShapeMessageType); };
    ASSERT_TRUE(viewer->waitFrames(1));
    const auto first = shapes();
    ASSERT_EQ(first.size(), 1u);
    auto parsed = media::parseCursorShape(first[0]);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->w, 2);
    EXPECT_EQ(parsed->h, 1);
    EXPECT_EQ(media::inflateWhole(parsed->zlibRgba, 8).value(), arrow.rgba);

    // The same shape again is not sent; a new serial is, and so is "unknown".
    desktop.setCursor(50, 50);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(shapes().size(), 1u);
    CursorShape ibeam{1, 1, 0, 0, {9, 9, 9, 255}, 8};
    desktop.setCursorShape(ibeam);
    for (int i = 0; i < 100 && shapes().size() < 2; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(shapes().size(), 2u);
    desktop.setCursorShape(std::nullopt);
    for (int i = 0; i < 100 && shapes().size() < 3; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(shapes().size(), 3u);
    EXPECT_EQ(shapes()[2], (Bytes{media::kCursorShapeMessageType, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(Stream2, NothingOfAnEndedSessionIsSent) {
    auto viewer = startSession();
    ASSERT_TRUE(viewer->waitPicture(desktop));
    viewer.reset();
    ViewerCrypto crypto;
    crypto.useLinkFragment(std::string(kRoom) + "." + kKey);
    relay->sendBinary(crypto.seal(msg::kBye, Bytes{}));
    handled(*relay);
    ASSERT_TRUE(ui.waitForPrefix("active 0"));
    while (relay->fromHost->pop(20ms)) {
    }
    desktop.paint({0, 0, 100, 100}, 0x00123456);
    desktop.setCursor(200, 200);
    EXPECT_TRUE(silent(*relay, 300ms));
}

}  // namespace
}  // namespace zintra::host::testing
