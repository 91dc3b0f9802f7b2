#pragma once
// BridgeLinks: the hub's dialer. For each client whose room lives on another
// instance it makes one BridgeLink (bridge_link.cpp), the client side of a
// bridge owned by the instance the client reached: it dials the room's
// instance (over TLS when this instance serves TLS), joins there as the
// client, and then forwards: the client's binary messages out; every message
// back to the client as it came, and the far end's close status as the
// client's own. A dial that fails is tried again a few times before the hub
// hears of it; a far end that goes away without closing (its instance died)
// is reported to the hub, which tells a viewer its host is gone; a host is
// dropped, as its own connection would have been, and reconnects.

#include "relay/cluster/bridge.hpp"
#include "relay/hub.hpp"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace boost::asio::ssl {
class context;
}

namespace zintra::relay {

struct BridgeSettings {
    std::size_t maxMessage = 1u << 20;     // largest message taken from the far end
    std::size_t maxQueueBytes = 4u << 20;  // queued towards the far end before the bridge is dropped
    std::chrono::seconds dialTimeout{5};   // TCP, TLS and WebSocket handshakes
    std::chrono::seconds idleTimeout{10};  // silence (pinged at half) before the far end counts as gone
    // Dials before the hub hears that the room's instance could not be
    // reached, this far apart: together longer than an instance's liveness
    // key lasts, so that by the last one a dead instance is known as dead.
    unsigned dialAttempts = 4;
    std::chrono::milliseconds redialDelay{1000};
};

class BridgeLinks final : public BridgeDialer {
public:
    // tls: the client context bridges dial with (see bridge_tls.hpp); null:
    // plain WebSocket, as the instances' listeners then speak.
    BridgeLinks(boost::asio::io_context& io, Hub& hub, BridgeSettings settings,
                boost::asio::ssl::context* tls = nullptr)
        : io_(io), hub_(hub), settings_(settings), tls_(tls) {}
    // Null when this instance has no cluster secret yet (Redis not reached since it started).
    std::shared_ptr<Bridge> open(const std::shared_ptr<Peer>& client, const JoinRequest& request,
                                 const std::string& source, const BridgeTarget& target, bool announced) override;

private:
    boost::asio::io_context& io_;
    Hub& hub_;
    const BridgeSettings settings_;
    boost::asio::ssl::context* tls_;
};

}  // namespace zintra::relay
