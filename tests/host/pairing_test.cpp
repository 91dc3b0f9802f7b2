// Pairing by link and by code, the wrong-code rule, consent and stop.

#include "host/consent_backoff.hpp"
#include "host/messages.hpp"
#include "host_fixture.hpp"

namespace zintra::host::testing {
namespace {

// These are the state texts the viewer reads after a hello; a denial carries a retry value of 10.
const std::string kAccepted = R"({"state":"accepted"})";
const std::string kDenied = R"({"retry":10,"state":"denied"})";

class Pairing : public HostFixture {};

TEST_F(Pairing, LinkModeOpensAtOnceAndConsentStartsTheSession) {
    start();
    auto relay = connect();
    ASSERT_TRUE(ui.waitFor("code ABC D12 345"));
    EXPECT_TRUE(ui.waitFor("status 0 Waiting for the person helping you…"));
    auto viewer = pairByLink(*relay);
    // The escaped \n reaches the host as a line break inside the JSON name, and the status lines
    // then show the name as plain "Bob".
    helloAndAnswer(*relay, viewer, "Bob\\n", true);  // the name carries a line break
    auto state = nextSealed(*relay, viewer);
    ASSERT_TRUE(state);
    EXPECT_EQ(stateText(*state), kAccepted);
    EXPECT_TRUE(ui.waitFor("active 1"));
    EXPECT_TRUE(ui.waitFor("status 1 ● Session active with \"Bob\".\nThey can see and use your screen."));
    EXPECT_TRUE(ui.waitFor("status 2 \"Bob\" asks to view and control your screen…"));
    EXPECT_TRUE(app->current()->active());
}

TEST_F(Pairing, CodeModeConfirmsAndIgnoresARepeatedAnswer) {
    start();
    auto relay = connect();
    relay->sendText(R"({"T":"peer","Mode":"code"})");
    auto pakeA = relay->nextBinary();
    ASSERT_TRUE(pakeA);
    // pakeA is 66 bytes: its type byte followed by 65 bytes. The confirmation that follows is 33
    // bytes.
    ASSERT_EQ(pakeA->size(), 66u);
    ASSERT_EQ((*pakeA)[0], msg::kPakeA);
    ViewerCrypto viewer;
    auto pakeB = viewer.answerPakeA(*pakeA, kRoom, kDigits);
    relay->sendBinary(*pakeB);
    auto confirm = relay->nextBinary();
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->size(), 33u);
    EXPECT_TRUE(viewer.acceptConfirm(*confirm));
    // Sent again once the pairing is keyed, the same pakeB finds no exchange pending and draws no
    // reply.
    relay->sendBinary(*pakeB);  // no exchange pending any more
    EXPECT_TRUE(silent(*relay));

