// Clipboard text in both directions, the help request and the stop action.

#include <algorithm>

#include "host/messages.hpp"
#include "host_fixture.hpp"
#include "proto/channel.hpp"
#include "util/base64url.hpp"
#include "util/json_read.hpp"

namespace zintra::host::testing {
namespace {

class Session : public HostFixture {
protected:
    std::shared_ptr<RelayEnd> relay;
    ViewerCrypto viewer;

    // Runs virtual time twenty times faster than real time, the scale the Clock(2.0) test below
    // spells out.
    void SetUp() override { clock = Clock(20.0); }

    // Starts the host, pairs through the link, and has Bob's hello answered yes. It then waits for
    // two change-count reads so that the test's later copies come after the watcher's starting
    // number.
    void accept() {
        start();
        relay = connect();
        viewer = pairByLink(*relay);
        helloAndAnswer(*relay, viewer, "Bob", true);
        ASSERT_EQ(nextState(*relay, viewer), R"({"state":"accepted"})");
        // Consent reads the clipboard's number once, the watcher once when it starts.
        for (int i = 0; i < 200 && clipboard.changeCountReads() < 2; ++i) std::this_thread::sleep_for(5ms);
        // Fails the test if about one second passes without the second read.
        ASSERT_GE(clipboard.changeCountReads(), 2);
    }
    // The next clipboard message's text, skipping stream messages (which are not acknowledged).
    std::optional<std::string> nextClipboard(std::chrono::milliseconds timeout = 2s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            // The short pop keeps the deadline checked; messages of other types are consumed and
            // dropped.
            auto m = relay->fromHost->pop(50ms);
            if (!m) continue;
            auto plain = viewer.open(std::span(reinterpret_cast<const std::uint8_t*>(m->data.data()), m->data.size()));
            // The first plaintext byte is the message type, and the rest is the clipboard text.
            if (plain && (*plain)[0] == msg::kClipboard) return std::string(plain->begin() + 1, plain->end());
        }
        return std::nullopt;
    }
};

TEST_F(Session, ClipboardTravelsBothWaysWithoutEcho) {
    clipboard.userCopies("present at consent");
    accept();
    // The short wait is enough because nothing is expected.
    EXPECT_FALSE(nextClipboard(300ms));  // what was there at consent is never sent

    clipboard.userCopies("hello");
    EXPECT_EQ(nextClipboard(), "hello");

    // Wait for the first capture so that viewer messages are taken.
    ASSERT_TRUE(ui.waitFor("active 1"));
    // Waits up to one second for the monitor width to become non-zero.
    for (int i = 0; i < 100 && app->current()->monitor().W == 0; ++i) std::this_thread::sleep_for(10ms);
    // The CR LF ending must reach the clipboard unchanged.
    relay->sendBinary(viewer.sealText(msg::kClipboard, "from helper\r\n"));
    for (int i = 0; i < 100 && clipboard.readText() != "from helper\r\n"; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(clipboard.readText(), "from helper\r\n");
    // Text the host has just written to the clipboard is not sent back.
    EXPECT_FALSE(nextClipboard(300ms));  // not sent back

    // A copy is detected by the change count, not by a change of text.
    clipboard.userCopies("hello");  // the same text again is a new copy
    EXPECT_EQ(nextClipboard(), "hello");
    // Copying empty text sends no message.
    clipboard.userCopies("");
    EXPECT_FALSE(nextClipboard(300ms));
}

TEST_F(Session, LongClipboardTextIsCutAtTheUnitLimit) {
    accept();
    // 0x3FFFF bytes of 'a' fill all but one UTF-16 unit of the limit, so the emoji's high
    // surrogate fits and its low one does not.
    std::string text(0x40000 - 1, 'a');
    text += "\xF0\x9F\x98\x80";  // a surrogate pair split by the limit
    text += "tail";
    clipboard.userCopies(text);
    auto sent = nextClipboard();
    ASSERT_TRUE(sent);
    // 0x3FFFF 'a' bytes plus the three bytes of U+FFFD: the unpaired high surrogate becomes U+FFFD
    // and "tail" is dropped.
    EXPECT_EQ(sent->size(), 0x40000 - 1 + 3u);
    EXPECT_TRUE(sent->ends_with("a\xEF\xBF\xBD"));
}

TEST_F(Session, StopActionEndsSendsStoppedAndReconnectsWithTheSameCode) {
    accept();
    app->onStop();
    EXPECT_EQ(nextState(*relay, viewer), R"({"state":"stopped"})");
    EXPECT_TRUE(ui.waitFor("status 0 Session ended (stopped by you).\nThe code stays valid while this window is open."));
    // Queues the accept for the host's next dial; the new address keeps the short code ABCD.
    auto again = dialer.acceptNext();
    auto second = dialer.waitConnected(1);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->url.ends_with("&short=ABCD"));
}

TEST_F(Session, CopyLinkAndEmail) {
    start();
    app->onCopy();
    // The copy button puts the invitation link on the clipboard.
    EXPECT_EQ(clipboard.readText(), app->link());
    EXPECT_TRUE(ui.waitFor("status 0 Link copied: paste it into a message (Ctrl+V)."));
    app->onEmail();  // before any short code: "the code " is followed directly by " at "
    ASSERT_EQ(shell.executed.size(), 1u);
    EXPECT_TRUE(shell.executed[0].starts_with("mail mailto:?subject=Can%20you%20help%20me%20with%20my%20computer%3F&body="));
    EXPECT_TRUE(shell.executed[0].ends_with("%0Aor%20enter%20the%20code%20%20at%20https:%2F%2Frelay.test%2Fzintra%2F"));
}

TEST_F(Session, DeclinedElevationWarnsAndReconnects) {
    start();
    auto first = connect(0);
    // The shown code is the short code ABCD followed by the secret 12345, split into groups of
    // three.
    ASSERT_TRUE(ui.waitFor("code ABC D12 345"));
    app->onAdmin();
    ASSERT_EQ(shell.executed.size(), 1u);
    EXPECT_EQ(shell.executed[0],
              std::string("relaunch-elevated /opt/zintra/zintra -resume ") + kRoom + "." + kKey + " -secret 12345 -short ABCD");
    EXPECT_TRUE(ui.waitFor("status 2 Elevation was declined."));
    // After the refusal the host dials again with the same short code.
    auto second = connect(1, "");
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->url.ends_with("&short=ABCD"));
}

