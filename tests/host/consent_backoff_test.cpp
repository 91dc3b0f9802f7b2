// After a refusal the invitation asks no further question for a while: 10 s,
// doubling with every further refusal up to 5 minutes, whatever name the
// helper gives and whether or not it pairs anew. A hello in that time is
// answered "denied" with the seconds left, without a question.

#include "host/consent_backoff.hpp"
#include "host/messages.hpp"
#include "host_fixture.hpp"
#include "util/json_read.hpp"

namespace zintra::host::testing {
namespace {

TEST(ConsentBackoff, WaitsDoubleFromTenSecondsUpToFiveMinutes) {
    const std::pair<int, Clock::Duration> cases[] = {
        {1, 10s}, {2, 20s}, {3, 40s}, {4, 80s}, {5, 160s}, {6, 300s}, {7, 300s}, {64, 300s},
    };
    for (const auto& [refusals, wait] : cases) EXPECT_EQ(consentWaitAfter(refusals), wait) << refusals;
}

TEST(ConsentBackoff, AsksOnlyOnceTheWaitHasPassedAndAYesForgetsTheRefusals) {
    ConsentBackoff b;
    const Clock::TimePoint t0 = Clock::TimePoint{} + 1h;
    EXPECT_EQ(b.waitAt(t0), Clock::Duration::zero());
    EXPECT_EQ(b.refused(t0), 10s);
    EXPECT_EQ(b.waitAt(t0 + 3s), 7s);
    EXPECT_EQ(b.waitAt(t0 + 10s), Clock::Duration::zero());
    for (int i = 0; i < 10; ++i) b.refused(t0);
    EXPECT_EQ(b.waitAt(t0), 300s);
    b.accepted();
    EXPECT_EQ(b.waitAt(t0), Clock::Duration::zero());
    EXPECT_EQ(b.refused(t0), 10s);
    EXPECT_EQ(wholeSecondsUp(9001ms), 10);
    EXPECT_EQ(wholeSecondsUp(10s), 10);
}

struct Denial {
    std::string state;
    std::int64_t retry = 0;
};

// Ten virtual seconds are one real second: the few quick hellos of a step
// stay well inside a back-off, and its end comes within the test's time.
class ConsentBackoffHost : public HostFixture {
protected:
    ConsentBackoffHost() : HostFixture(10.0) {}

    void hello(RelayEnd& relay, const ViewerCrypto& viewer, const std::string& name) {
        relay.sendBinary(viewer.sealText(msg::kViewHello, R"({"Name":")" + name + R"("})"));
    }
    std::optional<Denial> nextDenial(RelayEnd& relay, const ViewerCrypto& viewer) {
        auto text = nextState(relay, viewer);
        if (!text) return std::nullopt;
        const auto o = util::JsonObject::parse(*text);
        return Denial{o.text("state"), o.integer("retry")};
    }
};

TEST_F(ConsentBackoffHost, RefusalsQuietTheInvitationForADoublingTime) {
    start();
    auto relay = connect();
    auto viewer = pairByLink(*relay);

    // Five hellos in quick succession under as many names: one question.
    ui.queueAnswer(false);
    hello(*relay, viewer, "Mallory");
    auto first = nextDenial(*relay, viewer);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->state, "denied");
    EXPECT_EQ(first->retry, 10);
    for (const char* name : {"Bob", "IT support", "Mallory", "Your bank"}) {
        hello(*relay, viewer, name);
        auto quiet = nextDenial(*relay, viewer);
        ASSERT_TRUE(quiet) << name;
        EXPECT_EQ(quiet->state, "denied") << name;
        EXPECT_GE(quiet->retry, 1) << name;
        EXPECT_LE(quiet->retry, 10) << name;
    }
    EXPECT_EQ(ui.count("consent "), 1);

    // A new pairing under the same invitation is still the same helper.
    relay->sendText(R"({"T":"gone"})");
    viewer = pairByLink(*relay);
    hello(*relay, viewer, "Someone new");
    ASSERT_TRUE(nextDenial(*relay, viewer));
    EXPECT_EQ(ui.count("consent "), 1);

    // After 10 s one more question; its refusal quiets for 20 s.
    clock.sleepFor(10s);
    ui.queueAnswer(false);
    hello(*relay, viewer, "Mallory");
    auto second = nextDenial(*relay, viewer);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->retry, 20);
    EXPECT_EQ(ui.count("consent "), 2);
    clock.sleepFor(10s);
    hello(*relay, viewer, "Mallory");
    auto halfway = nextDenial(*relay, viewer);
    ASSERT_TRUE(halfway);
    EXPECT_LE(halfway->retry, 10);
    EXPECT_EQ(ui.count("consent "), 2);

    // Once it has passed the user is asked; a yes starts the count afresh.
    clock.sleepFor(10s);
    helloAndAnswer(*relay, viewer, "Bob", true);
    ASSERT_EQ(nextState(*relay, viewer), R"({"state":"accepted"})");
    relay->sendBinary(viewer.seal(msg::kBye));
    ASSERT_TRUE(ui.waitFor("active 0"));
    ui.queueAnswer(false);
    hello(*relay, viewer, "Bob");
    auto afterYes = nextDenial(*relay, viewer);
    ASSERT_TRUE(afterYes);
    EXPECT_EQ(afterYes->retry, 10);
    EXPECT_EQ(ui.count("consent "), 4);
}

TEST_F(ConsentBackoffHost, ANewConnectionKeepsTheBackOff) {
    start();
    auto relay = connect(0);
    auto viewer = pairByLink(*relay);
    ui.queueAnswer(false);
    hello(*relay, viewer, "Mallory");
    ASSERT_TRUE(nextDenial(*relay, viewer));
    relay->close("connection reset");
    auto second = connect(1);
    ASSERT_TRUE(second);
    viewer = pairByLink(*second);
    hello(*second, viewer, "Mallory");
    auto denial = nextDenial(*second, viewer);
    ASSERT_TRUE(denial);
    EXPECT_GE(denial->retry, 1);
    EXPECT_EQ(ui.count("consent "), 1);
}

}  // namespace
}  // namespace zintra::host::testing