    helloAndAnswer(*relay, viewer, "Eve", false);
    auto state = nextSealed(*relay, viewer);
    ASSERT_TRUE(state);
    EXPECT_EQ(stateText(*state), kDenied);
    EXPECT_TRUE(ui.waitFor("status 0 Request declined."));
    // Refusing leaves the record keyed: a hello after the back-off asks again.
    clock.sleepFor(kFirstConsentWait);
    helloAndAnswer(*relay, viewer, "Eve", true);
    ASSERT_TRUE((state = nextSealed(*relay, viewer)));
    EXPECT_EQ(stateText(*state), kAccepted);
    EXPECT_EQ(ui.count("consent "), 2);
}

TEST_F(Pairing, PakeBOfWrongLengthIsIgnoredUncountedAndConsumesTheExchange) {
    start();
    auto relay = connect();
    // Each malformed pakeB, 97 or 99 bytes long, is dropped without a reply. It also uses up the
    // pending exchange, so the well-formed pakeB sent after it draws no reply either.
    for (std::size_t len : {97u, 99u}) {
        relay->sendText(R"({"T":"peer","Mode":"code"})");
        auto pakeA = relay->nextBinary();
        ASSERT_TRUE(pakeA);
        ViewerCrypto viewer;
        auto pakeB = *viewer.answerPakeA(*pakeA, kRoom, kDigits);
        Bytes odd = pakeB;
        odd.resize(len, 0);
        relay->sendBinary(odd);
        EXPECT_TRUE(silent(*relay)) << len;
        relay->sendBinary(pakeB);  // the pending exchange is gone
        EXPECT_TRUE(silent(*relay)) << len;
    }
    // Nothing was counted: two wrong codes now still keep the code.
    for (int i = 0; i < 2; ++i) pairByCode(*relay, "00000");
    EXPECT_EQ(app->secret(), kDigits);
}

// The wrong-code count outlives a connection: two failures on the first connection and one on the
// second add up to three.
TEST_F(Pairing, ThreeWrongCodesAcrossConnectionsChangeTheCode) {
    start();
    auto relay = connect(0);
    for (int i = 0; i < 2; ++i) {
        relay->sendText(R"({"T":"peer","Mode":"code"})");
        ViewerCrypto viewer;
        relay->sendBinary(*viewer.answerPakeA(*relay->nextBinary(), kRoom, "99999"));
        // A wrong code is answered with a single kPakeFail byte.
        EXPECT_EQ(relay->nextBinary(), Bytes{msg::kPakeFail});
    }
    relay->close("closed 1001");
    auto second = connect(1);
    ASSERT_TRUE(second);
    pairByCode(*second, "99999");
    EXPECT_TRUE(ui.waitFor("status 2 Several wrong codes were tried: the code has been changed."));
    const std::string digits = app->secret();
    EXPECT_NE(digits, kDigits);
    // The code line joins the short code's last letter to the first two digits, then adds a space
    // and the remaining digits.
    EXPECT_TRUE(ui.waitFor("code ABC D" + digits.substr(0, 2) + " " + digits.substr(2)));
    // The new digits pair; a success resets the count.
    auto viewer = pairByCode(*second, digits);
    EXPECT_TRUE(viewer.keyed());
}

// A hello while the question is open and a hello while the session is active both go unanswered,
// and the user is asked only once.
TEST_F(Pairing, SecondHelloWhileAskingOrActiveIsIgnored) {
    start();
    auto relay = connect();
    auto viewer = pairByLink(*relay);
    relay->sendBinary(viewer.sealText(msg::kViewHello, R"({"Name":"Bob"})"));
    ASSERT_TRUE(ui.waitForPrefix("consent "));
    relay->sendBinary(viewer.sealText(msg::kViewHello, R"({"Name":"Bob"})"));
    EXPECT_TRUE(silent(*relay));
    ui.answer(true);
    ASSERT_EQ(stateText(*nextSealed(*relay, viewer)), kAccepted);
    relay->sendBinary(viewer.sealText(msg::kViewHello, R"({"Name":"Bob"})"));
    EXPECT_FALSE(nextState(*relay, viewer, 300ms));
    EXPECT_EQ(ui.count("consent "), 1);
}

// Each way of ending gets its own connection, indexed 0 to 2, and its own status text.
TEST_F(Pairing, StopReasons) {
    struct Case {
        const char* name;
        std::function<void(RelayEnd&, const ViewerCrypto&)> end;
        std::string status;
    } cases[] = {
        {"bye", [](RelayEnd& r, const ViewerCrypto& v) { r.sendBinary(v.seal(msg::kBye)); },
         "Session ended (the helper ended the session).\nThe code stays valid while this window is open."},
        {"gone", [](RelayEnd& r, const ViewerCrypto&) { r.sendText(R"({"T":"gone"})"); },
         "Session ended (the helper disconnected).\nThe code stays valid while this window is open."},
        {"lost", [](RelayEnd& r, const ViewerCrypto&) { r.close("connection reset"); },
         "Session ended (connection lost).\nThe code stays valid while this window is open."},
    };
    start();
    std::size_t index = 0;
    for (const auto& c : cases) {
        auto relay = connect(index++);
        ASSERT_TRUE(relay) << c.name;
        auto viewer = pairByLink(*relay);
        helloAndAnswer(*relay, viewer, "Bob", true);
        ASSERT_EQ(stateText(*nextSealed(*relay, viewer)), kAccepted) << c.name;
        c.end(*relay, viewer);
        EXPECT_TRUE(ui.waitFor("status 0 " + c.status)) << c.name;
        EXPECT_TRUE(ui.waitFor("active 0")) << c.name;
        // The lost case has closed its connection already; the other cases close theirs normally
        // here.
        if (std::string(c.name) != "lost") relay->close("closed 1000");
    }
}

// A bye ends the session but keeps the key for another hello. Gone drops the cipher, so a later
// hello under the same key is not even asked.
TEST_F(Pairing, ByeKeepsTheKeyButGoneNeedsANewPairing) {
    start();
    auto relay = connect();
    auto viewer = pairByLink(*relay);
    helloAndAnswer(*relay, viewer, "Bob", true);
    ASSERT_EQ(stateText(*nextSealed(*relay, viewer)), kAccepted);
    relay->sendBinary(viewer.seal(msg::kBye));
    ASSERT_TRUE(ui.waitFor("active 0"));
    helloAndAnswer(*relay, viewer, "Bob", true);  // same key, asks again
    ASSERT_EQ(nextState(*relay, viewer), kAccepted);

    relay->sendText(R"({"T":"gone"})");
    relay->sendBinary(viewer.sealText(msg::kViewHello, R"({"Name":"Bob"})"));
    EXPECT_FALSE(nextState(*relay, viewer, 300ms));  // no cipher: dropped
    EXPECT_EQ(ui.count("consent "), 2);
}

TEST_F(Pairing, ConsentAppliesOnlyToThePairingThatAsked) {
    start();
    auto relay = connect();
    auto viewer = pairByLink(*relay);
    relay->sendBinary(viewer.sealText(msg::kViewHello, R"({"Name":"Bob"})"));
    ASSERT_TRUE(ui.waitForPrefix("consent "));
    // Bob leaves and somebody else pairs before the user answers.
    relay->sendText(R"({"T":"gone"})");
    auto other = pairByLink(*relay);
    // Relay messages are handled in order, so the new code line shows that the second pairing is
    // in place before the answer is given.
    relay->sendText(R"({"T":"code","Code":"WXYZ"})");  // handled in order: a marker
    ASSERT_TRUE(ui.waitFor("code WXY Z12 345"));
    // The yes belongs to Bob's pairing, which is gone. No state is sent, and no session starts for
    // the other viewer.
    ui.answer(true);
    EXPECT_TRUE(ui.waitFor("status 0 Waiting for the person helping you…"));
    EXPECT_TRUE(silent(*relay));
    EXPECT_FALSE(app->current()->active());
    EXPECT_EQ(ui.count("active 1"), 0);
}

TEST_F(Pairing, SealedMessageWhoseNonceLooksLikeAPairingAnswerIsNotLost) {
    start();
    auto relay = connect();
    auto viewer = pairByLink(*relay);
    helloAndAnswer(*relay, viewer, "Bob", true);
    ASSERT_EQ(nextState(*relay, viewer), R"({"state":"accepted"})");
    Bytes bye;
    // Reseals until the first byte of the sealed message equals kPakeB. The message then looks
    // like a pairing answer, yet it must still be opened as a bye.
    do {
        bye = viewer.seal(msg::kBye);
    } while (bye[0] != msg::kPakeB);
    relay->sendBinary(bye);
    EXPECT_TRUE(ui.waitFor("active 0"));
}

TEST_F(Pairing, FrenchTexts) {
    start(fixedIdentity(), /*french=*/true);
    auto relay = connect();
    auto viewer = pairByLink(*relay);
    // A name made of a single control character is shown as the placeholder Quelqu'un.
    helloAndAnswer(*relay, viewer, "\x01", true);
    ASSERT_EQ(stateText(*nextSealed(*relay, viewer)), kAccepted);
    EXPECT_TRUE(ui.waitFor("status 1 ● Session en cours avec « Quelqu'un ».\nCette personne voit votre écran et peut l'utiliser."));
    relay->sendBinary(viewer.seal(msg::kBye));
    EXPECT_TRUE(ui.waitFor(
        "status 0 Session terminée (la personne a terminé).\nLe code reste valable tant que cette fenêtre est ouverte."));
}

TEST_F(Pairing, WaitAck) {
    start();
    auto relay = connect();
    auto viewer = pairByLink(*relay);
    helloAndAnswer(*relay, viewer, "Bob", true);
    ASSERT_EQ(stateText(*nextSealed(*relay, viewer)), kAccepted);
    auto host = app->current();
    auto ack = [&](std::uint32_t n) {
        // The ack body is the frame number as four little-endian bytes.
        Bytes body{static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
                   static_cast<std::uint8_t>(n >> 24)};
        relay->sendBinary(viewer.seal(msg::kAck, body));
    };
    for (std::uint32_t n : {8u, 9u, 10u}) ack(n);
    // Acks for frames 8 to 10 were sent, so a wait for 10 succeeds at once.
    EXPECT_TRUE(host->waitAck({}, 10, std::chrono::seconds(3)));
    // Nothing comes: false once the 3 s (virtual) pass.
    const auto t0 = clock.now();
    // A wait for 11 with nothing arriving runs the full 3 s on the virtual clock.
    EXPECT_FALSE(host->waitAck({}, 11, std::chrono::seconds(3)));
    EXPECT_GE(clock.now() - t0, std::chrono::seconds(3));
    // Late acks of earlier frames are consumed and do not count.
    ack(5);
    // The ack for frame 5 is below 11, so it is consumed without ending the wait.
    EXPECT_FALSE(host->waitAck({}, 11, std::chrono::seconds(1)));
    // A stop ends the wait at once.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(host->waitAck(stop.get_token(), 12, std::chrono::hours(1)));
    // A short ack is dropped by the dispatcher.
    relay->sendBinary(viewer.seal(msg::kAck, Bytes{12, 0, 0}));
    EXPECT_FALSE(host->waitAck({}, 12, std::chrono::seconds(1)));
}

}  // namespace
}  // namespace zintra::host::testing
