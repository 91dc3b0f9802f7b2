/*
 * Parses help-channel strings and seals help requests to a channel's P-256 public key. Each seal
 * draws a fresh ephemeral scalar, runs ECDH with the channel key, and hashes the shared x
 * coordinate into an AES-128 session cipher. The ephemeral public key is prepended so that
 * OpenFromChannel can repeat the ECDH with the helper's private scalar. Because every seal uses a
 * new ephemeral key and nonce, the same plaintext sealed twice gives different bytes.
 */
#include "proto/channel.hpp"

#include <algorithm>
#include <cstring>

#include "crypto/hash.hpp"
#include "crypto/p256.hpp"
#include "proto/cipher.hpp"
#include "proto/session.hpp"
#include "util/base64url.hpp"
#include "util/text.hpp"

namespace zintra::proto {
namespace {

constexpr std::string_view kLabel = "zintra-channel-v1";

// Key of the session cipher derived from the ECDH x coordinate.
Result<std::shared_ptr<const Cipher>> channelCipher(const crypto::Point& shared) {
    const auto encoded = crypto::encodePoint(shared);
    // The uncompressed encoding is 0x04, then X (32 bytes), then Y (32 bytes); any other size
    // means the point at infinity.
    if (encoded.size() != 65) return makeError("ecdh: shared point at infinity");
    // z is the 32-byte x coordinate, taken from just after the 0x04 prefix byte.
    const std::span<const std::uint8_t> z(encoded.data() + 1, 32);
    const auto label = std::span(reinterpret_cast<const std::uint8_t*>(kLabel.data()), kLabel.size());
    // The label is hashed before z.
    auto digest = crypto::sha256({label, z});
    // The first 16 of the 32 digest bytes select AES-128.
    auto cipher = NewCipher(std::span(digest.data(), 16));
    // The cipher keeps its own copy of the key, so the digest can be wiped here.
    std::fill(digest.begin(), digest.end(), 0);
    return cipher;
}

}  // namespace

Result<Channel> ParseChannel(std::string_view text) {
    text = util::trimSpace(text);
    const auto dot = text.find('.');
    // Exactly one dot is allowed; "a.b.c" is rejected.
    if (dot == std::string_view::npos || text.find('.', dot + 1) != std::string_view::npos) {
        return makeError("invalid channel");
    }
    const auto id = text.substr(0, dot);
    if (!ValidRoom(id)) return makeError("invalid channel");
    const auto keyBytes = util::base64UrlDecode(text.substr(dot + 1));
    if (!keyBytes) return makeError("invalid channel key");
    // The key must decode as an uncompressed P-256 point, which is the 65 bytes copied below.
    if (!crypto::decodePoint(*keyBytes, crypto::PointForms::UncompressedOnly)) {
        return makeError("invalid channel key");
    }
    Channel channel{std::string(id), {}};
    std::copy(keyBytes->begin(), keyBytes->end(), channel.key.bytes.begin());
    return channel;
}

Result<std::vector<std::uint8_t>> SealToChannel(const ChannelKey& key, std::span<const std::uint8_t> plaintext) {
    const auto peer = crypto::decodePoint(key.bytes, crypto::PointForms::UncompressedOnly);
    if (!peer) return makeError("invalid channel key");
    auto ephemeral = crypto::randomNonZeroScalar();
    const auto ephemeralPublic = crypto::encodePoint(crypto::mulGenerator(ephemeral));
    auto cipher = channelCipher(crypto::mul(*peer, ephemeral));
    // The ephemeral scalar is wiped before the error check, so it is cleared on both paths.
    std::fill(ephemeral.begin(), ephemeral.end(), 0);
    if (!cipher) return cipher.error();

    // Size is 65 + plaintext + 28; for example, 100 bytes of plaintext give 193 bytes.
    std::vector<std::uint8_t> out(ephemeralPublic.size() + plaintext.size() + kSealOverhead);
    std::copy(ephemeralPublic.begin(), ephemeralPublic.end(), out.begin());
    (*cipher)->SealInto(plaintext, std::span(out).subspan(ephemeralPublic.size()));
    return out;
}

ChannelKeyPair GenerateChannelKeyPair() {
    ChannelKeyPair keys;
    keys.privateScalar = crypto::randomNonZeroScalar();
    const auto pub = crypto::encodePoint(crypto::mulGenerator(keys.privateScalar));
    std::copy(pub.begin(), pub.end(), keys.publicKey.bytes.begin());
    return keys;
}

Result<std::vector<std::uint8_t>> OpenFromChannel(const ChannelKeyPair& keys, std::span<const std::uint8_t> sealed) {
    // The minimum is 93 bytes: the ephemeral key plus an empty sealed message.
    if (sealed.size() < kChannelSealOverhead) return makeError("message too short");
    const auto ephemeral = crypto::decodePoint(sealed.first(65), crypto::PointForms::UncompressedOnly);
    if (!ephemeral) return makeError("invalid ephemeral key");
    auto cipher = channelCipher(crypto::mul(*ephemeral, keys.privateScalar));
    if (!cipher) return cipher.error();
    // A wrong private key yields a different cipher key, so Open fails authentication rather than
    // returning garbage.
    return (*cipher)->Open(sealed.subspan(65));
}

}  // namespace zintra::proto
