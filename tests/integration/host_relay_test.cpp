// The host core, the real relay and the scripted viewer over loopback.

#include <gtest/gtest.h>

#include "fakes.hpp"
#include "host/app.hpp"
#include "host/host.hpp"
#include "net/io_threads.hpp"
#include "platform/net/net_relay_dialer.hpp"
#include "relay/server.hpp"
#include "scripted_viewer.hpp"
#include "viewer_crypto.hpp"

namespace zintra::host::testing {
namespace {

using zintra::testing::AckPolicy;
using zintra::testing::ScriptedViewer;

// Builds the relay settings for these tests. SetUp passes port 0, and the restart test passes back
// the port the first server used, so the host can reach the relay again at the same address. The
// per-minute limits are raised so that the many connections and code lookups in one test are not
// throttled.
relay::RelayConfig testRelayConfig(std::uint16_t port = 0) {
    relay::RelayConfig c;
    c.port = port;
    c.threads = 2;
    c.connectionsPerMinute = 10000;
    c.codeLookupsPerMinute = 10000;
    return c;
}

class HostAndRelay : public ::testing::Test {
protected:
    std::unique_ptr<relay::Server> server;
    net::IoThreads io{1};
    FakeUi ui;
    FakeClipboard clipboard;
    FakeShell shell;
    FakeDesktop desktop;
    platform::NetRelayDialer dialer;
    Clock clock{20.0};
    std::unique_ptr<App> app;
    std::jthread loop;

    void SetUp() override { startRelay(0); }
    // The connect loop is stopped and joined before app is destroyed, because it keeps calling
    // into app. The relay goes last, so the host never loses its server while it is still running.
    void TearDown() override {
        if (loop.joinable()) {
            loop.request_stop();
            loop.join();
        }
        app.reset();
        server.reset();
    }

    void startRelay(std::uint16_t port) {
        server = std::make_unique<relay::Server>(testRelayConfig(port));
        auto started = server->start();
        // A fatal assertion inside a void helper only leaves this helper. The test body still goes
        // on after it.
        ASSERT_TRUE(started) << started.message();
    }
    std::string relayWs() const { return "ws://127.0.0.1:" + std::to_string(server->port()) + "/zintra/ws"; }

