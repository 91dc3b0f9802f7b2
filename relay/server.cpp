/*
 * Builds and runs one relay instance. The constructor wires the limits, hub and context together
 * and sends every hub operation to rules_. start() loads TLS and opens the public and optional
 * cluster listeners, joins the cluster over bridges when Redis is set, starts metrics, health and
 * the one-second sweep, and then runs io_ on the worker threads. drain() keeps closing live
 * clients until they are gone or time runs out, then calls stop(). stop() joins the io threads,
 * then stops the rules worker and clears the hub while io_ still exists.
 */
#include "relay/server.hpp"

#include "relay/listener.hpp"
#include "relay/cluster/bridge_tls.hpp"
#include "relay/cluster/redis_state.hpp"
#include "relay/log.hpp"
#include "relay/metrics_endpoint.hpp"
#include "relay/shielded.hpp"

#include <boost/asio/ip/address.hpp>

#include <openssl/ssl.h>

namespace zintra::relay {

namespace asio = boost::asio;

namespace {
// Refusals are summed up in the log this often (in sweeps, one a second).
constexpr unsigned kSummaryEvery = 60;

std::unique_ptr<SharedState> sharedStateFor(const RelayConfig& config, const Clock& clock) {
    const CountedLimits counted{config.codeLookupsPerMinute, config.hub.codeJoinsPerRoomPerMinute,
                                config.maxTrackedAddresses};
    if (!config.redis) return std::make_unique<MemoryState>(config.hub.help, counted);
    RedisStateOptions options;
    options.endpoint = *config.redis;
    options.caFile = config.redisCa;
    options.codeLinger = config.hub.roomLinger;
    options.help = config.hub.help;
    options.counted = counted;
    // Help requests age by wall time, moved along with the server's clock so
    // that tests which move that clock age them too.
    WallClock wall = [clock, start = clock(), wallStart = std::chrono::system_clock::now()] {
        return wallStart + std::chrono::duration_cast<std::chrono::system_clock::duration>(clock() - start);
    };
    return std::make_unique<RedisState>(std::move(options), clock, std::move(wall));
}
}  // namespace

// A shared state passed in by the caller is used instead of one made from config. The bridge gate,
// candidates and cluster entrance reach the context only with --redis: the candidates only when
// there is no cluster listener, and the entrance only when there is one.
Server::Server(RelayConfig config, Clock clock, std::unique_ptr<SharedState> shared)
    : config_(std::move(config)),
      clock_(std::move(clock)),
      pages_(config_.pagesDir, config_.downloadExe),
      connectionRate_(config_.connectionsPerMinute, config_.maxTrackedAddresses),
      connections_(config_.maxConnections, config_.maxConnectionsPerAddress),
      fileBudget_(config_.fileBytesInFlight),
      hub_(config_.hub, clock_, shared ? std::move(shared) : sharedStateFor(config_, clock_)),
      health_(config_.redis, config_.redisCa),
      clusterEntrance_(config_.redis && config_.clusterListen ? std::make_optional<ClusterEntrance>(config_.maxConnections)
                                                              : std::nullopt),
      context_{config_,     clock_,  hub_, pages_, connectionRate_, connections_,
               fileBudget_, nullptr, config_.redis ? &bridgeGate_ : nullptr,
               config_.redis && !clusterEntrance_ ? &bridgeCandidates_ : nullptr,
               clusterEntrance_ ? &*clusterEntrance_ : nullptr,
               &health_, live_, rules_},
      sweepTimer_(io_) {
    // Each operation the hub hands over is queued on rules_, so it runs on the rules thread, one
    // at a time, never on an io thread.
    hub_.runOperationsOn([this](std::function<void()> operation) { rules_.post(std::move(operation)); });
}

Server::~Server() { stop(); }

// Builds a fresh server context on each call, with TLS 1.2 at least, and fails on an unreadable
// certificate chain or key, or on a key that does not match the certificate.
Result<std::unique_ptr<asio::ssl::context>> Server::loadTls() const {
    auto tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    boost::system::error_code ec;
    tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                     asio::ssl::context::no_sslv3 | asio::ssl::context::single_dh_use);
    SSL_CTX_set_min_proto_version(tls->native_handle(), TLS1_2_VERSION);
    // Idle connections give their TLS buffers back.
    SSL_CTX_set_mode(tls->native_handle(), SSL_MODE_RELEASE_BUFFERS);
    tls->use_certificate_chain_file(config_.tlsCert, ec);
    if (ec) return Error{"tls certificate " + config_.tlsCert + ": " + ec.message()};
    tls->use_private_key_file(config_.tlsKey, asio::ssl::context::pem, ec);
    if (ec) return Error{"tls key " + config_.tlsKey + ": " + ec.message()};
    if (SSL_CTX_check_private_key(tls->native_handle()) != 1) return Error{"tls key does not match the certificate"};
    return tls;
}

