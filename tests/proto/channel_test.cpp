/*
 * Tests sealing messages to a channel named by text of the form id.key, where the key is a
 * base64url-encoded uncompressed P-256 public point. ParseChannel checks both parts, SealToChannel
 * puts a fresh ephemeral point in front of a cipher-sealed body, and OpenFromChannel recomputes
 * the shared key with the private scalar. One test redoes the key derivation with the crypto
 * primitives directly, tying the sealed format to the hash and cipher layers.
 */
#include "proto/channel.hpp"

#include <gtest/gtest.h>

#include "crypto/hash.hpp"
#include "crypto/p256.hpp"
#include "proto/cipher.hpp"
#include "util/base64url.hpp"

namespace zintra::proto {
namespace {

// A twelve-character id; the parse cases show that eleven or thirteen characters are rejected.
const std::string kId = "abcdefghijkl";

// Builds the text form: the id, a dot, then the unpadded base64url key.
std::string channelText(const ChannelKey& key) { return kId + "." + util::base64UrlEncode(key.bytes); }

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Channel, ParsesTrimmedText) {
    const auto keys = GenerateChannelKeyPair();
    // Leading spaces and a trailing CR LF are trimmed before parsing.
    for (const std::string& text : {channelText(keys.publicKey), "  " + channelText(keys.publicKey) + "\r\n"}) {
        auto ch = ParseChannel(text);
        ASSERT_TRUE(ch) << ch.message();
        EXPECT_EQ(ch->id, kId);
        EXPECT_EQ(ch->key, keys.publicKey);
    }
}

TEST(Channel, ParseErrors) {
    const auto keys = GenerateChannelKeyPair();
    const std::string key = util::base64UrlEncode(keys.publicKey.bytes);
    // 65 key bytes take 87 unpadded base64url characters, so the length check guards the cases
    // below that cut or extend the key.
    ASSERT_EQ(key.size(), 87u);

    // A compressed form of a valid point and a 65-byte string off the curve.
    std::array<std::uint8_t, 33> compressed{};
    // Compressed prefix: 0x02 or 0x03 by the parity of the last y byte, followed by the 32-byte x.
    compressed[0] = static_cast<std::uint8_t>(0x02 | (keys.publicKey.bytes[64] & 1));
    std::copy_n(keys.publicKey.bytes.begin() + 1, 32, compressed.begin() + 1);
    auto offCurve = keys.publicKey.bytes;
    // Flipping the lowest bit of y moves the point off the curve while keeping the 65-byte length.
    offCurve[64] ^= 1;
    // A single zero byte encodes the point at infinity.
    auto infinity = std::array<std::uint8_t, 1>{0};

    // Faults in the id or the separators report invalid channel; a key that is not valid
    // base64url, not exactly an uncompressed point, or not on the curve reports invalid channel
    // key.
    struct Case {
        std::string text, error;
    } cases[] = {
        {"", "invalid channel"},
        {kId + key, "invalid channel"},
        {kId + "." + key + ".x", "invalid channel"},
        {kId.substr(0, 11) + "." + key, "invalid channel"},
        {kId + "m." + key, "invalid channel"},
        {kId + "." + key + "=", "invalid channel key"},
        {kId + "." + key.substr(0, 86) + "+", "invalid channel key"},
        {kId + "." + util::base64UrlEncode(compressed), "invalid channel key"},
        {kId + "." + util::base64UrlEncode(offCurve), "invalid channel key"},
        {kId + "." + util::base64UrlEncode(infinity), "invalid channel key"},
        {kId + ".", "invalid channel key"},
    };
    for (const auto& c : cases) {
        auto r = ParseChannel(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.message(), c.error) << c.text;
    }
}

TEST(Channel, SealOpensWithPrivateKeyOnly) {
    const auto keys = GenerateChannelKeyPair();
    const auto plain = bytes(R"({"code":"ABCD12345"})");
    auto a = SealToChannel(keys.publicKey, plain);
    auto b = SealToChannel(keys.publicKey, plain);
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    // 93 bytes of overhead: the 65-byte ephemeral point plus the cipher's 28.
    EXPECT_EQ(a->size(), plain.size() + 93);
    EXPECT_EQ((*a)[0], 0x04);
    // Each seal uses a new ephemeral key, so sealing the same plaintext twice gives different
    // bytes.
    EXPECT_NE(*a, *b);
    EXPECT_EQ(OpenFromChannel(keys, *a).value(), plain);
    EXPECT_EQ(OpenFromChannel(keys, *b).value(), plain);
    // A different key pair cannot open it.
    EXPECT_FALSE(OpenFromChannel(GenerateChannelKeyPair(), *a));
}

TEST(Channel, DerivesTheDocumentedKey) {
    // Recompute the key from the ephemeral point independently and open bytes 65.. with it.
    const auto keys = GenerateChannelKeyPair();
    auto sealed = SealToChannel(keys.publicKey, bytes("x")).value();
    // The first 65 bytes are the ephemeral point, accepted here only in uncompressed form.
    auto eph = crypto::decodePoint(std::span(sealed).first(65), crypto::PointForms::UncompressedOnly);
    ASSERT_TRUE(eph);
    auto shared = crypto::encodePoint(crypto::mul(*eph, keys.privateScalar));
    const std::string label = "zintra-channel-v1";
    // The key is SHA-256 over the label followed by the shared point's x-coordinate, bytes 1 to 32
    // of its uncompressed encoding; its first 16 bytes key the cipher.
    auto d = crypto::sha256({bytes(label), std::span(shared).subspan(1, 32)});
    auto cipher = NewCipher(std::span(d).first(16)).value();
    EXPECT_EQ(cipher->Open(std::span(sealed).subspan(65)).value(), bytes("x"));
}

TEST(Channel, AnyChangeToTheEphemeralKeyFailsToOpen) {
    const auto keys = GenerateChannelKeyPair();
    const auto sealed = SealToChannel(keys.publicKey, bytes("help me")).value();
    // Changing any byte of the ephemeral point changes or breaks the derived key, so nothing
    // opens.
    for (std::size_t i = 0; i < 65; ++i) {
        auto tampered = sealed;
        tampered[i] ^= 0x01;
        EXPECT_FALSE(OpenFromChannel(keys, tampered)) << i;
    }
    // 92 bytes is one short of the 93-byte minimum, so the length check fails before any key work.
    EXPECT_EQ(OpenFromChannel(keys, std::span(sealed).first(92)).message(), "message too short");
}

}  // namespace
}  // namespace zintra::proto
