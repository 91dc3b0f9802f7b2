/*
 * Tests the SPAKE2 exchange: each side calls Start with a role, a context and a password, sends
 * its Message() bytes, and calls Finish with the peer's bytes to get a session key and a pair of
 * confirmation values. The exchange helper runs both sides at once. Other tests read the password
 * scalar w and the secret x to rebuild the transcript and key schedule by hand. The rest feed
 * Finish malformed, compressed or chosen peer messages and check whether it accepts them or which
 * error text it returns.
 */
#include "spake2/spake2.hpp"

#include <gtest/gtest.h>

#include "crypto/hash.hpp"
#include "spake2/transcript.hpp"

namespace zintra::spake2 {
namespace {

const std::string kRoom = "abcdefghijkl";

// Results from side A and side B of one run.
struct Exchange {
    Keys a, b;
};

// Each Message is read before its state is moved into Finish, since Finish takes the state by
// value.
Exchange exchange(std::string_view ctxA, std::string_view pwA, std::string_view ctxB, std::string_view pwB) {
    auto a = Start(Role::A, ctxA, pwA).value();
    auto b = Start(Role::B, ctxB, pwB).value();
    auto msgA = a.Message(), msgB = b.Message();
    return {Finish(std::move(a), msgB).value(), Finish(std::move(b), msgA).value()};
}

TEST(Spake2, SamePasswordAndContextAgreeAndCrossConfirm) {
    auto e = exchange(kRoom, "12345", kRoom, "12345");
    EXPECT_EQ(e.a.key, e.b.key);
    EXPECT_EQ(e.a.ownConfirmation, e.b.expectedPeerConfirmation);
    EXPECT_EQ(e.b.ownConfirmation, e.a.expectedPeerConfirmation);
    // The two roles' own confirmations differ, so one side cannot pass off the value it received
    // as its own.
    EXPECT_NE(e.a.ownConfirmation, e.b.ownConfirmation);
}

TEST(Spake2, DifferentPasswordOrContextGivesDifferentKeys) {
    // The second case differs only in the last character of the room context.
    for (auto e : {exchange(kRoom, "12345", kRoom, "12346"), exchange(kRoom, "12345", "abcdefghijkm", "12345")}) {
        EXPECT_NE(e.a.key, e.b.key);
        EXPECT_NE(e.a.ownConfirmation, e.b.expectedPeerConfirmation);
        EXPECT_NE(e.b.ownConfirmation, e.a.expectedPeerConfirmation);
    }
}

TEST(Spake2, MessagesAreFreshUncompressedPointsWithTheSamePasswordScalar) {
    auto s1 = Start(Role::A, kRoom, "00000").value();
    auto s2 = Start(Role::A, kRoom, "00000").value();
    // 65 bytes with a leading 0x04 is an uncompressed point; the same room and password give the
    // same w but a fresh x, so the two messages differ.
    ASSERT_EQ(s1.Message().size(), 65u);
    EXPECT_EQ(s1.Message()[0], 0x04);
    EXPECT_NE(s1.Message(), s2.Message());
    EXPECT_EQ(s1.w(), s2.w());
    EXPECT_NE(s1.x(), s2.x());
}

TEST(Spake2, PasswordScalarIsTheLengthPrefixedHashReducedModN) {
    // SHA-256(le64(15) "zintra-spake2-w" le64(12) room le64(5) digits), reduced mod n.
    std::vector<std::uint8_t> in;
    // Each field gets its length as a little-endian 64-bit prefix, so "54321" goes in as le64(5)
    // followed by its five bytes, and moving bytes between fields changes the hash.
    auto put = [&](std::string_view s) {
        appendLe64(in, s.size());
        in.insert(in.end(), s.begin(), s.end());
    };
    put("zintra-spake2-w");
    put(kRoom);
    put("54321");
    auto digest = crypto::sha256({in});
    EXPECT_EQ(passwordScalar(kRoom, "54321"), crypto::reduceModOrder(digest));
}

TEST(Spake2, KeyScheduleFollowsTheTranscript) {
    // Recompute A's side from its secrets: K = x·(Y − w·N), TT, h, keys.
    auto a = Start(Role::A, kRoom, "24680").value();
    auto b = Start(Role::B, kRoom, "24680").value();
    const auto msgA = a.Message(), msgB = b.Message();
    // x and w are read before a is moved into Finish.
    const auto x = a.x(), w = a.w();
    auto keys = Finish(std::move(a), msgB).value();

    auto n = crypto::FixedPoint::fromEncoding(std::vector<std::uint8_t>{
        0x03, 0xd8, 0xbb, 0xd6, 0xc6, 0x39, 0xc6, 0x29, 0x37, 0xb0, 0x4d, 0x99, 0x7f, 0x38, 0xc3, 0x77, 0x07,
        0x19, 0xc6, 0x29, 0xd7, 0x01, 0x4d, 0x49, 0xa2, 0x4b, 0x4f, 0x98, 0xba, 0xa1, 0x29, 0x2b, 0x49});
    // The test stops here if the bytes do not decode, because n is dereferenced below.
    ASSERT_TRUE(n);
    auto y = crypto::decodePoint(msgB, crypto::PointForms::UncompressedOnly).value();
    // Adding the negated scalar w times N to Y gives Y − w·N, and multiplying by x gives K.
    auto k = crypto::encodePoint(crypto::mul(crypto::add(y, n->mul(crypto::negateScalar(w))), x));
    auto tt = buildTranscript(kRoom, msgA, msgB, k, w);
    // The transcript starts with le64(16) and the 16-character label "zintra-spake2-v1", which
    // head checks byte for byte.
    ASSERT_EQ(tt.size(), 303u);
    const std::uint8_t head[24] = {16, 0, 0, 0, 0, 0, 0, 0, 'z', 'i', 'n', 't', 'r', 'a', '-', 's',
                                   'p', 'a', 'k', 'e', '2', '-', 'v', '1'};
    EXPECT_TRUE(std::equal(std::begin(head), std::end(head), tt.begin()));

    auto label = [](std::string_view s) { return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); };
    auto h = crypto::sha256({tt});
    // The session key is SHA-256 of h and "key"; side A's own confirmation is keyed by "confirmA"
    // and the peer's by "confirmB".
    auto sessionKey = crypto::sha256({h, label("key")});
    EXPECT_TRUE(std::equal(keys.key.begin(), keys.key.end(), sessionKey.begin()));
    EXPECT_EQ(keys.ownConfirmation, crypto::hmacSha256(crypto::sha256({h, label("confirmA")}), tt));
    EXPECT_EQ(keys.expectedPeerConfirmation, crypto::hmacSha256(crypto::sha256({h, label("confirmB")}), tt));
}

TEST(Spake2, CompressedPeerMessageIsAccepted) {
    auto a = Start(Role::A, kRoom, "11111").value();
    auto b = Start(Role::B, kRoom, "11111").value();
    auto msgA = a.Message();
    // The first 33 bytes keep the tag and x; the tag becomes 0x02 or 0x03 from the low bit of y's
    // last byte, at index 64.
    std::vector<std::uint8_t> compressedB(b.Message().begin(), b.Message().begin() + 33);
    compressedB[0] = static_cast<std::uint8_t>(0x02 | (b.Message()[64] & 1));
    // The transcript carries the message as received, so only the key agrees.
    auto ka = Finish(std::move(a), compressedB).value();
    auto kb = Finish(std::move(b), msgA).value();
    EXPECT_NE(ka.key, kb.key);
}

TEST(Spake2, InvalidPeerMessagesAreRejected) {
    auto b = Start(Role::B, kRoom, "11111").value();
    std::vector<std::uint8_t> valid = b.Message();
    auto notOnCurve = valid;
    notOnCurve[64] ^= 1;
    auto badTag = valid;
    badTag[0] = 0x05;
    auto hybrid = valid;
    hybrid[0] = static_cast<std::uint8_t>(0x06 | (valid[64] & 1));
    std::vector<std::uint8_t> xTooBig(65, 0xFF);
    xTooBig[0] = 0x04;
    std::vector<std::uint8_t> compressedXTooBig(33, 0xFF);
    compressedXTooBig[0] = 0x02;
    // Covers empty input, lengths 64 and 66, a bad tag, a hybrid tag, all-0xFF coordinates, two
    // zero bytes and a lone 0x02; each must give the same error, and the size is printed if one
    // does not.
    const std::vector<std::vector<std::uint8_t>> bad = {
        {}, std::vector<std::uint8_t>(64, 4), badTag, notOnCurve, hybrid, xTooBig,
        std::vector<std::uint8_t>(66, 4), {0x00, 0x00}, {0x02}, compressedXTooBig};
    for (const auto& m : bad) {
        auto a = Start(Role::A, kRoom, "11111").value();
        EXPECT_EQ(Finish(std::move(a), m).message(), "spake2: invalid peer message") << m.size();
    }
}

TEST(Spake2, PeerAtInfinityStillFinishes) {
    // The single byte 0x00 decodes; K = x·(−w·N) is not the identity.
    auto a = Start(Role::A, kRoom, "11111").value();
    EXPECT_TRUE(Finish(std::move(a), std::vector<std::uint8_t>{0x00}));
}

TEST(Spake2, IdentityPointIsRefused) {
    // A peer message equal to w·N makes K the point at infinity.
    auto a = Start(Role::A, kRoom, "13579").value();
    auto n = crypto::FixedPoint::fromEncoding(std::vector<std::uint8_t>{
        0x03, 0xd8, 0xbb, 0xd6, 0xc6, 0x39, 0xc6, 0x29, 0x37, 0xb0, 0x4d, 0x99, 0x7f, 0x38, 0xc3, 0x77, 0x07,
        0x19, 0xc6, 0x29, 0xd7, 0x01, 0x4d, 0x49, 0xa2, 0x4b, 0x4f, 0x98, 0xba, 0xa1, 0x29, 0x2b, 0x49});
    // Sending w·N makes Y − w·N the identity, which Finish must refuse with its own message.
    auto evil = crypto::encodePoint(n->mul(a.w()));
    EXPECT_EQ(Finish(std::move(a), evil).message(), "spake2: identity point");
}

}  // namespace
}  // namespace zintra::spake2
