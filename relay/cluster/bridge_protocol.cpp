/*
 * Builds and checks the header that authenticates a bridge. signBridgeRequest stamps the sender's
 * wall time, draws a 16-byte nonce, and MACs the stamp, nonce, target and source with the cluster
 * secret. BridgeGate::admit splits the header and checks its form, its age and its MAC, then
 * records the nonce under its mutex so that a repeat is refused. Nonces are kept in arrival order
 * with their stamps and dropped once the stamps fall out of the skew window.
 */
#include "relay/cluster/bridge_protocol.hpp"

#include "crypto/hash.hpp"
#include "crypto/random.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <span>
#include <vector>

namespace zintra::relay {

namespace {

constexpr std::size_t kNonceBytes = 16;

std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        // High nibble first: byte 0xa3 becomes "a3".
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string mac(std::string_view secret, std::string_view stamp, std::string_view nonce, std::string_view target,
                std::string_view source) {
    // A fixed prefix and a newline after every part, so that each field keeps its place in the
    // signed text.
    std::string signed_ = "zintra-bridge\n";
    for (auto part : {stamp, nonce, target, source}) {
        signed_.append(part);
        signed_.push_back('\n');
    }
    return hex(crypto::hmacSha256(bytesOf(secret), bytesOf(signed_)));
}

}  // namespace

std::string randomHex(std::size_t bytes) {
    std::vector<std::uint8_t> drawn(bytes);
    crypto::secureRandom(drawn);
    return hex(drawn);
}

std::string bridgeQuery(const JoinRequest& request) {
    if (request.role == Role::host) {
        // For example "role=host&room=R&short=C", with no short part when the host has no short
        // code.
        return "role=host&room=" + request.room + (request.shortCode.empty() ? "" : "&short=" + request.shortCode);
    }
    if (request.mode == JoinMode::code) return "role=viewer&code=" + request.shortCode;
    return "role=viewer&room=" + request.room;
}

std::string signBridgeRequest(std::string_view secret, std::string_view target, std::string_view source,
                              long long wallMs) {
    const std::string stamp = std::to_string(wallMs);
    const std::string nonce = randomHex(kNonceBytes);
    return stamp + "." + nonce + "." + mac(secret, stamp, nonce, target, source);
}

bool BridgeGate::admit(std::string_view secret, std::string_view header, std::string_view target,
                       std::string_view source, long long wallMs) {
    if (secret.empty()) return false;
    const auto firstDot = header.find('.');
    // Starts after the first dot. When there is no first dot, find from npos finds nothing and the
    // header is refused.
    const auto secondDot = header.find('.', firstDot == std::string_view::npos ? firstDot : firstDot + 1);
    if (firstDot == std::string_view::npos || secondDot == std::string_view::npos) return false;
    const auto stamp = header.substr(0, firstDot);
    const auto nonce = header.substr(firstDot + 1, secondDot - firstDot - 1);
    const auto given = header.substr(secondDot + 1);
    long long at = 0;
    const auto [end, ec] = std::from_chars(stamp.data(), stamp.data() + stamp.size(), at);
    // The whole stamp must parse: "12a" is refused. The nonce must be 32 hex characters.
    if (ec != std::errc() || end != stamp.data() + stamp.size() || nonce.size() != 2 * kNonceBytes) return false;
    const long long skew = std::chrono::duration_cast<std::chrono::milliseconds>(kBridgeClockSkew).count();
    // With wallMs 1000000 and a 30 s skew, stamps from 970000 to 1030000 pass.
    if (at < wallMs - skew || at > wallMs + skew) return false;
    const std::string expected = mac(secret, stamp, nonce, target, source);
    // The comparison takes the same time wherever the bytes differ.
    if (!crypto::constantTimeEqual(bytesOf(expected), bytesOf(given))) return false;

    std::lock_guard lock(mu_);
    // Forgetting first means the cap counts only nonces that are still inside the window.
    forgetOlderThan(wallMs - skew);
    // Refuses a stamp whose nonce may already be forgotten, so that setting the clock back cannot
    // reopen a replay.
    if (at < forgottenBefore_) return false;
    // When full, new requests are refused rather than forgetting a nonce that is still live.
    if (seen_.size() >= maxRemembered_) return false;
    if (!seen_.emplace(nonce).second) return false;  // a replay
    byTime_.emplace_back(at, std::string(nonce));
    return true;
}

// Nonces stamped before the window cannot come back: their requests would be refused for age.
void BridgeGate::forgetOlderThan(long long wallMs) {
    // forgottenBefore_ only moves forward, even when wallMs goes back.
    forgottenBefore_ = std::max(forgottenBefore_, wallMs);
    while (!byTime_.empty() && byTime_.front().first < wallMs) {
        seen_.erase(byTime_.front().second);
        byTime_.pop_front();
    }
}

}  // namespace zintra::relay
