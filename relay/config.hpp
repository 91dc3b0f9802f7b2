#pragma once
// The relay's settings, each with its command-line flag.

#include "relay/hub.hpp"
#include "relay/cluster/redis_url.hpp"
#include "relay/log.hpp"
#include "relay/trusted_proxies.hpp"
#include "util/result.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zintra::relay {

// An address to listen on; port 0: any free port.
struct ListenAddress {
    std::string host;
    std::uint16_t port = 0;
};

struct RelayConfig {
    std::string address = "127.0.0.1";
    std::uint16_t port = 8080;  // 0: any free port
    std::string pagesDir;       // empty: built-in placeholder pages
    std::string downloadExe;    // the Windows program under /zintra/download/ (empty: none)
    // scheme://host[:port] the downloaded program is stamped with (empty: the
    // scheme and Host of each download request).
    std::string publicUrl;
    std::size_t fileBytesInFlight = 32u << 20;  // file pieces held by all downloads together
    std::string tlsCert;        // PEM chain; with tlsKey, the relay speaks TLS only
    std::string tlsKey;
    unsigned threads = 0;  // 0: one per core
    // Shared with the other instances that use the same Redis; none: all in this process.
    std::optional<RedisEndpoint> redis;
    // CA certificates for a rediss:// Redis (empty: the system's store).
    std::string redisCa;
    // HOST:PORT the other instances reach this one at for bridging (empty:
    // the cluster listener's address, else the listen address).
    std::string advertise;
    // With redis: a listener that takes only other instances' bridges, which
    // then no longer come through the public listener (none: they do).
    std::optional<ListenAddress> clusterListen;
    // With TLS: the certificates (PEM) another instance's certificate must
    // chain to when this one bridges to it (empty: this instance's own --tls-cert).
    std::string clusterCa;

    // Per connection.
    std::size_t maxMessage = 1u << 20;
    std::size_t maxHelpRequest = 64u << 10;
    std::size_t maxQueueBytes = 4u << 20;
    unsigned messagesPerSecond = 5000;
    std::chrono::seconds idleTimeout{60};
    std::chrono::seconds handshakeTimeout{15};

    // Per source address (IPv6: per /64) and overall.
    std::size_t maxConnections = 20000;
    std::size_t maxConnectionsPerAddress = 200;
    unsigned connectionsPerMinute = 120;
    unsigned codeLookupsPerMinute = 10;
    std::size_t maxTrackedAddresses = 100000;

    // Balancers whose PROXY header or X-Forwarded-For names the client (none: no one's).
    TrustedProxies trustedProxies;
    // A trusted balancer's PROXY header must arrive within this.
    std::chrono::milliseconds proxyHeaderTimeout{3000};
    // A connection of the cluster listener must have finished its TLS
    // handshake and shown its bridge request within this: as long as a
    // bridge's dialer waits for all its handshakes.
    std::chrono::milliseconds clusterRequestTimeout{5000};

    // Operations.
    std::string metricsListen;  // HOST:PORT serving /metrics (empty: none)
    LogLevel logLevel = LogLevel::info;
    // On SIGTERM, connected clients are closed and the process ends within this.
    std::chrono::seconds drainSeconds{10};

    HubLimits hub;
};

struct CommandLine {
    RelayConfig config;
    bool help = false;
};

Result<CommandLine> parseCommandLine(const std::vector<std::string>& args);
// The address the other instances reach this one at: --advertise, else the
// cluster listener's address or else the listen address, with boundPort, the
// port that listener actually bound (IPv6 in brackets).
std::string advertisedAddress(const RelayConfig& config, std::uint16_t boundPort);
std::string usage();

}  // namespace zintra::relay
