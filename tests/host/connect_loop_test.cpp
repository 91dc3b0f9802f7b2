// Dialling, reconnecting and giving up after repeated refusals.

#include "host_fixture.hpp"

namespace zintra::host::testing {
namespace {

class ConnectLoop : public HostFixture {};

const std::string kFinal = "status 2 Session unavailable. Please restart Zintra.";
const std::string kCannotReach = "status 2 Cannot reach the server, retrying…";
const std::string kWaiting = "status 0 Waiting for the person helping you…";

TEST_F(ConnectLoop, AddressCarriesRoomAndShortCode) {
    Options o = fixedIdentity();
    o.shortCode = "WXYZ";
    start(o);
    auto relay = connect(0, "ABCD");
    ASSERT_TRUE(relay);
    EXPECT_EQ(relay->url, std::string("wss://relay.test/zintra/ws?role=host&room=") + kRoom + "&short=WXYZ");
    ASSERT_TRUE(ui.waitFor("code ABC D12 345"));
    relay->close("connection reset");
    auto second = connect(1, "");
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->url.ends_with("&short=ABCD"));
    // An empty code clears the short code: the next address falls back to the option.
    second->sendText(R"({"t":"CODE","code":"x"})");  // value case matters: ignored
    second->sendText(R"({"t":"code","CODE":""})");
    second->close("connection reset");
    auto third = connect(2, "");
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->url.ends_with("&short=WXYZ"));
    EXPECT_EQ(ui.count("code "), 1);  // the window kept the code it showed
}

TEST_F(ConnectLoop, UnreachableRelayWarnsOncePerSeries) {
    dialer.failNext(3);
    start();
    auto relay = connect(0);
    ASSERT_TRUE(relay);
    EXPECT_TRUE(ui.waitFor(kWaiting));
    EXPECT_EQ(ui.count(kCannotReach), 1);
    EXPECT_GE(dialer.urls().size(), 4u);
    dialer.failNext(2);
    relay->close("connection reset");
    auto again = connect(1, "");
    ASSERT_TRUE(again);
    ASSERT_TRUE(ui.waitCount(kWaiting, 2));
    EXPECT_EQ(ui.count(kCannotReach), 2);
    EXPECT_EQ(ui.lines().back(), kWaiting);
}

TEST_F(ConnectLoop, SevenRefusalsInARowEndTheLoop) {
    // All seven connections are queued first, so a slow run cannot slip a
    // failed dial in between; an eighth dial would find nothing and show here.
    for (int i = 0; i < 7; ++i) dialer.acceptNext();
    start();
    for (std::size_t i = 0; i < 7; ++i) {
        auto relay = dialer.waitConnected(i);
        ASSERT_TRUE(relay) << i;
        relay->close("closed 4009 room taken");
    }
    EXPECT_TRUE(ui.waitFor(kFinal));
    loop.join();  // the loop ended by itself
    EXPECT_EQ(dialer.urls().size(), 7u);
}

TEST_F(ConnectLoop, RefusalsSeparatedByFailedDialsStillCountButANormalEndResets) {
    start();
    std::size_t n = 0;
    for (int i = 0; i < 6; ++i) {
        dialer.failNext(1);
        connect(n++, "")->close("closed 4009");
    }
    connect(n++, "")->close("closed 1000");  // a normal end starts the count over
    for (int i = 0; i < 6; ++i) connect(n++, "")->close("closed 4009");
    auto still = connect(n++, "");
    EXPECT_TRUE(still);
    EXPECT_EQ(ui.count(kFinal), 0);
}

// On real time, so that the usual 2 s pause would show.
class ConnectLoopRealTime : public HostFixture {
protected:
    ConnectLoopRealTime() : HostFixture(1.0) {}
};

TEST_F(ConnectLoopRealTime, RelayRestartIsRedialledAtOnceOtherEndsAfterThePause) {
    // On real time a dial that finds no answer costs the 5 s pause: every
    // answer is ready before the host can ask for it.
    dialer.acceptNext();
    start();
    auto first = dialer.waitConnected(0);
    ASSERT_TRUE(first);
    dialer.acceptNext();
    auto closedAt = clock.now();
    first->close("closed 1012 service restart");
    auto second = dialer.waitConnected(1);
    ASSERT_TRUE(second);
    EXPECT_LT(clock.now() - closedAt, LoopTimings{}.afterNormalEnd) << "a draining relay is left without a pause";

    closedAt = clock.now();
    dialer.acceptNext();
    second->close("closed 1000");
    auto third = dialer.waitConnected(2);
    ASSERT_TRUE(third);
    EXPECT_GE(clock.now() - closedAt, LoopTimings{}.afterNormalEnd);
}

}  // namespace
}  // namespace zintra::host::testing
