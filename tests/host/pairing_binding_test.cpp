// A viewer that asks for it gets a key of its pairing's own: the host answers
// `bound` under the starting key, then seals and opens under the key both
// nonces give. A viewer that does not ask keeps the starting key.

#include <algorithm>

#include "crypto/random.hpp"
#include "host/messages.hpp"
#include "host_fixture.hpp"
#include "proto/pairing_key.hpp"
#include "util/base64url.hpp"

namespace zintra::host::testing {
namespace {

class PairingBinding : public HostFixture {
protected:
    // The result of a successful bind: the cipher keyed for this pairing and the nonce the host
    // chose, kept so a test can compare host nonces across pairings.
    struct Bound {
        std::shared_ptr<const proto::Cipher> cipher;
        proto::PairingNonce hostNonce{};
    };

    // Sends a hello asking for binding; checks the host's `bound` and keys
    // the pairing as the viewer page does.
    std::optional<Bound> helloAskingToBind(RelayEnd& relay, const ViewerCrypto& starting,
                                           std::span<const std::uint8_t> startingKey) {
        proto::PairingNonce viewerNonce{};
        crypto::secureRandom(viewerNonce);
        relay.sendBinary(starting.sealText(
            msg::kViewHello, R"({"Bind":")" + util::base64UrlEncode(viewerNonce) + R"(","Name":"Bob"})"));
        auto plain = nextSealed(relay, starting);
        // A bound reply is 65 bytes. Byte 0 is the type, bytes 1 to 32 must echo the viewer nonce
        // and bytes 33 to 64 are the host nonce. Anything else means no bind happened.
        if (!plain || plain->size() != 65 || (*plain)[0] != msg::kBound) return std::nullopt;
        if (!std::equal(viewerNonce.begin(), viewerNonce.end(), plain->begin() + 1)) return std::nullopt;
        Bound b;
        std::copy(plain->begin() + 33, plain->end(), b.hostNonce.begin());
        // The pairing key is derived from the starting key and both nonces, with the viewer's
        // nonce passed first, as the viewer page does.
        b.cipher = proto::NewCipher(proto::PairingKey(startingKey, viewerNonce, b.hostNonce)).value();
        return b;
    }
    // Returns the state text of a host message sealed under cipher, or nullopt when the message
    // does not open under it.
    static std::optional<std::string> stateUnder(const proto::Cipher& cipher, const Bytes& sealed) {
        auto plain = cipher.Open(sealed);
        if (!plain) return std::nullopt;
        return stateText(*plain);
    }
    // Copies the sealed result into Bytes so it can be sent through the relay end.
    static Bytes sealUnder(const proto::Cipher& cipher, Bytes plain) {
        auto sealed = cipher.Seal(plain);
        return Bytes(sealed.begin(), sealed.end());
    }
};

// The link key as raw bytes, which is the starting key for pairings made by link.
const std::vector<std::uint8_t> kLinkKeyBytes = *util::base64UrlDecode(kKey);

TEST_F(PairingBinding, ByLinkEachPairingGetsAKeyOfItsOwn) {
    start();
    auto relay = connect();
    std::vector<proto::PairingNonce> hostNonces;
    // Two pairings run in turn on one connection. Their host nonces must differ, so each pairing
    // gets a key of its own even though both start from the same link key.
    for (int pairing = 0; pairing < 2; ++pairing) {
        auto viewer = pairByLink(*relay);
        ui.queueAnswer(true);
        auto bound = helloAskingToBind(*relay, viewer, kLinkKeyBytes);
        ASSERT_TRUE(bound) << pairing;
        hostNonces.push_back(bound->hostNonce);
        // The answer comes under the pairing's key, not the link key.
        auto answer = relay->nextBinary();
        ASSERT_TRUE(answer);
        // The answer must not open under the link key.
        EXPECT_FALSE(viewer.open(*answer));
        EXPECT_EQ(stateUnder(*bound->cipher, *answer), R"({"state":"accepted"})");
        ASSERT_TRUE(waitCaptured());
        // Viewer messages count under the pairing's key only.
        relay->sendBinary(viewer.sealText(msg::kText, "link key"));
        relay->sendBinary(sealUnder(*bound->cipher, {msg::kText, 'k'}));
        handled(*relay);
        EXPECT_EQ(desktop.typedPieces().size(), static_cast<std::size_t>(pairing + 1)) << pairing;
        relay->sendBinary(sealUnder(*bound->cipher, {msg::kBye}));
        // The count of active 0 lines is a running total and grows by one per pairing.
        ASSERT_TRUE(ui.waitCount("active 0", pairing + 1));
        relay->sendText(R"({"T":"gone"})");
        handled(*relay);
        // Drains whatever pictures are still in flight, so the next pairing's reads start with its
        // own messages.
        while (relay->nextBinary(100ms)) {
        }  // the ended session's last pictures
    }
    EXPECT_NE(hostNonces[0], hostNonces[1]);
}

// By code, the SPAKE2 key takes the place of the link key as the starting key. The bind is
// answered under that key, and the denial comes under the key derived from it.
TEST_F(PairingBinding, ByCodeTheSpake2KeyIsTheStartingKey) {
    start();
    auto relay = connect();
    relay->sendText(R"({"T":"peer","Mode":"code"})");
    auto pakeA = relay->nextBinary();
    ASSERT_TRUE(pakeA);
    // The test plays role B with the room and digits the host was started with, and answers the
    // host's pakeA message without its type byte.
    auto state = spake2::Start(spake2::Role::B, kRoom, kDigits);
    ASSERT_TRUE(state);
    Bytes pakeB{msg::kPakeB};
    pakeB.insert(pakeB.end(), state->Message().begin(), state->Message().end());
    auto keys = spake2::Finish(std::move(*state), std::span(*pakeA).subspan(1));
    ASSERT_TRUE(keys);
    // pakeB is the type byte, then this side's SPAKE2 message, then its confirmation.
    pakeB.insert(pakeB.end(), keys->ownConfirmation.begin(), keys->ownConfirmation.end());
    relay->sendBinary(pakeB);
    ASSERT_EQ((*relay->nextBinary())[0], msg::kPakeConfirm);

    auto spakeCipher = proto::NewCipher(keys->key).value();
    proto::PairingNonce viewerNonce{};
    crypto::secureRandom(viewerNonce);
    // A refusal is queued, so the state that follows bound is the denial with its retry value.
    ui.queueAnswer(false);
    relay->sendBinary(sealUnder(*spakeCipher, [&] {
        const std::string json = R"({"Bind":")" + util::base64UrlEncode(viewerNonce) + R"(","Name":"Bob"})";
        Bytes b{msg::kViewHello};
        b.insert(b.end(), json.begin(), json.end());
        return b;
    }()));
    auto bound = relay->nextBinary();
    ASSERT_TRUE(bound);
    auto plain = spakeCipher->Open(*bound);
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->size(), 65u);
    proto::PairingNonce hostNonce{};
    // Bytes 33 to 64 of the bound reply are the host nonce, as in helloAskingToBind.
    std::copy(plain->begin() + 33, plain->end(), hostNonce.begin());
    auto pairingCipher = proto::NewCipher(proto::PairingKey(keys->key, viewerNonce, hostNonce)).value();
    auto denial = relay->nextBinary();
    ASSERT_TRUE(denial);
    EXPECT_EQ(stateUnder(*pairingCipher, *denial), R"({"retry":10,"state":"denied"})");
}

TEST_F(PairingBinding, APairingBindsOnceAndNotWhileItsQuestionIsOpen) {
    start();
    auto relay = connect();
    auto viewer = pairByLink(*relay);
    relay->sendBinary(viewer.sealText(msg::kViewHello, R"({"Name":"Bob"})"));
    ASSERT_TRUE(ui.waitForPrefix("consent "));
    // Its question is on screen: a Bind now would change the key under it.
    relay->sendBinary(viewer.sealText(msg::kViewHello, R"({"Bind":")" + util::base64UrlEncode(proto::PairingNonce{1}) + R"(","Name":"Bob"})"));
    EXPECT_TRUE(silent(*relay));
    ui.answer(true);
    ASSERT_EQ(nextState(*relay, viewer), R"({"state":"accepted"})");
    relay->sendBinary(viewer.seal(msg::kBye));
    ASSERT_TRUE(ui.waitFor("active 0"));
    handled(*relay);
    while (relay->nextBinary(100ms)) {
    }

    // Between sessions of the same pairing it may bind, once.
    ui.queueAnswer(true);
    auto bound = helloAskingToBind(*relay, viewer, kLinkKeyBytes);
    ASSERT_TRUE(bound);
    auto answer = relay->nextBinary();
    ASSERT_TRUE(answer);
    EXPECT_EQ(stateUnder(*bound->cipher, *answer), R"({"state":"accepted"})");
    relay->sendBinary(sealUnder(*bound->cipher, {msg::kBye}));
    ASSERT_TRUE(ui.waitCount("active 0", 2));
    handled(*relay);
    while (relay->nextBinary(100ms)) {
    }
    // A second bind after the first one is ignored. The hello is still accepted, and the answer
    // comes under the key from the first bind.
    ui.queueAnswer(true);
    const std::string again = R"({"Bind":")" + util::base64UrlEncode(proto::PairingNonce{2}) + R"(","Name":"Bob"})";
    Bytes hello{msg::kViewHello};
    hello.insert(hello.end(), again.begin(), again.end());
    relay->sendBinary(sealUnder(*bound->cipher, hello));
    answer = relay->nextBinary();
    ASSERT_TRUE(answer);
    EXPECT_EQ(stateUnder(*bound->cipher, *answer), R"({"state":"accepted"})") << "no second bound, the key stays";
}

TEST_F(PairingBinding, MalformedBindKeepsTheStartingKey) {
    start();
    auto relay = connect();
    int round = 0;
    // The four bind values are empty, too short, 44 characters (which decode to 33 bytes, one more
    // than a nonce) and not base64. Each keeps the link key, so the state still opens under the
    // viewer's starting key.
    for (const std::string& bind : std::vector<std::string>{"", "AAAA", std::string(44, 'A'), "not base64!"}) {
        auto viewer = pairByLink(*relay);
        ui.queueAnswer(true);
        relay->sendBinary(viewer.sealText(msg::kViewHello, R"({"Bind":")" + bind + R"(","Name":"Bob"})"));
        EXPECT_EQ(nextState(*relay, viewer), R"({"state":"accepted"})") << bind;
        relay->sendText(R"({"T":"gone"})");
        // Each round adds one active 0 line, so the count to wait for is the round number.
        ASSERT_TRUE(ui.waitCount("active 0", ++round)) << bind;
    }
}

}  // namespace
}  // namespace zintra::host::testing
