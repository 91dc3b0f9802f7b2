// The stream of an accepted session, seen from a viewer that acknowledges
// frames as each test chooses.

#include <algorithm>
#include <atomic>
#include <random>

#include "host/messages.hpp"
#include "host/stream.hpp"
#include "host_fixture.hpp"
#include "media/tile_encoder.hpp"

namespace zintra::host::testing {
namespace {

// Reads the host's messages, keeps the opened plaintexts and answers every
// frameEnd through `onFrameEnd`, which returns whether to acknowledge.
class StreamViewer {
public:
    StreamViewer(RelayEnd& relay, ViewerCrypto viewer, std::function<bool(std::uint32_t)> onFrameEnd)
        : relay_(relay), viewer_(std::move(viewer)), onFrameEnd_(std::move(onFrameEnd)) {
        reader_ = std::jthread([this](std::stop_token stop) { read(stop); });
    }
    ~StreamViewer() { stop(); }
    // Stops reading and answering; what arrived stays available.
    void stop() {
        reader_.request_stop();
        if (reader_.joinable()) reader_.join();
    }

    // Waits until `n` frameEnds arrived.
    bool waitFrames(std::uint32_t n, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, timeout, [&] { return frames_ >= n; });
    }
    std::vector<Bytes> messages() const {
        std::lock_guard lock(mu_);
        return messages_;
    }
    // Type bytes in order, with frameEnd shown as "E<n>".
    std::vector<std::string> trace() const {
        std::vector<std::string> out;
        for (const auto& m : messages()) {
            if (m[0] == msg::kFrameEnd) {
                out.push_back("E" + std::to_string(m[1] | (m[2] << 8)));
            } else {
                out.push_back(std::to_string(m[0]));
            }
        }
        return out;
    }
    void sendToHost(std::uint8_t type, Bytes body = {}) { relay_.sendBinary(viewer_.seal(type, body)); }

private:
    void read(std::stop_token stop) {
        while (!stop.stop_requested()) {
            auto m = relay_.fromHost->pop(50ms);
            if (!m) continue;
            auto plain = viewer_.open(std::span(reinterpret_cast<const std::uint8_t*>(m->data.data()), m->data.size()));
            if (!plain) continue;
            std::uint32_t seq = 0;
            {
                std::lock_guard lock(mu_);
                messages_.push_back(*plain);
                if ((*plain)[0] == msg::kFrameEnd) seq = static_cast<std::uint32_t>(++frames_);
            }
            cv_.notify_all();
            if (seq != 0 && onFrameEnd_(seq)) {
                sendToHost(msg::kAck, {static_cast<std::uint8_t>(seq), static_cast<std::uint8_t>(seq >> 8), 0, 0});
            }
        }
    }

    RelayEnd& relay_;
    ViewerCrypto viewer_;
    std::function<bool(std::uint32_t)> onFrameEnd_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Bytes> messages_;
    std::uint32_t frames_ = 0;
    std::jthread reader_;
};

class Stream : public HostFixture {
protected:
    std::shared_ptr<RelayEnd> relay;
    std::unique_ptr<StreamViewer> viewer;

    void SetUp() override { clock = Clock(10.0); }
    void TearDown() override {
        HostFixture::TearDown();
        viewer.reset();
    }