// Earlier contexts stay in tls_ rather than being replaced, so sessions accepted with them keep a
// live context. The release store publishes the fully built context to threads reading
// context_.tls.
Result<void> Server::reloadTls() {
    if (config_.tlsCert.empty()) return Error{"no certificate to reload (no --tls-cert)"};
    auto loaded = loadTls();
    if (!loaded) return loaded.error();
    std::lock_guard lock(tlsMu_);
    tls_.push_back(std::move(loaded).value());
    context_.tls.store(tls_.back().get(), std::memory_order_release);
    return {};
}

// Listeners are opened and their ports known before the cluster is joined, because the advertised
// address uses that port. The io threads start only after every listener and the sweep have their
// first work queued.
Result<void> Server::start() {
    if (running_) return Error{"already running"};
    if (!config_.tlsCert.empty()) {
        if (auto tls = reloadTls(); !tls) return tls;
    }
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(config_.address, ec);
    if (ec) return Error{"bad listen address: " + config_.address};

    listener_ = std::make_shared<Listener>(io_, context_);
    if (auto opened = listener_->open({address, config_.port}); !opened) return opened;
    port_ = listener_->port();
    if (clusterEntrance_) {
        const auto clusterAddress = asio::ip::make_address(config_.clusterListen->host, ec);
        if (ec) return Error{"bad cluster listen address: " + config_.clusterListen->host};
        clusterListener_ = std::make_shared<Listener>(io_, context_, Listener::Entrance::cluster);
        if (auto opened = clusterListener_->open({clusterAddress, config_.clusterListen->port}); !opened) return opened;
        clusterPort_ = clusterListener_->port();
    }
    if (config_.redis) {
        // Announced before the first client, so bridges can come at once.
        BridgeSettings settings;
        settings.maxMessage = config_.maxMessage;
        settings.maxQueueBytes = config_.maxQueueBytes;
        // Bridges speak what the listeners speak.
        if (!config_.tlsCert.empty()) {
            bridgeTls_.emplace(asio::ssl::context::tls_client);
            const auto& ca = config_.clusterCa.empty() ? config_.tlsCert : config_.clusterCa;
            if (auto ready = configureBridgeTls(*bridgeTls_, ca); !ready) return ready;
        }
        bridges_ = std::make_unique<BridgeLinks>(io_, hub_, settings, bridgeTls_ ? &*bridgeTls_ : nullptr);
        // Other instances reach this one at the cluster listener's port when there is one,
        // otherwise at the public port.
        hub_.joinCluster(bridges_.get(), advertisedAddress(config_, clusterListener_ ? clusterPort_ : port_));
    }
    if (!config_.metricsListen.empty()) {
        metricsEndpoint_ = std::make_shared<MetricsEndpoint>(io_, [this] { return gauges(); });
        if (auto opened = metricsEndpoint_->open(config_.metricsListen); !opened) return opened;
        metricsEndpoint_->run();
    }
    health_.start();
    listener_->run();
    if (clusterListener_) clusterListener_->run();
    scheduleSweep();

    // A threads setting of 0 means one per hardware thread, and at least one when
    // hardware_concurrency() reports 0.
    unsigned threads = config_.threads != 0 ? config_.threads : std::max(1u, std::thread::hardware_concurrency());
    running_ = true;
    for (unsigned i = 0; i < threads; ++i) {
        threads_.emplace_back([this] {
            // Handlers keep their exceptions to themselves; should one slip
            // through anyway, the thread goes on serving.
            while (true) {
                bool done = false;
                // io_.run() returns normally once io_ is stopped. If it throws instead, done stays
                // false and the loop calls run() again.
                shielded([&] { io_.run(); done = true; }, [] {});
                if (done) return;
            }
        });
    }
    return {};
}

