/*
 * Runs one SPAKE2 exchange. Start draws x, derives the password scalar w from the context and
 * password, and sends x·G plus w times the role's mask (M for A, N for B). Finish removes w times
 * the peer's mask from the peer's point, multiplies the result by x to get K, and hashes a
 * transcript that always puts A's message first. That hash yields the session key and both
 * confirmation values. The State between the two calls holds x and w and wipes them when
 * destroyed.
 */
#include "spake2/spake2.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "crypto/hash.hpp"
#include "spake2/transcript.hpp"

namespace zintra::spake2 {
namespace {

constexpr std::string_view kPasswordLabel = "zintra-spake2-w";
constexpr std::string_view kHexM = "02886e2f97ace46e55ba9dd7242579f2993b64e16ef3dcab95afd497333d8fa12f";
constexpr std::string_view kHexN = "03d8bbd6c639c62937b04d997f38c3770719c629d7014d49a24b4f98baa1292b49";

std::span<const std::uint8_t> bytesOf(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::vector<std::uint8_t> fromHex(std::string_view hex) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::vector<std::uint8_t> out;
    // Each byte takes two hex characters, so each 66-character constant decodes to 33 bytes.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(nibble(hex[i]) * 16 + nibble(hex[i + 1])));
    }
    return out;
}

crypto::FixedPoint mustPoint(std::string_view hex) {
    auto p = crypto::FixedPoint::fromEncoding(fromHex(hex));
    if (!p) {
        std::fputs("spake2: bad constant\n", stderr);
        std::abort();
    }
    return std::move(*p);
}

// M and N with their precomputed multiples, built once.
struct Constants {
    crypto::FixedPoint m = mustPoint(kHexM);
    crypto::FixedPoint n = mustPoint(kHexN);
};

const Constants& constants() {
    // A function-local static is built once, even when the first calls run concurrently, so M and
    // N are decoded and checked on first use.
    static const Constants c;
    return c;
}

// A masks with M and B with N, and each side unmasks the peer's point with the other constant, so
// each removes exactly what the other added.
const crypto::FixedPoint& ownMask(Role role) { return role == Role::B ? constants().n : constants().m; }
const crypto::FixedPoint& peerMask(Role role) { return role == Role::B ? constants().m : constants().n; }

template <std::size_t N>
void wipe(std::array<std::uint8_t, N>& a) {
    OPENSSL_cleanse(a.data(), a.size());
}

}  // namespace

State::State(Role role, std::string context, const crypto::Scalar& x, const crypto::Scalar& w,
             std::vector<std::uint8_t> msg)
    : role_(role), context_(std::move(context)), x_(x), w_(w), msg_(std::move(msg)) {}

State::~State() {
    wipe(x_);
    wipe(w_);
}

void checkConstants() { (void)constants(); }

crypto::Scalar passwordScalar(std::string_view context, std::string_view password) {
    std::vector<std::uint8_t> input;
    // Each field is prefixed by its 8-byte length, so moving bytes between context and password
    // changes the hash input.
    appendLe64(input, kPasswordLabel.size());
    input.insert(input.end(), kPasswordLabel.begin(), kPasswordLabel.end());
    appendLe64(input, context.size());
    input.insert(input.end(), context.begin(), context.end());
    appendLe64(input, password.size());
    input.insert(input.end(), password.begin(), password.end());
    auto digest = crypto::sha256({input});
    OPENSSL_cleanse(input.data(), input.size());
    auto w = crypto::reduceModOrder(digest);
    wipe(digest);
    return w;
}

Result<State> Start(Role role, std::string_view context, std::string_view password) {
    auto x = crypto::randomNonZeroScalar();
    auto w = passwordScalar(context, password);
    const auto X = crypto::add(crypto::mulGenerator(x), ownMask(role).mul(w));
    State state(role, std::string(context), x, w, crypto::encodePoint(X));
    wipe(x);
    wipe(w);
    return state;
}

Result<Keys> Finish(State state, std::span<const std::uint8_t> peerMessage) {
    // Uncompressed, compressed and infinity encodings are all accepted here; an identity result is
    // refused only after the multiplication below.
    const auto peer = crypto::decodePoint(peerMessage, crypto::PointForms::UncompressedCompressedInfinity);
    if (!peer) return makeError("spake2: invalid peer message");

    // Adding (-w) times the mask is the same as subtracting w times it, which recovers the peer's
    // x·G when both sides used the same password.
    auto t = crypto::negateScalar(state.w());
    const auto unmasked = crypto::add(*peer, peerMask(state.role()).mul(t));
    wipe(t);
    const auto k = crypto::encodePoint(crypto::mul(unmasked, state.x()));
    // A one-byte encoding is the point at infinity, and K would then carry no secret.
    if (k.size() == 1) return makeError("spake2: identity point");

    const bool isB = state.role() == Role::B;
    const std::span<const std::uint8_t> own = state.Message();
    // The messages are ordered by role, not by which side is local, so both sides build the same
    // transcript bytes.
    auto tt = buildTranscript(state.context(), isB ? peerMessage : own, isB ? own : peerMessage, k, state.w());

    auto h = crypto::sha256({tt});
    auto kA = crypto::sha256({h, bytesOf("confirmA")});
    auto kB = crypto::sha256({h, bytesOf("confirmB")});
    auto cA = crypto::hmacSha256(kA, tt);
    auto cB = crypto::hmacSha256(kB, tt);
    auto sessionKey = crypto::sha256({h, bytesOf("key")});

    Keys keys;
    // Only the first 16 of the 32 hash bytes become the session key.
    std::copy_n(sessionKey.begin(), keys.key.size(), keys.key.begin());
    const bool isA = state.role() == Role::A;
    // A sends cA and expects cB, and B does the reverse, so a wrong password shows up only as a
    // mismatched confirmation.
    keys.ownConfirmation = isA ? cA : cB;
    keys.expectedPeerConfirmation = isA ? cB : cA;

    OPENSSL_cleanse(tt.data(), tt.size());
    for (auto* d : {&h, &kA, &kB, &cA, &cB, &sessionKey}) wipe(*d);
    return keys;
}

}  // namespace zintra::spake2
