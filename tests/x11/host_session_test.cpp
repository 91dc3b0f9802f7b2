// zintra on the X11 desktop of a private Xvfb, streaming through our relay
// to the scripted viewer: a still screen keeps the host near idle, and the
// clipboard goes both ways with nothing echoed back.

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "net/io_threads.hpp"
#include "process_cpu.hpp"
#include "relay/server.hpp"
#include "scripted_viewer.hpp"
#include "x11_fixture.hpp"

namespace zintra::platform::x11 {
namespace {

using namespace std::chrono_literals;
using zintra::testing::ChildProcess;
using zintra::testing::ScriptedViewer;

constexpr std::uint8_t kHello = 1, kTile = 2, kFrameEnd = 3, kState = 5, kText = 15, kClipboard = 16,
                       kSelectMonitor = 17;

std::optional<std::string> lineStarting(ChildProcess& p, const std::string& prefix) {
    while (auto line = p.readLine(10s))
        if (line->rfind(prefix, 0) == 0) return line->substr(prefix.size());
    return std::nullopt;
}

class XHostSession : public ::testing::Test {
protected:
    std::unique_ptr<relay::Server> server;
    net::IoThreads io{1};
    std::unique_ptr<ChildProcess> host;
    std::unique_ptr<ScriptedViewer> viewer;

    // The display zintra shows: the suite's, unless a test brings its own.
    virtual std::string display() { return x11test::sharedDisplay(); }