void Server::scheduleSweep() {
    sweepTimer_.expires_after(std::chrono::seconds(1));
    sweepTimer_.async_wait([this](boost::system::error_code ec) {
        if (ec) return;
        // One at a time: while the shared state does not answer, sweeps do not pile up.
        if (!sweepQueued_.exchange(true)) {
            rules_.post([this] {
                sweepQueued_ = false;
                hub_.sweep();
            });
        }
        if (++sweepsSinceSummary_ >= kSummaryEvery) {
            sweepsSinceSummary_ = 0;
            if (auto refused = refusalSummary_.since(metrics())) {
                logLine(LogLevel::info, "refused in the last %u s: %s", kSummaryEvery, refused->c_str());
            }
        }
        scheduleSweep();
    });
}

MetricsGauges Server::gauges() const {
    const auto stats = hub_.stats();
    // Bridges through the cluster listener are counted apart from the public listener's connections.
    const std::size_t bridgesIn = clusterEntrance_ ? clusterEntrance_->bridges.total() : 0;
    return {connections_.total() + bridgesIn, stats.rooms, stats.codes, stats.helpers, stats.storedRequests,
            health_.healthy(), health_.draining()};
}

std::uint16_t Server::metricsPort() const { return metricsEndpoint_ ? metricsEndpoint_->port() : 0; }

// stop() joins the io threads, so a worker calling this would wait on itself.
void Server::drain(std::chrono::milliseconds limit) {
    if (!running_) return;
    health_.setDraining();
    listener_->stop();
    if (clusterListener_) clusterListener_->stop();
    const auto clients = live_.size();
    logLine(LogLevel::info, "draining: closing %zu clients with 1012, at most %lld ms", clients,
            static_cast<long long>(limit.count()));
    const auto end = std::chrono::steady_clock::now() + limit;
    // Again and again: a page connection kept alive may still upgrade meanwhile.
    while (true) {
        live_.closeAll(1012, "service restart");
        // Ends when every client is gone or the limit has passed. With a 5000 ms limit and clients
        // that linger, about a hundred 50 ms rounds run.
        if (live_.size() == 0 || std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (live_.size() != 0) logLine(LogLevel::warn, "drain time up: %zu clients still there are cut off", live_.size());
    stop();
}

// The io threads are joined first so no handler runs any more. Then rules_ stops, waiting for its
// current operation, before hub_.clear(), so no queued operation runs on a hub being cleared.
void Server::stop() {
    if (!running_) return;
    running_ = false;
    health_.stop();
    if (metricsEndpoint_) metricsEndpoint_->stop();
    listener_->stop();
    if (clusterListener_) clusterListener_->stop();
    io_.stop();
    for (auto& t : threads_) t.join();
    threads_.clear();
    // What is still queued holds connections: dropped while their io_context exists.
    rules_.stop();
    // Let go of the connections the hub holds while the io_context, which
    // their sockets belong to, still exists.
    hub_.clear();
    listener_.reset();
    clusterListener_.reset();
    metricsEndpoint_.reset();
}

}  // namespace zintra::relay