class HelpRequest : public HostFixture {
protected:
    // The public half goes into the channel option; the private half opens the sealed record.
    proto::ChannelKeyPair keys = proto::GenerateChannelKeyPair();
    void SetUp() override { clock = Clock(50.0); }
    Options withChannel() {
        Options o = fixedIdentity();
        // The notify address carries only the part before the dot (see the URL check).
        o.channel = "channel12345." + util::base64UrlEncode(keys.publicKey.bytes);
        // The padding is trimmed, as the helper check shows.
        o.helperName = "  Ann ";
        return o;
    }
};

TEST_F(HelpRequest, OutcomesFollowTheOnlineCount) {
    start(withChannel());
    ASSERT_TRUE(app->chanPub);
    EXPECT_EQ(app->helper, "Ann");
    auto host = connect(0);  // the host connection shows the code
    ASSERT_TRUE(ui.waitFor("code ABC D12 345"));
    // Answers are read without regard to key case: a positive count names Ann, while zero or an
    // unreadable answer gives the general message.
    struct Case {
        std::string answer, status;
    } cases[] = {
        {R"({"oNLINE":2})", "status 0 ✓ Request sent to Ann. Please stay near your computer."},
        {R"({"Online":0})", "status 0 ✓ Request sent. Ann will see it when they open their Zintra page (valid 1 h)."},
        {"not json", "status 0 ✓ Request sent. Ann will see it when they open their Zintra page (valid 1 h)."},
    };
    // Dial 0 is the host connection, and each case adds one notify dial.
    std::size_t index = 1;
    for (const auto& c : cases) {
        dialer.acceptNext();
        // requestHelp blocks until it has an answer, so it runs on its own thread and is joined
        // below.
        std::jthread request([&](std::stop_token st) { app->requestHelp(st); });
        auto notify = dialer.waitConnected(index++);
        ASSERT_TRUE(notify);
        EXPECT_TRUE(notify->url.ends_with("?role=notify&ch=channel12345"));
        // The first binary message is the record sealed to the channel key.
        auto sealed = notify->nextBinary();
        ASSERT_TRUE(sealed);
        auto record = proto::OpenFromChannel(keys, *sealed);
        ASSERT_TRUE(record);
        const std::string text(record->begin(), record->end());
        auto json = util::JsonObject::parse(text);
        EXPECT_EQ(json.text("code"), "ABCD12345");
        EXPECT_EQ(json.text("link"), app->link());
        EXPECT_EQ(json.text("pc"), "PC-1");
        EXPECT_EQ(json.text("user"), "alice");
        EXPECT_EQ(json.text("ver"), "1.2.1");
        // The bounds check that ts is in seconds.
        EXPECT_GT(json.integer("ts"), 1700000000);
        EXPECT_LT(json.integer("ts"), 5000000000);
        // The members come in a fixed order, with code first.
        EXPECT_TRUE(text.starts_with(R"({"code":)"));
        notify->sendText(c.answer);
        EXPECT_TRUE(ui.waitFor(c.status)) << c.answer;
        request.join();
        // "request 1" as the last line means the button is usable again.
        EXPECT_EQ(ui.lines().back(), "request 1");
    }
}

