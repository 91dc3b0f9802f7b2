#pragma once
// Server: one relay instance. Owns the io threads, the rules thread, the
// listener, the hub and the limits; start() binds and runs, stop() (or
// destruction) ends every connection and joins the threads. The io threads
// serve connections and forward; every hub operation that may wait on the
// shared state runs on the rules thread (see RulesWorker).

#include "relay/address_limits.hpp"
#include "relay/cluster/bridge_link.hpp"
#include "relay/cluster/bridge_protocol.hpp"
#include "relay/clock.hpp"
#include "relay/config.hpp"
#include "relay/health.hpp"
#include "relay/hub.hpp"
#include "relay/live_clients.hpp"
#include "relay/pages.hpp"
#include "relay/rate_limiter.hpp"
#include "relay/refusal_summary.hpp"
#include "relay/relay_context.hpp"
#include "relay/rules_worker.hpp"
#include "util/result.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace zintra::relay {

class Listener;
class MetricsEndpoint;

class Server {
public:
    // shared: the state shared with other instances (null: made from config,
    // in memory or on --redis).
    explicit Server(RelayConfig config, Clock clock = steadyClock(), std::unique_ptr<SharedState> shared = nullptr);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    Result<void> start();
    void stop();
    // Stops accepting, reports unhealthy and closes every client with 1012,
    // waiting at most limit for them to go; then stop(). From any thread but
    // a worker's.
    void drain(std::chrono::milliseconds limit);
    // Reads --tls-cert and --tls-key again for connections accepted from now
    // on; those open keep theirs. On failure the certificate in force stays.
    Result<void> reloadTls();

    std::uint16_t port() const { return port_; }
    std::uint16_t clusterPort() const { return clusterPort_; }  // 0: no cluster listener
    bool tls() const { return !config_.tlsCert.empty(); }
    Hub& hub() { return hub_; }
    std::size_t openConnections() const { return connections_.total(); }
    std::size_t fileBytesInFlight() const { return fileBudget_.used(); }
    std::size_t liveClients() const { return live_.size(); }
    std::uint16_t metricsPort() const;

private:
    Result<std::unique_ptr<boost::asio::ssl::context>> loadTls() const;
    void scheduleSweep();
    MetricsGauges gauges() const;

    const RelayConfig config_;
    const Clock clock_;
    Pages pages_;
    RateLimiter connectionRate_;
    ConnectionCounter connections_;
    ByteBudget fileBudget_;
    Hub hub_;
    // After the hub, which its operations use: stopped and destroyed first.
    RulesWorker rules_;
    std::atomic<bool> sweepQueued_{false};  // a sweep waits on the rules thread
    // Every certificate loaded, the newest in force: connections keep the
    // one they were accepted with.
    std::mutex tlsMu_;
    std::vector<std::unique_ptr<boost::asio::ssl::context>> tls_;
    HealthWatch health_;
    LiveClients live_;
    RefusalSummary refusalSummary_;
    unsigned sweepsSinceSummary_ = 0;
    std::optional<boost::asio::ssl::context> bridgeTls_;  // bridges' client side, with TLS
    BridgeGate bridgeGate_;
    // At most this many connections over their address's limits wait at once
    // to show a bridge request, and this many per address.
    ConnectionCounter bridgeCandidates_{256, 32};
    std::optional<ClusterEntrance> clusterEntrance_;  // with --cluster-listen
    RelayContext context_;
    // Declared last: destroyed first, while everything its handlers use is alive.
    boost::asio::io_context io_;
    boost::asio::steady_timer sweepTimer_;
    std::unique_ptr<BridgeLinks> bridges_;
    std::shared_ptr<Listener> listener_;
    std::shared_ptr<Listener> clusterListener_;  // with --cluster-listen
    std::shared_ptr<MetricsEndpoint> metricsEndpoint_;
    std::vector<std::thread> threads_;
    std::uint16_t port_ = 0;
    std::uint16_t clusterPort_ = 0;
    bool running_ = false;
};

}  // namespace zintra::relay
