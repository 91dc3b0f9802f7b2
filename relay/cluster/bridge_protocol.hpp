#pragma once
// What two instances say to each other over a bridge, and how the instance
// receiving one knows it comes from a member of its cluster.
//
// A bridge is a WebSocket upgrade at kBridgePath whose query is the client's
// own (role, room, code), with two headers: the client's address key, and
//   "<unix ms>.<nonce>.<HMAC-SHA-256 over both, the target and the source>"
// keyed with the secret the cluster keeps in Redis. A request is taken only
// within kBridgeClockSkew of the receiver's clock and with a nonce it has not
// seen; anything else is answered like a path that does not exist.

#include "relay/join_request.hpp"

#include <chrono>
#include <cstddef>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace zintra::relay {

inline constexpr std::string_view kBridgePath = "/zintra/bridge";
inline constexpr char kBridgeAuthHeader[] = "X-Zintra-Bridge";
inline constexpr char kBridgeSourceHeader[] = "X-Zintra-Source";
// Probes across a bridge: the host's instance asks, the client's answers
// once its client answered.
inline constexpr std::string_view kBridgePing = "ping ";
inline constexpr std::string_view kBridgePong = "pong ";

inline constexpr std::chrono::seconds kBridgeClockSkew{30};

// bytes drawn from the secure random source, as lower-case hex.
std::string randomHex(std::size_t bytes);

// The query that makes the far instance take the bridge as this client.
std::string bridgeQuery(const JoinRequest& request);

// The authentication header for a bridge to target (path and query) for a
// client counted under source; wallMs is the sender's Unix time.
std::string signBridgeRequest(std::string_view secret, std::string_view target, std::string_view source,
                              long long wallMs);

// Checks bridge requests and remembers their nonces for as long as their
// time stamps are acceptable, so none is taken twice. Thread-safe.
class BridgeGate {
public:
    explicit BridgeGate(std::size_t maxRemembered = 100000) : maxRemembered_(maxRemembered) {}
    bool admit(std::string_view secret, std::string_view header, std::string_view target, std::string_view source,
               long long wallMs);

private:
    void forgetOlderThan(long long wallMs);

    const std::size_t maxRemembered_;
    std::mutex mu_;
    // Nonces stamped before this may have been forgotten: such requests are
    // refused even when the clock has been set back since.
    long long forgottenBefore_ = std::numeric_limits<long long>::min();
    std::unordered_set<std::string> seen_;
    std::deque<std::pair<long long, std::string>> byTime_;  // (time stamp, nonce), in arrival order
};

}  // namespace zintra::relay
