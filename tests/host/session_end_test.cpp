// The end of a pairing and of its session: what a consent answer, the Stop
// button, the viewer leaving and the connection ending may and may not leave
// behind, and replayed viewer messages.

#include <random>

#include "host/messages.hpp"
#include "host_fixture.hpp"

namespace zintra::host::testing {
namespace {

const std::string kAccepted = R"({"state":"accepted"})";
const std::string kStopped = R"({"state":"stopped"})";

class SessionEnd : public HostFixture {
protected:
    std::optional<std::string> lastActiveLine() const {
        std::optional<std::string> last;
        for (const auto& l : ui.lines()) {
            if (l.starts_with("active ")) last = l;
        }
        return last;
    }
    Bytes mouseAt(const ViewerCrypto& viewer, std::uint16_t x) const {
        return viewer.seal(msg::kMouse, Bytes{0, static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x >> 8), 5, 0, 0, 0});
    }
    // A viewer by link whose session runs and has captured once.
    std::pair<std::shared_ptr<RelayEnd>, ViewerCrypto> runningSession() {
        start();
        auto relay = connect();
        auto viewer = pairByLink(*relay);
        helloAndAnswer(*relay, viewer, "Bob", true);
        EXPECT_EQ(nextState(*relay, viewer), kAccepted);
        EXPECT_TRUE(waitCaptured());
        return {relay, viewer};
    }
    // Sealed messages that open with `viewer`'s key arriving within `quiet`.
    int countOpened(RelayEnd& relay, const ViewerCrypto& viewer, std::chrono::milliseconds quiet = 200ms) {
        int n = 0;
        while (auto m = relay.fromHost->pop(quiet)) {
            if (viewer.open(std::span(reinterpret_cast<const std::uint8_t*>(m->data.data()), m->data.size()))) ++n;
        }
        return n;
    }
};

// A Yes that lands while the relay reports that the viewer left must never
// leave a session running without a pairing (the next viewer would then be
// served without being asked). The race is narrow: many bounded rounds.
TEST_F(SessionEnd, AYesRacingTheViewersDepartureLeavesNoSessionRunning) {
    ui.keepQuestionsOpen(true);  // the answer reaches the question whatever the host does
    start();
    auto relay = connect();
    ASSERT_TRUE(ui.waitFor("status 0 Waiting for the person helping you…"));
    std::mt19937 rng(20261215);
    for (int round = 1; round <= 2000; ++round) {
        auto viewer = pairByLink(*relay);
        relay->sendBinary(viewer.sealText(msg::kViewHello, R"({"Name":"Bob"})"));
        ASSERT_TRUE(ui.waitCount("consent ", round)) << round;
        relay->sendText(R"({"T":"gone"})");
        const int spins = std::uniform_int_distribution<int>(0, 4000)(rng);
        spin(spins);
        ui.answer(true);
        handled(*relay);
        // The consent task and any session it started have finished.
        bool settled = false;
        for (int i = 0; i < 2000 && !(settled = app->tasks().running() == 0); ++i) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_FALSE(app->current()->active()) << "a session outlived its pairing in round " << round;
        ASSERT_NE(lastActiveLine(), "active 1") << "the window shows an ended session, round " << round;
        ASSERT_TRUE(settled) << round;
    }
}

// An answer given after the connection that asked has ended is discarded,
// whether or not the window could take the question back.
class LateAnswer : public SessionEnd {
protected:
    void answerAfterConnectionLoss(bool windowKeepsQuestion) {
        ui.keepQuestionsOpen(windowKeepsQuestion);
        start();
        auto relay = connect(0);
        auto viewer = pairByLink(*relay);
        relay->sendBinary(viewer.sealText(msg::kViewHello, R"({"Name":"Bob"})"));
        ASSERT_TRUE(ui.waitForPrefix("consent "));
        relay->close("connection reset");
        auto next = connect(1);
        ASSERT_TRUE(next);
        handled(*next);
        if (!windowKeepsQuestion) {
            for (int i = 0; i < 200 && ui.openQuestions() > 0; ++i) std::this_thread::sleep_for(1ms);
            EXPECT_EQ(ui.openQuestions(), 0) << "the question of a closed connection stays on screen";
        }
        ui.answer(true);
        EXPECT_FALSE(ui.waitFor("active 1", 300ms));
        EXPECT_FALSE(app->current()->active());
        EXPECT_TRUE(silent(*next));
        EXPECT_EQ(ui.count("status 1 "), 0);
    }
    // Ann asks, leaves, and Ben pairs and asks before Ann's question is answered.
    void nextViewerAsked(bool windowKeepsQuestion) {
        ui.keepQuestionsOpen(windowKeepsQuestion);
        start();
        auto relay = connect();
        auto ann = pairByLink(*relay);
        relay->sendBinary(ann.sealText(msg::kViewHello, R"({"Name":"Ann"})"));
        ASSERT_TRUE(ui.waitForPrefix("consent \"Ann\""));
        relay->sendText(R"({"T":"gone"})");
        auto ben = pairByLink(*relay);
        relay->sendBinary(ben.sealText(msg::kViewHello, R"({"Name":"Ben"})"));
        handled(*relay);
        if (windowKeepsQuestion) ui.answer(true);  // Ann's answer: too late, discarded
        ASSERT_TRUE(ui.waitForPrefix("consent \"Ben\"")) << "the next viewer was never asked";
        ui.answer(true);
        EXPECT_EQ(nextState(*relay, ben), kAccepted);
        EXPECT_TRUE(ui.waitFor("status 1 ● Session active with \"Ben\".\nThey can see and use your screen."));
        EXPECT_EQ(ui.count("status 1 ● Session active with \"Ann\""), 0);
        EXPECT_EQ(ui.mostOpenAtOnce(), 1);
    }
};

TEST_F(LateAnswer, AfterTheConnectionEndedItIsDiscarded) { answerAfterConnectionLoss(false); }
TEST_F(LateAnswer, AfterTheConnectionEndedItIsDiscardedByAWindowThatKeepsQuestions) {
    answerAfterConnectionLoss(true);
}
TEST_F(LateAnswer, TheNextViewerIsAskedWhileTheLeftViewersQuestionIsOpen) { nextViewerAsked(false); }
TEST_F(LateAnswer, TheNextViewerIsAskedOnceAWindowThatKeepsQuestionsIsAnswered) { nextViewerAsked(true); }

// Stop on a link whose writes are stuck: the session's effects end at once;
// the viewer is told once the link lets the message through.
TEST_F(SessionEnd, StopEndsInputAndCaptureAtOnceOnASlowLink) {
    auto [relay, viewer] = runningSession();
    relay->writes.hold();
    ASSERT_TRUE(relay->writes.waitBlocked(2s));  // the stream is stuck in a write

    std::jthread stopper([&] { app->onStop(); });
    EXPECT_TRUE(ui.waitFor("active 0", 1s)) << "Stop waited behind the stream's write";
    EXPECT_TRUE(ui.waitFor("status 0 Session ended (stopped by you).\nThe code stays valid while this window is open."));
    const auto inputs = desktop.inputs().size();
    const int grabs = desktop.grabs();
    relay->sendBinary(mouseAt(viewer, 100));
    handled(*relay);
    EXPECT_EQ(desktop.inputs().size(), inputs) << "input injected after Stop";

    relay->writes.release();
    stopper.join();
    EXPECT_EQ(nextState(*relay, viewer), kStopped);
    EXPECT_EQ(desktop.grabs(), grabs) << "picture captured after Stop";
}

// A long text on a platform that pauses after every character: Stop ends
// the typing at once, and not one more character is typed after it.
TEST_F(SessionEnd, StopCutsALongTextShort) {
    desktop.paceTyping(1, 1s);  // the whole text: over half an hour of virtual time
    auto [relay, viewer] = runningSession();
    relay->sendBinary(viewer.sealText(msg::kText, std::string(1998, 'a')));
    for (int i = 0; i < 400 && desktop.typed().size() < 3; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_GE(desktop.typed().size(), 3u) << "typing under way";

    const auto start = std::chrono::steady_clock::now();
    app->onStop();
    const auto took = std::chrono::steady_clock::now() - start;
    const std::size_t typedAtStop = desktop.typed().size();
    EXPECT_LT(typedAtStop, 1998u);
    if (!ZINTRA_SANITIZED_BUILD) {
        EXPECT_LT(took, 500ms) << "Stop waited for the typing";
    }
    std::this_thread::sleep_for(100ms);  // ten virtual seconds: ten more characters had it gone on
    EXPECT_EQ(desktop.typed().size(), typedAtStop) << "typed after Stop";
}

// A read of the user's clipboard that never ends (its owner keeps sending)
// holds up neither Stop nor the viewer's departure, and nothing of it goes
// to the viewer.
TEST_F(SessionEnd, AClipboardReadThatNeverEndsHoldsNothingUp) {
    auto [relay, first] = runningSession();
    const auto noClipboardSent = [&](const ViewerCrypto& viewer) {
        for (auto m = relay->nextBinary(100ms); m; m = relay->nextBinary(100ms)) {
            const auto opened = viewer.open(*m);
            EXPECT_FALSE(opened && (*opened)[0] == msg::kClipboard)
                << "a clipboard message went out: " << std::string(opened->begin() + 1, opened->end());
        }
    };
    clipboard.endlessReads(true);
    clipboard.userCopies("never read whole");
    ASSERT_TRUE(clipboard.waitTextRead(1, 5s));
    relay->sendText(R"({"T":"gone"})");
    EXPECT_TRUE(ui.waitForPrefix("status 0 Session ended (the helper disconnected", 1s))
        << "the departure waited for the clipboard";
    clipboard.endlessReads(false);  // ends a read the code under test failed to stop
    noClipboardSent(first);

    auto second = pairByLink(*relay);
    helloAndAnswer(*relay, second, "Eve", true);
    ASSERT_EQ(nextState(*relay, second), kAccepted);
    const int looks = clipboard.changeCountReads();
    for (int i = 0; i < 200 && clipboard.changeCountReads() < looks + 2; ++i) std::this_thread::sleep_for(5ms);
    clipboard.endlessReads(true);
    clipboard.userCopies("again never read whole");
    ASSERT_TRUE(clipboard.waitTextRead(2, 5s));
    std::jthread stopper([&] { app->onStop(); });
    EXPECT_TRUE(ui.waitForPrefix("status 0 Session ended (stopped by you)", 1s)) << "Stop waited for the clipboard";
    clipboard.endlessReads(false);
    stopper.join();
    noClipboardSent(second);
}

// In link mode every viewer holds the same key: nothing the stream made for a
// viewer who left may be written once the relay has reported the departure.
TEST_F(SessionEnd, NoStreamMessageIsWrittenAfterItsPairingEnded) {
    start();
    auto relay = connect();
    auto viewer = pairByLink(*relay);
    relay->writes.holdAfter(2);  // "accepted" and the stream's hello pass; the first tile sticks
    helloAndAnswer(*relay, viewer, "Bob", true);
    ASSERT_TRUE(relay->writes.waitBlocked(2s));
    relay->sendText(R"({"T":"gone"})");
    auto next = pairByLink(*relay);
    handled(*relay);
    relay->writes.release();
    ASSERT_EQ(nextState(*relay, next), kAccepted);
    auto hello = nextSealed(*relay, next);
    ASSERT_TRUE(hello);
    EXPECT_EQ((*hello)[0], msg::kHello);
    // The tile that was already on its way, and nothing after it.
    EXPECT_LE(countOpened(*relay, next), 1);
}

// A sealed viewer message recorded on the way is taken once: not again in
// the same session, nor in a later session, nor on a later connection.
TEST_F(SessionEnd, ReplayedViewerMessagesAreDropped) {
    auto [relay, viewer] = runningSession();
    const Bytes recorded = viewer.sealText(msg::kText, "x");
    relay->sendBinary(recorded);
    relay->sendBinary(recorded);
    handled(*relay);
    EXPECT_EQ(desktop.typed(), "x");

    relay->sendBinary(viewer.seal(msg::kBye));
    helloAndAnswer(*relay, viewer, "Bob", true);
    ASSERT_EQ(nextState(*relay, viewer), kAccepted);
    relay->sendBinary(recorded);
    handled(*relay);
    EXPECT_EQ(desktop.typed(), "x") << "replayed into a later session";

    relay->close("connection reset");
    auto next = connect(1);
    auto again = pairByLink(*next);
    helloAndAnswer(*next, again, "Eve", true);
    ASSERT_EQ(nextState(*next, again), kAccepted);
    ASSERT_TRUE(waitCaptured());
    next->sendBinary(recorded);
    next->sendBinary(again.sealText(msg::kText, "y"));
    handled(*next);
    EXPECT_EQ(desktop.typed(), "xy") << "replayed on a later connection";

    // The host's own clipboard message, sent back to it, is not the viewer's.
    clipboard.userCopies("mine");
    std::optional<Bytes> own;
    for (int i = 0; i < 200 && !own; ++i) {
        auto m = next->nextBinary(50ms);
        if (m && again.open(*m) && (*again.open(*m))[0] == msg::kClipboard) own = m;
    }
    ASSERT_TRUE(own);
    clipboard.userCopies("later");
    next->sendBinary(*own);
    handled(*next);
    EXPECT_EQ(clipboard.readText(), "later");
}

}  // namespace
}  // namespace zintra::host::testing
