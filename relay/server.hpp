#pragma once
// Server: one relay instance. Owns the worker threads, the listener, the hub
// and the limits; start() binds and runs, stop() (or destruction) ends every
// connection and joins the threads.

#include "relay/address_limits.hpp"
#include "relay/cluster/bridge_link.hpp"
#include "relay/cluster/bridge_protocol.hpp"
#include "relay/clock.hpp"
#include "relay/config.hpp"
#include "relay/hub.hpp"
#include "relay/pages.hpp"
#include "relay/rate_limiter.hpp"
#include "relay/relay_context.hpp"
#include "util/result.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace zintra::relay {

class Listener;

class Server {
public:
    explicit Server(RelayConfig config, Clock clock = steadyClock());
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    Result<void> start();
    void stop();

    std::uint16_t port() const { return port_; }
    bool tls() const { return tls_.has_value(); }
    Hub& hub() { return hub_; }
    std::size_t openConnections() const { return connections_.total(); }
    std::size_t fileBytesInFlight() const { return fileBudget_.used(); }

private:
    Result<void> setUpTls();
    void scheduleSweep();

    const RelayConfig config_;
    const Clock clock_;
    Pages pages_;
    RateLimiter connectionRate_;
    ConnectionCounter connections_;
    ByteBudget fileBudget_;
    Hub hub_;
    std::optional<boost::asio::ssl::context> tls_;
    std::optional<boost::asio::ssl::context> bridgeTls_;  // bridges' client side, with TLS
    BridgeGate bridgeGate_;
    // At most this many connections over their address's limits wait at once
    // to show a bridge request, and this many per address.
    ConnectionCounter bridgeCandidates_{256, 32};
    RelayContext context_;
    // Declared last: destroyed first, while everything its handlers use is alive.
    boost::asio::io_context io_;
    boost::asio::steady_timer sweepTimer_;
    std::unique_ptr<BridgeLinks> bridges_;
    std::shared_ptr<Listener> listener_;
    std::vector<std::thread> threads_;
    std::uint16_t port_ = 0;
    bool running_ = false;
};

}  // namespace zintra::relay