    // If the relay is empty, the default options are used, pointing at this relay's WebSocket and
    // site URLs. A caller that sets relay must fill in every other option itself. The connect loop
    // runs on its own thread until TearDown asks it to stop.
    void startHost(Options o = {}) {
        if (o.relay.empty()) {
            o = defaultOptions();
            o.relay = relayWs();
            o.site = "http://127.0.0.1:" + std::to_string(server->port()) + "/zintra/";
        }
        app = std::make_unique<App>(o, Platform{ui, clipboard, shell, dialer, desktop}, Texts(false), clock);
        loop = std::jthread([this](std::stop_token stop) { app->connectLoop(stop); });
    }
    // A viewer by link whose session has been accepted and has sent its first frame.
    std::unique_ptr<ScriptedViewer> acceptedByLink(const std::string& name) {
        // Joins with the host's link and waits for the relay's "joined" notice. It queues a yes
        // for the host's consent prompt before sending hello, so the answer is ready when the host
        // asks. It then waits for message type 3.
        auto viewer = ScriptedViewer::joinByLink(io, relayWs(), app->link());
        EXPECT_TRUE(viewer) << viewer.message();
        if (!viewer) return nullptr;
        EXPECT_TRUE((*viewer)->waitControl("joined"));
        ui.queueAnswer(true);
        (*viewer)->sendHello(name, false);
        EXPECT_TRUE((*viewer)->waitFor(3));  // frameEnd: captured once, input is taken
        return std::move(*viewer);
    }
    // Waits until the character `c` has been typed (or 5 s passed); the number of injections then.
    std::size_t injectionsOnceTyped(char c) {
        // Polls every 10 ms, up to 500 times (about 5 s). The count of pieces is returned whether
        // or not c turned up, so a timeout shows as a wrong count rather than a hang.
        auto typed = [&] { return desktop.typed().find(c) != std::string::npos; };
        for (int i = 0; i < 500 && !typed(); ++i) std::this_thread::sleep_for(10ms);
        return desktop.typedPieces().size();
    }
    // The displayed code once the relay assigned one.
    std::string waitCode() {
        // The code is read from the app only after the UI has shown a line starting with "code ",
        // which means the relay has assigned one.
        EXPECT_TRUE(ui.waitForPrefix("code ", std::chrono::seconds(5)));
        return app->code();
    }
};

TEST_F(HostAndRelay, LinkModeSessionStreamsTheFirstFrame) {
    startHost();
    waitCode();
    auto viewer = ScriptedViewer::joinByLink(io, relayWs(), app->link());
    ASSERT_TRUE(viewer) << viewer.message();
    auto& v = **viewer;
    ASSERT_TRUE(v.waitControl("joined"));  // the host is there: it was told of this viewer first
    ui.queueAnswer(true);
    v.sendHello("Helper", false);
    ASSERT_TRUE(v.waitFor(5));
    // Type 5 carries the session state. Its first byte is skipped, and the rest is compared as
    // JSON text.
    const auto state = v.received(5)[0];
    EXPECT_EQ(std::string(state.begin() + 1, state.end()), R"({"state":"accepted"})");
    ASSERT_TRUE(v.waitFor(3, 2));
    auto order = v.order();
    // state, hello, 17 tiles, cursor, frameEnd 1.
    ASSERT_GE(order.size(), 21u);
    std::string seen;
    for (auto t : order) seen += std::to_string(t) + " ";
    SCOPED_TRACE(seen);
    EXPECT_EQ(order[1], 1);
    EXPECT_EQ(std::count(order.begin(), order.begin() + 21, 2), 17);
    EXPECT_EQ(order[19], 4);
    EXPECT_EQ(order[20], 3);
}

// What the relay recorded of one helper's session is taken once: not again in
// that session, nor in the next helper's (in link mode both hold the same key).
TEST_F(HostAndRelay, ARecordedViewerMessageIsTakenOnce) {
    startHost();
    waitCode();
    zintra::testing::ViewerCrypto recorder;
    // The recorder takes the key from the link fragment after '#'. In link mode that is the same
    // key every viewer holds, so its sealed message is valid in either session.
    recorder.useLinkFragment(app->link().substr(app->link().find('#') + 1));
    // One type-15 message carrying "x" is sealed once, then sent as raw bytes several times, which
    // is a replay of the same bytes.
    const auto recorded = recorder.sealText(15, "x");

    auto first = acceptedByLink("First");
    ASSERT_TRUE(first);
    first->sendRaw(recorded);
    first->sendRaw(recorded);
    first->send(15, {'y'});  // in order after both: once it is typed, both were handled
    // Two injections are expected, one 'x' and one 'y'. The second copy of the recorded message
    // must not be typed.
    EXPECT_EQ(injectionsOnceTyped('y'), 2u);
    first->close();
    // The test waits until the UI reports no active session, so the second viewer starts a new
    // session.
    ASSERT_TRUE(ui.waitFor("active 0", 5s));

    auto second = acceptedByLink("Second");
    ASSERT_TRUE(second);
    second->sendRaw(recorded);
    second->send(15, {'z'});
    // Three is the earlier two plus 'z'. The recorded 'x' must not be typed again in the new
    // session.
    EXPECT_EQ(injectionsOnceTyped('z'), 3u) << "a recorded message was replayed into the next session";
}

TEST_F(HostAndRelay, CodeModePairsAndWrongCodesFail) {
    startHost();
    const std::string code = waitCode();
    ASSERT_EQ(code.size(), 11u);  // "ABC D12 345"
    std::string wrong = code;
    // The last character is set to '0', or to '1' if it already was '0', so the wrong code always
    // differs from the real one.
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    auto bad = ScriptedViewer::joinByCode(io, relayWs(), wrong);
    ASSERT_TRUE(bad) << bad.message();
    // A wrong code still connects, but it fails in the PAKE step.
    EXPECT_TRUE((*bad)->waitPakeFail());
    (*bad)->close();

    auto viewer = ScriptedViewer::joinByCode(io, relayWs(), code);
    ASSERT_TRUE(viewer) << viewer.message();
    ASSERT_TRUE((*viewer)->waitKeyed());
    // The host declines this viewer. The state that comes back says denied, with a retry of 10.
    ui.queueAnswer(false);
    (*viewer)->sendHello("Eve", true);
    ASSERT_TRUE((*viewer)->waitFor(5));
    const auto state = (*viewer)->received(5)[0];
    EXPECT_EQ(std::string(state.begin() + 1, state.end()), R"({"retry":10,"state":"denied"})");
}

TEST_F(HostAndRelay, ReconnectsWithTheSameRoomAndCodeAfterTheRelayRestarts) {
    startHost();
    const std::string code = waitCode();
    const auto port = server->port();
    // Destroying the server drops the host's connection, which the status line then reports.
    server.reset();
    EXPECT_TRUE(ui.waitFor("status 2 Cannot reach the server, retrying…", std::chrono::seconds(5)));
    startRelay(port);
    // The waiting status must be seen a second time, that is, after the host has reconnected to
    // the new relay on the same port.
    ASSERT_TRUE(ui.waitCount("status 0 Waiting for the person helping you…", 2, std::chrono::seconds(10)));
    EXPECT_EQ(app->code(), code);
    auto viewer = ScriptedViewer::joinByCode(io, relayWs(), code);
    ASSERT_TRUE(viewer) << viewer.message();
    EXPECT_TRUE((*viewer)->waitKeyed());
}

TEST_F(HostAndRelay, ASecondHostForTheSameRoomIsRefusedUntilItGivesUp) {
    startHost();
    waitCode();
    FakeUi otherUi;
    Options o = defaultOptions();
    o.relay = relayWs();
    // The second App resumes the first app's room and key with its secret, so the relay sees a
    // second host for a room that already has one.
    o.resume = app->room + "." + app->key;
    o.secret = app->secret();
    App other(o, Platform{otherUi, clipboard, shell, dialer, desktop}, Texts(false), clock);
    // Runs on the test thread with a default stop token, so only the relay's refusals end it.
    other.connectLoop({});  // returns after the seventh refusal
    EXPECT_EQ(otherUi.lines().back(), "status 2 Session unavailable. Please restart Zintra.");
    // The refused host is never shown a code.
    EXPECT_EQ(otherUi.count("code "), 0);
}

}  // namespace
}  // namespace zintra::host::testing