    void startSession(bool h264, std::function<bool(std::uint32_t)> onFrameEnd, std::size_t connection = 0) {
        start();
        relay = connect(connection);
        auto crypto = pairByLink(*relay);
        ui.queueAnswer(true);
        relay->sendBinary(crypto.sealText(msg::kViewHello, std::string(R"({"Name":"Bob","H264":)") +
                                                               (h264 ? "true" : "false") + "}"));
        ASSERT_EQ(stateText(*nextSealed(*relay, crypto)), R"({"state":"accepted"})");
        viewer = std::make_unique<StreamViewer>(*relay, crypto, std::move(onFrameEnd));
    }
};

std::vector<std::string> frameTrace(const std::vector<std::string>& trace, int frame) {
    // The messages after frameEnd `frame - 1` up to and including frameEnd `frame`.
    std::vector<std::string> out;
    int seen = 1;
    for (const auto& t : trace) {
        if (seen == frame) out.push_back(t);
        if (t[0] == 'E') ++seen;
    }
    return out;
}

TEST_F(Stream, FirstCycleThenIdleCycles) {
    startSession(false, [](std::uint32_t) { return true; });
    ASSERT_TRUE(viewer->waitFrames(3));
    const auto trace = viewer->trace();
    std::vector<std::string> first{"1"};
    for (int i = 0; i < 17; ++i) first.push_back("2");
    first.push_back("4");
    first.push_back("E1");
    EXPECT_EQ(frameTrace(trace, 1), first);
    EXPECT_EQ(frameTrace(trace, 2), std::vector<std::string>{"E2"});
    EXPECT_EQ(frameTrace(trace, 3), std::vector<std::string>{"E3"});

    const auto messages = viewer->messages();
    const std::string hello(messages[0].begin() + 1, messages[0].end());
    EXPECT_EQ(hello,
              R"({"admin":false,"h":1080,"monitor":0,"monitors":[{"X":0,"Y":0,"W":1920,"H":1080,"Primary":true}],)"
              R"("os":"windows","ver":"1.2.1","w":1920})");
    const auto& lastTile = messages[17];
    EXPECT_EQ(lastTile[0], msg::kTile);
    EXPECT_EQ(Bytes(lastTile.begin() + 1, lastTile.begin() + 9), (Bytes{0, 0, 0, 4, 0x80, 7, 56, 0}));
    EXPECT_EQ(messages[18], (Bytes{msg::kCursor, 10, 0, 10, 0}));
}

TEST_F(Stream, QualityFallsWithMissedAcksAndClimbsBack) {
    // "Fast" means under 150 ms of cycle time, encoding included: a small
    // monitor keeps the encoding negligible even on a slow build.
    clock = Clock(4.0);
    desktop.setMonitors({{0, 0, 64, 64, true, false}});
    std::vector<std::uint32_t> colours;
    std::mutex mu;
    startSession(false, [&](std::uint32_t seq) {
        const std::uint32_t colour = 0x00102030u + seq * 0x00010101u;
        desktop.fill(colour);  // every frame changes the whole screen
        std::lock_guard lock(mu);
        colours.push_back(colour);
        return seq == 1 || seq > 5;  // frames 2 to 5 are never acknowledged
    });
    ASSERT_TRUE(viewer->waitFrames(9, 20s));
    viewer->stop();  // the callback uses this test's locals
    const auto messages = viewer->messages();
    // The quality of each frame's first tile, found by re-encoding the band.
    std::vector<int> qualities;
    std::uint32_t frame = 1;  // the frame the next messages belong to
    bool firstTileOfFrame = true;
    for (const auto& m : messages) {
        if (m[0] == msg::kFrameEnd) {
            ++frame;
            firstTileOfFrame = true;
        }
        if (m[0] != msg::kTile || !firstTileOfFrame || frame > 8) continue;
        firstTileOfFrame = false;
        std::uint32_t colour = 0x00336699u;  // the desktop's first picture
        if (frame >= 2) {
            std::lock_guard lock(mu);
            colour = colours[frame - 2];  // changed when frameEnd frame-1 arrived
        }
        std::vector<std::uint8_t> band(64 * 64 * 4);
        for (std::size_t i = 0; i < band.size(); i += 4) {
            for (int b = 0; b < 4; ++b) band[i + b] = static_cast<std::uint8_t>(colour >> (8 * b));
        }
        const Bytes jpeg(m.begin() + 9, m.end());
        int found = -1;
        for (int q = 35; q <= 70; ++q) {
            if (media::encodeRect(band, 64, {0, 0, 64, 64}, q).value() == jpeg) found = q;
        }
        qualities.push_back(found);
    }
    // Frames 2 to 5 go unacknowledged: 70 → 60 → 50 → 40 → 35; then each fast ack adds 1.
    EXPECT_EQ(qualities, (std::vector<int>{70, 70, 60, 50, 40, 35, 36, 37}));
}

TEST_F(Stream, BusyScreenSwitchesToVideoAndCalmSwitchesBack) {
    desktop.enableVideo(true);
    std::atomic<bool> busy{true};
    startSession(true, [&](std::uint32_t seq) {
        if (busy) desktop.fill(0x00400000u + seq);
        if (seq == 6) busy = false;
        return true;
    });
    ASSERT_TRUE(viewer->waitFrames(38, 30s));
    viewer->stop();  // the callback uses this test's locals
    const auto trace = viewer->trace();
    EXPECT_EQ(frameTrace(trace, 2).front(), "2");  // tiles while counting
    EXPECT_EQ(frameTrace(trace, 3).front(), "2");
    EXPECT_EQ(frameTrace(trace, 4), (std::vector<std::string>{"6", "7", "E4"}));  // third busy cycle is video
    EXPECT_EQ(frameTrace(trace, 5), (std::vector<std::string>{"7", "E5"}));

    const auto messages = viewer->messages();
    for (const auto& m : messages) {
        if (m[0] == msg::kVideoConfig) {
            EXPECT_EQ(std::string(m.begin() + 1, m.end()), R"({"codec":"avc1.42C01F","h":1080,"w":1920})");
            break;
        }
    }
    for (const auto& m : messages) {
        if (m[0] == msg::kVideoFrame) {
            EXPECT_EQ(m[1], 1);  // the first access unit has an IDR slice
            break;
        }
    }
    // Calm from frame 7 on: the 30th calm cycle ends video with videoEnd and
    // no frameEnd; the next frame is a full refresh.
    const auto after = std::find(trace.begin(), trace.end(), "8");
    ASSERT_NE(after, trace.end());
    EXPECT_EQ(*(after - 1), "E36");
    EXPECT_EQ(std::count(after + 1, after + 18, "2"), 17);
    EXPECT_EQ(desktop.videoBitrates(), std::vector<int>{4147200});
}

TEST_F(Stream, KnownUnchangedPictureIsNeitherGrabbedNorCompared) {
    desktop.reportUnchanged(true);
    startSession(false, [](std::uint32_t) { return true; });
    ASSERT_TRUE(viewer->waitFrames(4));
    EXPECT_EQ(desktop.grabs(), 1);
    EXPECT_EQ(frameTrace(viewer->trace(), 4), std::vector<std::string>{"E4"});
    desktop.fill(0x00FF0000);
    const auto seen = viewer->trace().size();
    ASSERT_TRUE(viewer->waitFrames(7));
    const auto trace = viewer->trace();
    EXPECT_EQ(std::count(trace.begin() + static_cast<std::ptrdiff_t>(seen), trace.end(), "2"), 17);
}

TEST_F(Stream, ViewerWithoutH264NeverGetsVideo) {
    desktop.enableVideo(true);
    startSession(false, [&](std::uint32_t seq) {
        desktop.fill(0x00400000u + seq);
        return true;
    });
    ASSERT_TRUE(viewer->waitFrames(8));
    for (const auto& t : viewer->trace()) EXPECT_TRUE(t != "6" && t != "7" && t != "8") << t;
}

TEST_F(Stream, MonitorChoiceRestartsWithANewHello) {
    desktop.setMonitors({{1920, 0, 1280, 1024, false, false}, {0, 0, 1920, 1080, true, false}});
    desktop.setCursor(2000, 10);  // on the secondary monitor
    startSession(false, [&](std::uint32_t) { return true; });
    ASSERT_TRUE(viewer->waitFrames(2));
    viewer->sendToHost(msg::kSelectMonitor, {1});
    ASSERT_TRUE(viewer->waitFrames(5));
    viewer->sendToHost(msg::kSelectMonitor, {1});  // the same one again
    ASSERT_TRUE(viewer->waitFrames(8));
    viewer->sendToHost(msg::kSelectMonitor, {200});  // out of range: monitor 0
    ASSERT_TRUE(viewer->waitFrames(11));
    viewer->sendToHost(msg::kSelectMonitor, {});  // too short: dropped
    ASSERT_TRUE(viewer->waitFrames(13));

    std::vector<std::string> hellos;
    std::vector<Bytes> cursors;
    for (const auto& m : viewer->messages()) {
        if (m[0] == msg::kHello) hellos.emplace_back(m.begin() + 1, m.end());
        if (m[0] == msg::kCursor) cursors.push_back(m);
    }
    ASSERT_EQ(hellos.size(), 4u);
    EXPECT_NE(hellos[0].find(R"("monitor":0)"), std::string::npos);
    EXPECT_NE(hellos[0].find(R"({"X":0,"Y":0,"W":3200,"H":1080,"Primary":false,"All":true})"), std::string::npos);
    EXPECT_NE(hellos[1].find(R"("h":1024,"monitor":1)"), std::string::npos);
    EXPECT_NE(hellos[2].find(R"("monitor":1)"), std::string::npos);
    EXPECT_NE(hellos[3].find(R"("monitor":0)"), std::string::npos);
    // The pointer off the primary is sent once as 65535,65535, then on monitor 1 as (80, 10).
    ASSERT_GE(cursors.size(), 3u);
    EXPECT_EQ(cursors[0], (Bytes{msg::kCursor, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(cursors[1], (Bytes{msg::kCursor, 80, 0, 10, 0}));
    EXPECT_EQ(cursors[2], (Bytes{msg::kCursor, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(cursors.size(), 3u);
}

std::vector<std::string> hellosOf(const std::vector<Bytes>& messages) {
    std::vector<std::string> hellos;
    for (const auto& m : messages) {
        if (m[0] == msg::kHello) hellos.emplace_back(m.begin() + 1, m.end());
    }
    return hellos;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Monitors plugged in or out during a session reach the viewer in a new
// hello; the picture stays on the monitor it showed while that one exists.
TEST_F(Stream, ChangesOfTheMonitorListAreOfferedAndKeepTheShownMonitor) {
    const Monitor primary{0, 0, 1920, 1080, true, false};
    const Monitor right{1920, 0, 1280, 1024, false, false};
    const Monitor left{-1280, 0, 1280, 720, false, false};
    desktop.setMonitors({primary});
    startSession(false, [](std::uint32_t) { return true; });
    ASSERT_TRUE(viewer->waitFrames(2));
    desktop.setMonitors({primary, right});  // plugged in
    ASSERT_TRUE(viewer->waitFrames(5));
    viewer->sendToHost(msg::kSelectMonitor, {1});
    ASSERT_TRUE(viewer->waitFrames(8));
    desktop.setMonitors({left, primary, right});  // enumerated before the shown one
    ASSERT_TRUE(viewer->waitFrames(11));
    desktop.setMonitors({left, primary});  // the shown one unplugged
    ASSERT_TRUE(viewer->waitFrames(14));

    // A hello repeated as it was tells the viewer nothing new: counted once.
    auto hellos = hellosOf(viewer->messages());
    hellos.erase(std::unique(hellos.begin(), hellos.end()), hellos.end());
    ASSERT_EQ(hellos.size(), 5u);
    EXPECT_TRUE(contains(hellos[0], R"("monitor":0,"monitors":[{"X":0,"Y":0,"W":1920,"H":1080,"Primary":true}])"));
    EXPECT_TRUE(contains(hellos[1], R"("h":1080,"monitor":0)"));
    EXPECT_TRUE(contains(hellos[1], R"({"X":1920,"Y":0,"W":1280,"H":1024,"Primary":false})"));
    EXPECT_TRUE(contains(hellos[1], R"("All":true)"));
    EXPECT_TRUE(contains(hellos[2], R"("h":1024,"monitor":1)"));
    EXPECT_TRUE(contains(hellos[3], R"("h":1024,"monitor":2)")) << hellos[3];
    EXPECT_TRUE(contains(hellos[3], R"({"X":-1280,"Y":0,"W":1280,"H":720,"Primary":false})"));
    EXPECT_TRUE(contains(hellos[4], R"("h":1080,"monitor":0)")) << hellos[4];
    EXPECT_FALSE(contains(hellos[4], R"("X":1920)"));
}

// A helper's pick belongs to its session: the next session starts on the
// primary monitor.
TEST_F(Stream, EachSessionStartsOnThePrimaryMonitor) {
    desktop.setMonitors({{1920, 0, 1280, 1024, false, false}, {0, 0, 1920, 1080, true, false}});
    startSession(false, [](std::uint32_t) { return true; });
    ASSERT_TRUE(viewer->waitFrames(2));
    viewer->sendToHost(msg::kSelectMonitor, {1});
    ASSERT_TRUE(viewer->waitFrames(5));
    ASSERT_TRUE(contains(hellosOf(viewer->messages()).back(), R"("monitor":1)"));

    viewer->sendToHost(msg::kBye);
    ASSERT_TRUE(ui.waitFor("active 0"));
    ui.queueAnswer(true);
    viewer->sendToHost(msg::kViewHello, Bytes{'{', '}'});
    ASSERT_TRUE(ui.waitCount("active 1", 2));
    const std::size_t seenBefore = viewer->messages().size();
    ASSERT_TRUE(viewer->waitFrames(8));
    const auto messages = viewer->messages();
    const auto hellos = hellosOf({messages.begin() + static_cast<std::ptrdiff_t>(seenBefore), messages.end()});
    ASSERT_FALSE(hellos.empty());
    EXPECT_TRUE(contains(hellos.front(), R"("h":1080,"monitor":0)")) << hellos.front();
}

TEST_F(Stream, HelloNamesThePlatformThatRuns) {
    shell.os = "linux";
    startSession(false, [](std::uint32_t) { return true; });
    ASSERT_TRUE(viewer->waitFrames(1));
    EXPECT_TRUE(contains(hellosOf(viewer->messages()).front(), R"("os":"linux")"));
}

// A capturer that tells which blocks it may have changed must not change
// what the viewer gets: the same script of drawings, shown once with and once
// without the hint, gives the same messages. At frameEnd n the script draws
// its step n, then the frame is acknowledged, so each step lands between two
// grabs. Some drawings repeat the colour already there: drawn but unchanged.
TEST_F(Stream, ChangeHintsGiveTheSameMessagesAsComparingEverything) {
    clock = Clock(2.0);  // slow cycles (quality falls) stay far away
    constexpr std::uint32_t kFrames = 24;
    const std::uint32_t palette[] = {0x00336699u, 0x00FFFFFFu, 0x00000000u};
    std::vector<std::vector<std::pair<Rectangle64, std::uint32_t>>> steps(kFrames + 1);
    std::mt19937 rng(5);
    for (auto& step : steps) {
        const int drawings = static_cast<int>(rng() % 4);
        for (int i = 0; i < drawings; ++i) {
            const bool small = rng() % 2 == 0;
            const std::int64_t w = 1 + rng() % (small ? 20 : 400), h = 1 + rng() % (small ? 20 : 300);
            step.push_back({{static_cast<std::int64_t>(rng() % 1000), static_cast<std::int64_t>(rng() % 600), w, h},
                            palette[rng() % 3]});
        }
    }
    auto run = [&](bool hinted, std::size_t connection) {
        desktop.fill(palette[0]);
        desktop.hintChanges(hinted);
        startSession(false, [&](std::uint32_t seq) {
            if (seq < steps.size()) {
                for (const auto& [area, colour] : steps[seq]) desktop.paint(area, colour);
            }
            return true;
        }, connection);
        EXPECT_TRUE(viewer->waitFrames(kFrames, 20s));
        viewer->stop();  // the callback uses this test's locals
        auto messages = viewer->messages();
        // Up to frameEnd kFrames: later frames race with the end of the run.
        std::uint32_t frames = 0;
        const auto end = std::find_if(messages.begin(), messages.end(),
                                      [&](const Bytes& m) { return m[0] == msg::kFrameEnd && ++frames == kFrames; });
        if (end != messages.end()) messages.erase(end + 1, messages.end());
        TearDown();
        return messages;
    };
    desktop.setMonitors({{0, 0, 1000, 600, true, false}});  // partial blocks at the right and bottom edges
    const auto compared = run(false, 0);
    const auto hinted = run(true, 1);
    ASSERT_EQ(hinted.size(), compared.size());
    for (std::size_t i = 0; i < compared.size(); ++i) EXPECT_EQ(hinted[i], compared[i]) << "message " << i;
    // The script changes parts of the screen, not all of it, nor nothing.
    const auto tiles = std::count_if(compared.begin(), compared.end(), [](const Bytes& m) { return m[0] == msg::kTile; });
    EXPECT_GT(tiles, 10 + 20);
}

TEST_F(Stream, InputMessagesBecomeOneCallOfEventsEach) {
    startSession(false, [](std::uint32_t) { return true; });
    ASSERT_TRUE(viewer->waitFrames(1));
    viewer->sendToHost(msg::kMouse, {1, 0xFF, 0xFF, 0x10, 0, 0});           // 7 bytes: dropped
    viewer->sendToHost(msg::kMouse, {1, 0xFF, 0xFF, 0x1C, 0x02, 0, 0});     // x 65535 → 1919, y 540
    viewer->sendToHost(msg::kKey, {1, 0x1E, 0});                            // 4 bytes: dropped
    viewer->sendToHost(msg::kKey, {0, 0x4D, 0, 1});
    viewer->sendToHost(msg::kText, {0xC3, 0xA9});
    viewer->sendToHost(msg::kText, {});                                     // empty: dropped
    viewer->sendToHost(msg::kText, Bytes(1999, 'a'));                       // too long: dropped
    viewer->sendToHost(msg::kText, Bytes(1998, 'a'));
    viewer->sendToHost(msg::kSelectMonitor, {0});
    ASSERT_TRUE(viewer->waitFrames(4));
    const auto inputs = desktop.inputs();
    using V = std::vector<InputEvent>;
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0], (V{PointerMove{1919, 540}, ButtonChange{MouseButton::Left, true}}));
    EXPECT_EQ(inputs[1], (V{KeyChange{0x4D, true, false}}));
    EXPECT_EQ(desktop.typed(), "\xC3\xA9" + std::string(1998, 'a'));
}

}  // namespace
}  // namespace zintra::host::testing