TEST_F(HelpRequest, UnreachableRelayAndClosedConnectionFail) {
    start(withChannel());
    ASSERT_TRUE(connect(0));  // the host connection is up: the loop dials no more
    const std::string failed = "status 2 The request could not be sent. Read the code out instead.";
    {
        // The block's end joins the thread, so the request has failed before the count is checked.
        std::jthread request([&](std::stop_token st) { app->requestHelp(st); });  // nothing accepts: dial fails
    }
    EXPECT_EQ(ui.count(failed), 1);
    dialer.acceptNext();
    std::jthread request([&](std::stop_token st) { app->requestHelp(st); });
    std::shared_ptr<RelayEnd> notify;
    notify = dialer.waitConnected(1);
    ASSERT_TRUE(notify);
    EXPECT_NE(notify->url.find("role=notify"), std::string::npos);
    ASSERT_TRUE(notify->nextBinary());
    // Closing after the record arrives, with no answer, also counts as a failure.
    notify->close("closed 1011");
    request.join();
    EXPECT_EQ(ui.count(failed), 2);
}

// A second press while a request is on its way, or just after it went
// through, sends nothing and says so; after a failure it tries again.
TEST_F(HelpRequest, ASecondPressDoesNotSendTheSameRequestAgain) {
    clock = Clock(2.0);  // the 3 s after a request last 1.5 s
    start(withChannel());
    ASSERT_TRUE(connect(0));
    // Presses are spawned, not joined, so a second one can overlap the first.
    const auto press = [&] { app->tasks().spawn([&](std::stop_token st) { app->requestHelp(st); }); };
    const std::string inProgress = "status 0 A help request is already being sent…";
    const std::string justSent = "status 0 Your help request has just been sent: no need to send it again.";
    const std::string sent = "status 0 ✓ Request sent to Ann. Please stay near your computer.";
    const std::string failed = "status 2 The request could not be sent. Read the code out instead.";

    dialer.acceptNext();
    press();
    auto notify = dialer.waitConnected(1);
    ASSERT_TRUE(notify);
    ASSERT_TRUE(notify->nextBinary());
    // This press reports the request in progress and dials nothing.
    press();  // the first is waiting for its answer
    ASSERT_TRUE(ui.waitFor(inProgress));
    notify->sendText(R"({"Online":1})");
    ASSERT_TRUE(ui.waitFor(sent));
    press();  // within the 3 s
    ASSERT_TRUE(ui.waitFor(justSent));
    // At this clock the 3 s hold takes 1.5 s of real time.
    ASSERT_TRUE(ui.waitCount("request 1", 1, 5s));  // the button is back
    const auto requestsDialled = [&] {
        const auto urls = dialer.urls();
        return std::count_if(urls.begin(), urls.end(), [](const std::string& u) { return u.find("role=notify") != u.npos; });
    };
    EXPECT_EQ(requestsDialled(), 1);

    press();  // nothing accepts: the request fails
    ASSERT_TRUE(ui.waitFor(failed));
    dialer.acceptNext();
    // A failure starts no hold, so this press dials at once.
    press();  // at once: tried again
    notify = dialer.waitConnected(2);
    ASSERT_TRUE(notify);
    ASSERT_TRUE(notify->nextBinary());
    notify->sendText(R"({"Online":1})");
    ASSERT_TRUE(ui.waitCount(sent, 2));
    ASSERT_TRUE(ui.waitCount("request 1", 2, 5s));
    EXPECT_EQ(ui.count(inProgress), 1);
    EXPECT_EQ(ui.count(justSent), 1);
    EXPECT_EQ(requestsDialled(), 3) << "one sent, one failed, one sent";
}

TEST_F(HelpRequest, NoAnswerWithinTheDeadlineFails) {
    start(withChannel());
    ASSERT_TRUE(connect(0));
    dialer.acceptNext();
    std::jthread request([&](std::stop_token st) { app->requestHelp(st); });
    auto notify = dialer.waitConnected(1);
    ASSERT_TRUE(notify);
    ASSERT_TRUE(notify->nextBinary());
    // At Clock(50.0) the 20 virtual seconds take about 0.4 s of real time.
    request.join();  // 20 s of virtual time pass without an answer
    EXPECT_TRUE(ui.waitFor("status 2 The request could not be sent. Read the code out instead."));
}

}  // namespace
}  // namespace zintra::host::testing
