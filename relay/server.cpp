#include "relay/server.hpp"

#include "relay/listener.hpp"
#include "relay/cluster/bridge_tls.hpp"
#include "relay/cluster/redis_state.hpp"
#include "relay/shielded.hpp"

#include <boost/asio/ip/address.hpp>

#include <openssl/ssl.h>

namespace zintra::relay {

namespace asio = boost::asio;

namespace {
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

Server::Server(RelayConfig config, Clock clock)
    : config_(std::move(config)),
      clock_(std::move(clock)),
      pages_(config_.pagesDir, config_.downloadExe),
      connectionRate_(config_.connectionsPerMinute, config_.maxTrackedAddresses),
      connections_(config_.maxConnections, config_.maxConnectionsPerAddress),
      fileBudget_(config_.fileBytesInFlight),
      hub_(config_.hub, clock_, sharedStateFor(config_, clock_)),
      context_{config_,     clock_,  hub_, pages_, connectionRate_, connections_,
               fileBudget_, nullptr, config_.redis ? &bridgeGate_ : nullptr,
               config_.redis ? &bridgeCandidates_ : nullptr},
      sweepTimer_(io_) {}

Server::~Server() { stop(); }

Result<void> Server::setUpTls() {
    if (config_.tlsCert.empty()) return {};
    tls_.emplace(asio::ssl::context::tls_server);
    boost::system::error_code ec;
    tls_->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                      asio::ssl::context::no_sslv3 | asio::ssl::context::single_dh_use);
    SSL_CTX_set_min_proto_version(tls_->native_handle(), TLS1_2_VERSION);
    // Idle connections give their TLS buffers back.
    SSL_CTX_set_mode(tls_->native_handle(), SSL_MODE_RELEASE_BUFFERS);
    tls_->use_certificate_chain_file(config_.tlsCert, ec);
    if (ec) return Error{"tls certificate " + config_.tlsCert + ": " + ec.message()};
    tls_->use_private_key_file(config_.tlsKey, asio::ssl::context::pem, ec);
    if (ec) return Error{"tls key " + config_.tlsKey + ": " + ec.message()};
    context_.tls = &*tls_;
    return {};
}

Result<void> Server::start() {
    if (running_) return Error{"already running"};
    if (auto tls = setUpTls(); !tls) return tls;
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(config_.address, ec);
    if (ec) return Error{"bad listen address: " + config_.address};

    listener_ = std::make_shared<Listener>(io_, context_);
    if (auto opened = listener_->open({address, config_.port}); !opened) return opened;
    port_ = listener_->port();
    if (config_.redis) {
        // Announced before the first client, so bridges can come at once.
        BridgeSettings settings;
        settings.maxMessage = config_.maxMessage;
        settings.maxQueueBytes = config_.maxQueueBytes;
        // Bridges speak what the listeners speak.
        if (tls_) {
            bridgeTls_.emplace(asio::ssl::context::tls_client);
            const auto& ca = config_.clusterCa.empty() ? config_.tlsCert : config_.clusterCa;
            if (auto ready = configureBridgeTls(*bridgeTls_, ca); !ready) return ready;
        }
        bridges_ = std::make_unique<BridgeLinks>(io_, hub_, settings, bridgeTls_ ? &*bridgeTls_ : nullptr);
        hub_.joinCluster(bridges_.get(), advertisedAddress(config_, port_));
    }
    listener_->run();
    scheduleSweep();

    unsigned threads = config_.threads != 0 ? config_.threads : std::max(1u, std::thread::hardware_concurrency());
    running_ = true;
    for (unsigned i = 0; i < threads; ++i) {
        threads_.emplace_back([this] {
            // Handlers keep their exceptions to themselves; should one slip
            // through anyway, the thread goes on serving.
            while (true) {
                bool done = false;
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
        shielded([this] { hub_.sweep(); }, [] {});
        scheduleSweep();
    });
}

void Server::stop() {
    if (!running_) return;
    running_ = false;
    listener_->stop();
    io_.stop();
    for (auto& t : threads_) t.join();
    threads_.clear();
    // Let go of the connections the hub holds while the io_context, which
    // their sockets belong to, still exists.
    hub_.clear();
    listener_.reset();
}

}  // namespace zintra::relay