    void SetUp() override {
        ASSERT_FALSE(display().empty());
        relay::RelayConfig config;
        config.address = "127.0.0.1";
        config.port = 0;
        config.threads = 1;
        server = std::make_unique<relay::Server>(config);
        ASSERT_TRUE(server->start().ok());
        const std::string base = "127.0.0.1:" + std::to_string(server->port());
        host = std::make_unique<ChildProcess>(
            std::vector<std::string>{ZINTRA_EXE, "-relay", "ws://" + base + "/zintra/ws", "-site",
                                     "http://" + base + "/zintra/"},
            zintra::testing::ChildOptions{.env = {{"DISPLAY", display()}, {"ZINTRA_DESKTOP", "x11"}, {"LANG", "C"}},
                                          .pipes = true});
        const auto link = lineStarting(*host, "link ");
        ASSERT_TRUE(link);
        ASSERT_TRUE(lineStarting(*host, "code ")) << "the host bound its room";
        auto joined = ScriptedViewer::joinByLink(io, "ws://" + base + "/zintra/ws", *link);
        ASSERT_TRUE(joined) << joined.message();
        viewer = std::move(*joined);
        ASSERT_TRUE(viewer->waitControl("joined"));
        viewer->sendHello("Helper", false);
        ASSERT_TRUE(lineStarting(*host, "consent "));
        host->writeLine("y");
        ASSERT_TRUE(viewer->waitFor(kState) && viewer->waitFor(kFrameEnd, 1, 10s));
    }
    void TearDown() override {
        host.reset();
        if (viewer) viewer->close();
    }
};

TEST_F(XHostSession, StillXScreenCostsAlmostNoCpu) {
    auto& v = *viewer;
    ASSERT_TRUE(v.waitFor(kFrameEnd, 10, 10s));  // past the first, full frame
    const std::size_t tiles = v.count(kTile), frames = v.count(kFrameEnd);
    const double cpu = zintra::testing::processCpuSeconds(host->pid());
    const auto start = std::chrono::steady_clock::now();
    v.waitFor(kFrameEnd, frames + 1000, 3s);  // watches a 3 s stretch of the still screen
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double share = (zintra::testing::processCpuSeconds(host->pid()) - cpu) / seconds;

    EXPECT_EQ(v.count(kTile), tiles) << "nothing on the screen changed";
    EXPECT_GE(v.count(kFrameEnd) - frames, 15u) << "the stream kept cycling";
    EXPECT_LT(share, 0.05) << "host CPU share of one core on a still screen";
    std::printf("# idle host CPU on a still X screen: %.2f%% of one core over %.1f s\n", share * 100, seconds);
}

TEST_F(XHostSession, ClipboardGoesBothWaysWithoutEcho) {
    auto& v = *viewer;
    const std::string helperText = "from the helper\nzweite Zeile ✓";
    v.send(kClipboard, zintra::testing::Bytes(helperText.begin(), helperText.end()));
    std::string onHost;
    for (int i = 0; i < 100 && onHost != helperText; ++i) {
        std::this_thread::sleep_for(30ms);
        onHost = x11test::run(x11test::sharedDisplay(), "xclip -o -selection clipboard").value_or("");
    }
    EXPECT_EQ(onHost, helperText);
    // The watcher looks every 500 ms: two looks later nothing came back.
    v.waitFor(kClipboard, 1, 1200ms);
    EXPECT_EQ(v.count(kClipboard), 0u);

    const std::string userText = "копия 用户 copied\r\n";
    const std::string path = ::testing::TempDir() + "/x11-user-copy.txt";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(userText.data(), 1, userText.size(), f);
    std::fclose(f);
    ChildProcess xclip({"/usr/bin/xclip", "-quiet", "-selection", "clipboard", "-i", path},
                       {.env = {{"DISPLAY", x11test::sharedDisplay()}}, .pipes = true});
    ASSERT_TRUE(v.waitFor(kClipboard, 1, 3s));
    const auto got = v.received(kClipboard)[0];
    EXPECT_EQ(std::string(got.begin() + 1, got.end()), userText);
}

// Stop ends the session at once, whatever the helper's input or the
// clipboard's owner set going: the helper sees "stopped" well within a
// second (these bounds are generous: what they catch took seconds or never
// ended).
double secondsUntilStopped(ChildProcess& host, ScriptedViewer& v) {
    const std::size_t states = v.count(kState);
    const auto start = std::chrono::steady_clock::now();
    if (!host.writeLine("press stop") || !v.waitFor(kState, states + 1, 15s)) return 1e9;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(XHostSession, StopCutsALongTextShort) {
    auto& v = *viewer;
    // 999 two-byte characters over 300 distinct ones, far more than the
    // spare key codes Xvfb leaves: typed whole, it takes seconds.
    std::string text;
    for (int i = 0; text.size() + 2 <= 1998; ++i) {
        const char32_t c = U'\u0410' + (i * 7) % 300;
        text += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    }
    v.send(kText, zintra::testing::Bytes(text.begin(), text.end()));
    std::this_thread::sleep_for(300ms);  // typing under way
    EXPECT_LT(secondsUntilStopped(*host, v), 1.0);
}

TEST_F(XHostSession, StopIsNotHeldByAClipboardOwnerThatNeverFinishes) {
    auto& v = *viewer;
    ChildProcess owner({X11_ENDLESS_CLIPBOARD}, {.env = {{"DISPLAY", display()}}, .pipes = true});
    ASSERT_EQ(owner.readLine(5s), "owner");
    ASSERT_EQ(owner.readLine(5s), "sending") << "the host's clipboard watcher began to read";
    std::this_thread::sleep_for(300ms);  // a few chunks in
    EXPECT_LT(secondsUntilStopped(*host, v), 1.0);
    EXPECT_EQ(v.count(kClipboard), 0u) << "nothing of an unfinished read goes to the helper";
}

// A screen wider than its one monitor, so that a monitor added by xrandr
// (a virtual one, as Xvfb's RandR makes them) lies on the root window.
class XHostSessionWideScreen : public XHostSession {
protected:
    x11test::Xvfb server{"2560x1080x24"};
    std::string display() override { return server.display(); }
};

std::string helloText(const zintra::testing::Bytes& m) { return std::string(m.begin() + 1, m.end()); }

TEST_F(XHostSessionWideScreen, MonitorsAddedWithXrandrAreOfferedInANewHelloAtOnce) {
    auto& v = *viewer;
    ASSERT_EQ(v.count(kHello), 1u);
    EXPECT_NE(helloText(v.received(kHello)[0]).find(R"("monitors":[{"X":0,"Y":0,"W":2560,"H":1080,"Primary":true}])"),
              std::string::npos);
    ASSERT_TRUE(x11test::run(display(), "xrandr --setmonitor Right 640/169x480/127+1920+0 none"));
    // The list changed: a new hello offers the new monitor, the shown one kept.
    ASSERT_TRUE(v.waitFor(kHello, 2, 5s));
    EXPECT_EQ(helloText(v.received(kHello)[1]),
              R"({"admin":false,"h":1080,"monitor":0,"monitors":[{"X":0,"Y":0,"W":2560,"H":1080,"Primary":true},)"
              R"({"X":1920,"Y":0,"W":640,"H":480,"Primary":false},{"X":0,"Y":0,"W":2560,"H":1080,"Primary":false,"All":true}],)"
              R"("os":"linux","ver":"1.2.1","w":2560})");

    ASSERT_TRUE(v.waitFor(kFrameEnd, v.count(kFrameEnd) + 2, 5s));
    const std::size_t tiles = v.count(kTile);
    v.send(kSelectMonitor, {1});
    ASSERT_TRUE(v.waitFor(kHello, 3, 5s));
    EXPECT_EQ(helloText(v.received(kHello)[2]),
              R"({"admin":false,"h":480,"monitor":1,"monitors":[{"X":0,"Y":0,"W":2560,"H":1080,"Primary":true},)"
              R"({"X":1920,"Y":0,"W":640,"H":480,"Primary":false},{"X":0,"Y":0,"W":2560,"H":1080,"Primary":false,"All":true}],)"
              R"("os":"linux","ver":"1.2.1","w":640})");
    ASSERT_TRUE(v.waitFor(kFrameEnd, v.count(kFrameEnd) + 2, 5s));
    EXPECT_GE(v.count(kTile), tiles + 8) << "the new monitor's picture, one row band per 64 rows";

    // The output's own monitor replaced by a smaller one beside it: still
    // the primary, at the origin; the monitor shown (the added one) stays.
    ASSERT_TRUE(x11test::run(display(), "xrandr --setmonitor Left 1920/508x1080/286+0+0 screen"));
    ASSERT_TRUE(v.waitFor(kHello, 4, 5s));
    const std::string changed = helloText(v.received(kHello)[3]);
    EXPECT_NE(changed.find(R"("monitor":1,"monitors":[{"X":0,"Y":0,"W":1920,"H":1080,"Primary":true},)"
                           R"({"X":1920,"Y":0,"W":640,"H":480,"Primary":false},)"
                           R"({"X":0,"Y":0,"W":2560,"H":1080,"Primary":false,"All":true}])"),
              std::string::npos)
        << changed;
}

}  // namespace
}  // namespace zintra::platform::x11
