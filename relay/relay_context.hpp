#pragma once
// What every connection of one server shares: its settings, clock, hub,
// rules thread, limits and pages. Owned by the Server, which outlives its
// connections.

#include "relay/address_limits.hpp"
#include "relay/cluster/bridge_protocol.hpp"
#include "relay/cluster/cluster_entrance.hpp"
#include "relay/byte_budget.hpp"
#include "relay/clock.hpp"
#include "relay/config.hpp"
#include "relay/hub.hpp"
#include "relay/live_clients.hpp"
#include "relay/pages.hpp"
#include "relay/rate_limiter.hpp"
#include "relay/rules_worker.hpp"

#include <atomic>

namespace boost::asio::ssl {
class context;
}

namespace zintra::relay {

class HealthWatch;

struct RelayContext {
    const RelayConfig& config;
    Clock clock;
    Hub& hub;
    const Pages& pages;
    RateLimiter& connectionRate;
    ConnectionCounter& connections;
    ByteBudget& fileBudget;  // file pieces in flight
    // Null: plain http and ws. Swapped for a new one when the certificate is
    // reloaded; every one stays alive as long as the server.
    std::atomic<boost::asio::ssl::context*> tls;
    BridgeGate* bridgeGate;          // null: one instance alone, no bridges taken
    // Connections over their address's limits that may still prove to be
    // bridges from another instance (which gathers many clients behind one
    // address); anything else among them is closed unanswered. Null with
    // bridgeGate, and with a cluster listener.
    ConnectionCounter* bridgeCandidates;
    // The cluster listener's own places (--cluster-listen); null: none, and
    // bridges come through the public listener.
    ClusterEntrance* cluster;
    HealthWatch* health;  // answers /zintra/healthz
    LiveClients& live;    // closed when the instance drains
    // Where joins, leaves and help requests go: they may wait on the shared
    // state, which no io thread does.
    RulesWorker& rules;
};

}  // namespace zintra::relay
