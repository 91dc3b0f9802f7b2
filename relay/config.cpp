/*
 * Builds the relay's command line from one table of Flags, which the parser and the help text both
 * read. Each Flag pairs a name and help text with a getter that renders the current value and a
 * setter that parses a string into RelayConfig. parseCommandLine looks each argument up in that
 * table and applies its setter in command-line order, so a repeated flag keeps its last value.
 * Checks between flags follow once every argument is read. usage renders the table against a
 * default-constructed RelayConfig, so the defaults it shows are RelayConfig's own.
 */
#include "relay/config.hpp"

#include "proto/program_stamp.hpp"

#include <charconv>
#include <functional>
#include <limits>
#include <sstream>

namespace zintra::relay {

namespace {

using Setter = std::function<Result<void>(RelayConfig&, const std::string&)>;

// current feeds usage; set reports a bad value as an Error without touching the rest of the
// config.
struct Flag {
    std::string name;
    std::string meaning;
    std::function<std::string(const RelayConfig&)> current;
    Setter set;
};

// min and max are inclusive. Trailing text fails the ptr != end test ("10s"), a value too large
// for T fails through ec, and for unsigned types a leading '-' fails too.
template <typename T>
Result<T> number(const std::string& text, T min, T max) {
    T value{};
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || value < min || value > max) return Error{"bad number: " + text};
    return value;
}

// A number held somewhere in the config, within [min, max].
template <typename T>
Flag numeric(std::string name, std::string meaning, std::function<T&(RelayConfig&)> field, T min, T max) {
    // field takes a mutable RelayConfig&, so the getter reads through a copy of the const config
    // it is given.
    return {std::move(name), std::move(meaning),
            [field](const RelayConfig& c) {
                RelayConfig copy = c;
                return std::to_string(field(copy));
            },
            [field, min, max](RelayConfig& c, const std::string& v) -> Result<void> {
                auto n = number<T>(v, min, max);
                if (!n) return n.error();
                field(c) = *n;
                return {};
            }};
}

// Turns a pointer to a RelayConfig member into the reference accessor that numeric expects.
template <typename T>
Flag count(std::string name, std::string meaning, T RelayConfig::*member, T min, T max) {
    return numeric<T>(std::move(name), std::move(meaning), [member](RelayConfig& c) -> T& { return c.*member; }, min, max);
}

// Same as count, but the member lives in c.hub.
template <typename T>
Flag hubCount(std::string name, std::string meaning, T HubLimits::*member, T min, T max) {
    return numeric<T>(std::move(name), std::move(meaning), [member](RelayConfig& c) -> T& { return c.hub.*member; }, min,
                      max);
}

// A duration in whole units of Duration (seconds or milliseconds), up to ten days.
template <typename Duration>
Flag duration(std::string name, std::string meaning, std::function<Duration&(RelayConfig&)> field) {
    // Ten days in Duration units: 864000 for seconds, 864000000 for milliseconds. The setter's
    // minimum of 0 keeps negative durations out.
    const long long max = std::chrono::duration_cast<Duration>(std::chrono::hours(240)).count();
    return {std::move(name), std::move(meaning),
            [field](const RelayConfig& c) {
                RelayConfig copy = c;
                return std::to_string(field(copy).count());
            },
            [field, max](RelayConfig& c, const std::string& v) -> Result<void> {
                auto n = number<long long>(v, 0, max);
                if (!n) return n.error();
                field(c) = Duration(*n);
                return {};
            }};
}

// Any string is accepted, including an empty one, which the flags built on text describe as "none"
// or "the default".
Flag text(std::string name, std::string meaning, std::string RelayConfig::*field) {
    return {std::move(name), std::move(meaning), [field](const RelayConfig& c) { return c.*field; },
            [field](RelayConfig& c, const std::string& v) -> Result<void> {
                c.*field = v;
                return {};
            }};
}

// "ADDRESS:PORT" or "[V6]:PORT"; port 0 for any free one.
Result<ListenAddress> listenAddress(const std::string& v) {
    // The last ':' splits off the port, so "[::1]:8080" gives host "::1". A leading colon
    // (":8080") is refused for its empty host, and port 0 is allowed.
    const auto colon = v.rfind(':');
    if (colon == std::string::npos || colon == 0) return Error{"wants ADDRESS:PORT"};
    auto port = number<unsigned>(v.substr(colon + 1), 0, 65535);
    if (!port) return port.error();
    std::string host = v.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return ListenAddress{host, static_cast<std::uint16_t>(*port)};
}

std::string bracketed(const std::string& host) { return host.find(':') != std::string::npos ? "[" + host + "]" : host; }

// Address and port are stored only when both parse.
Result<void> setListen(RelayConfig& c, const std::string& v) {
    auto address = listenAddress(v);
    if (!address) return address.error();
    c.address = address->host;
    c.port = address->port;
    return {};
}

// An empty value clears cluster-listen, so "--cluster-listen=" undoes an earlier one.
Result<void> setClusterListen(RelayConfig& c, const std::string& v) {
    if (v.empty()) {
        c.clusterListen.reset();
        return {};
    }
    auto address = listenAddress(v);
    if (!address) return address.error();
    c.clusterListen = std::move(address).value();
    return {};
}

// The whole endpoint is replaced. An empty value fails parseRedisUrl, so once set, redis cannot be
// cleared from the command line.
Result<void> setRedis(RelayConfig& c, const std::string& v) {
    auto endpoint = parseRedisUrl(v);
    if (!endpoint) return endpoint.error();
    c.redis = std::move(endpoint).value();
    return {};
}

// The port must be 1..65535, unlike --listen, which takes 0. The value is stored exactly as given,
// and the host part is not checked.
Result<void> setAdvertise(RelayConfig& c, const std::string& v) {
    const auto colon = v.rfind(':');
    if (colon == std::string::npos || colon == 0) return Error{"--advertise wants HOST:PORT"};
    if (auto port = number<unsigned>(v.substr(colon + 1), 1, 65535); !port) return port.error();
    c.advertise = v;
    return {};
}

Result<void> setPublicUrl(RelayConfig& c, const std::string& v) {
    std::string origin = v;
    if (origin.ends_with('/')) origin.pop_back();
    if (!origin.empty() && !proto::validOrigin(origin)) return Error{"--public-url wants http(s)://HOST[:PORT]"};
    c.publicUrl = origin;
    return {};
}

Result<void> setTrustedProxies(RelayConfig& c, const std::string& v) {
    auto parsed = TrustedProxies::parse(v);
    if (!parsed) return parsed.error();
    c.trustedProxies = std::move(parsed).value();
    return {};
}

// An empty value means no metrics listener. Otherwise only the port is checked, and the string is
// kept as written.
Result<void> setMetricsListen(RelayConfig& c, const std::string& v) {
    if (!v.empty()) {
        const auto colon = v.rfind(':');
        if (colon == std::string::npos || colon == 0) return Error{"--metrics-listen wants HOST:PORT"};
        if (auto port = number<unsigned>(v.substr(colon + 1), 0, 65535); !port) return port.error();
    }
    c.metricsListen = v;
    return {};
}

Result<void> setLogLevel(RelayConfig& c, const std::string& v) {
    const auto level = parseLogLevel(v);
    if (!level) return Error{"--log-level wants error, warn, info or debug"};
    c.logLevel = *level;
    return {};
}

std::string redisUrl(const RelayConfig& c) {
    if (!c.redis) return "";
    const std::string host = c.redis->host.find(':') != std::string::npos ? "[" + c.redis->host + "]" : c.redis->host;
    return std::string(c.redis->tls ? "rediss://" : "redis://") + std::string(c.redis->password.empty() ? "" : ":***@") + host + ":" +
           std::to_string(c.redis->port) + "/" + std::to_string(c.redis->db);
}

// Rebuilt on every call. The order below is the order usage prints.
std::vector<Flag> flags() {
    constexpr auto kMaxSize = std::numeric_limits<std::size_t>::max();
    constexpr auto kMaxUnsigned = std::numeric_limits<unsigned>::max();
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    // Byte bounds are written as shifts: 64u << 10 is 65536, 64u << 20 is 67108864, 1u << 20 is
    // 1048576.
    return {
        {"listen", "address and port to listen on",
         [](const RelayConfig& c) { return c.address + ":" + std::to_string(c.port); }, setListen},
        text("pages", "directory of the pages served under /zintra/ (empty: placeholders)", &RelayConfig::pagesDir),
        text("download-exe", "the Windows program served as /zintra/download/Zintra_<name>.exe (empty: none)",
             &RelayConfig::downloadExe),
        {"public-url",
         "http(s)://HOST[:PORT] the downloaded program is stamped with, to reach this relay (empty: the request's "
         "scheme and Host)",
         [](const RelayConfig& c) { return c.publicUrl; }, setPublicUrl},
        count("file-bytes-in-flight", "memory all file downloads together may hold; beyond it a download gets 503",
              &RelayConfig::fileBytesInFlight, std::size_t{64u << 10}, kMaxSize),
        text("tls-cert", "TLS certificate chain (PEM); with --tls-key, serve https and wss only", &RelayConfig::tlsCert),
        text("tls-key", "TLS private key (PEM)", &RelayConfig::tlsKey),
        {"redis",
         "redis://[:PASSWORD@]HOST:PORT[/DB] shared with other instances, rediss:// for TLS (unset: all state in this "
         "process)",
         redisUrl, setRedis},
        text("redis-ca",
             "CA certificates (PEM) a rediss:// server's certificate must chain to (empty: the system's store); "
             "the certificate must also name the host",
             &RelayConfig::redisCa),
        text("cluster-ca",
             "with --tls-cert and --redis: certificates (PEM) the other instances' certificates must chain to, "
             "each also naming the host it is advertised at (empty: this instance's own --tls-cert)",
             &RelayConfig::clusterCa),
        {"cluster-listen",
         "with --redis: ADDRESS:PORT of a listener taking only other instances' bridges, proven with the cluster's "
         "secret, with TLS as the relay speaks it; bridges then no longer come through --listen (empty: they do)",
         [](const RelayConfig& c) {
             // Renders empty when unset, which is also the value that unsets it.
             return c.clusterListen ? bracketed(c.clusterListen->host) + ":" + std::to_string(c.clusterListen->port)
                                    : std::string();
         },
         setClusterListen},
        {"advertise",
         "HOST:PORT the other instances of the same Redis reach this one at (empty: the --cluster-listen address, "
         "else the listen address)",
         [](const RelayConfig& c) { return c.advertise; }, setAdvertise},
        {"trusted-proxies",
         "CIDR[,CIDR...] of balancers whose PROXY protocol header (v1/v2) or X-Forwarded-For names the client "
         "(empty: none)",
         [](const RelayConfig& c) { return c.trustedProxies.describe(); }, setTrustedProxies},
        {"metrics-listen", "HOST:PORT serving Prometheus metrics at /metrics (empty: none)",
         [](const RelayConfig& c) { return c.metricsListen; }, setMetricsListen},
        {"log-level", "error, warn, info or debug",
         [](const RelayConfig& c) { return std::string(logLevelName(c.logLevel)); }, setLogLevel},
        duration<seconds>("drain-seconds", "on SIGTERM, seconds to close every client (1012) before the process ends",
                          [](RelayConfig& c) -> seconds& { return c.drainSeconds; }),
        count("threads", "worker threads (0: one per core)", &RelayConfig::threads, 0u, 256u),
        count("max-message", "largest WebSocket message in bytes; a bigger one closes that connection with 1009",
              &RelayConfig::maxMessage, std::size_t{1024}, std::size_t{64u << 20}),
        count("max-help-request", "largest help request in bytes", &RelayConfig::maxHelpRequest, std::size_t{256},
              std::size_t{1u << 20}),
        count("max-queue", "bytes queued towards one slow client before it is dropped", &RelayConfig::maxQueueBytes,
              std::size_t{64u << 10}, kMaxSize),
        count("messages-per-second", "messages one connection may send per second, sustained (0: no limit)",
              &RelayConfig::messagesPerSecond, 0u, kMaxUnsigned),
        duration<seconds>("idle-timeout", "seconds without any sign of life before a connection is dropped (pinged at half)",
                          [](RelayConfig& c) -> seconds& { return c.idleTimeout; }),
        duration<seconds>("handshake-timeout", "seconds for TLS, HTTP request and WebSocket handshakes",
                          [](RelayConfig& c) -> seconds& { return c.handshakeTimeout; }),
        count("max-connections", "open connections in total", &RelayConfig::maxConnections, std::size_t{1}, kMaxSize),
        count("max-connections-per-address", "open connections per source address (IPv6: per /64)",
              &RelayConfig::maxConnectionsPerAddress, std::size_t{1}, kMaxSize),
        count("connections-per-minute", "new connections per source address per minute (0: no limit)",
              &RelayConfig::connectionsPerMinute, 0u, kMaxUnsigned),
        count("code-lookups-per-minute", "viewer joins by short code per source address per minute (0: no limit)",
              &RelayConfig::codeLookupsPerMinute, 0u, kMaxUnsigned),
        count("max-tracked-addresses", "source addresses remembered by each rate limit",
              &RelayConfig::maxTrackedAddresses, std::size_t{16}, kMaxSize),
        hubCount("max-rooms", "rooms in total", &HubLimits::maxRooms, std::size_t{1}, std::size_t{200000}),
        hubCount("code-joins-per-room", "viewer joins into one room per minute, by code or link (0: no limit)",
                 &HubLimits::codeJoinsPerRoomPerMinute, 0u, kMaxUnsigned),
        duration<milliseconds>("host-probe-ms", "milliseconds a bound host has to answer a ping before a new host replaces it",
                               [](RelayConfig& c) -> milliseconds& { return c.hub.hostProbe; }),
        duration<milliseconds>("viewer-probe-ms",
                               "milliseconds a viewer has to answer a ping before a newcomer replaces it",
                               [](RelayConfig& c) -> milliseconds& { return c.hub.viewerProbe; }),
        duration<seconds>("room-linger", "seconds an empty room keeps its short code",
                          [](RelayConfig& c) -> seconds& { return c.hub.roomLinger; }),
        duration<seconds>("viewer-wait", "seconds a viewer may wait for a host",
                          [](RelayConfig& c) -> seconds& { return c.hub.viewerWait; }),
        hubCount("max-helpers-per-channel", "helper pages open on one channel", &HubLimits::maxHelpersPerChannel,
                 std::size_t{1}, std::size_t{10000}),
        duration<seconds>("help-ttl", "seconds a help request is kept for helper pages",
                          [](RelayConfig& c) -> seconds& { return c.hub.help.ttl; }),
        numeric<std::size_t>("help-per-channel", "help requests kept per channel",
                             [](RelayConfig& c) -> std::size_t& { return c.hub.help.maxPerChannel; }, 0, 100000),
        numeric<std::size_t>("help-per-source", "help requests kept from one source address",
                             [](RelayConfig& c) -> std::size_t& { return c.hub.help.maxPerSource; }, 0, 100000),
        numeric<std::size_t>("help-store-bytes", "memory for kept help requests, in bytes",
                             [](RelayConfig& c) -> std::size_t& { return c.hub.help.maxBytes; }, 0, std::size_t{1} << 40),
    };
}

}  // namespace

// Takes "--name=value" and "--name value". Anything not starting with "--" is an error, apart from
// -h.
Result<CommandLine> parseCommandLine(const std::vector<std::string>& args) {
    CommandLine out;
    const auto all = flags();
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        // --help only sets a mark; parsing goes on, so a bad later argument still returns an
        // error.
        if (arg == "--help" || arg == "-h") {
            out.help = true;
            continue;
        }
        if (!arg.starts_with("--")) return Error{"unexpected argument: " + arg};
        arg = arg.substr(2);
        std::string value;
        bool hasValue = false;
        if (const auto eq = arg.find('='); eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            hasValue = true;
        }
        const Flag* flag = nullptr;
        // A linear scan of the table built above.
        for (const auto& f : all) {
            if (f.name == arg) flag = &f;
        }
        if (flag == nullptr) return Error{"unknown flag: --" + arg};
        // Without '=', the next argument is taken as the value whatever it looks like: "--pages
        // --threads" sets pages to "--threads".
        if (!hasValue) {
            if (i + 1 >= args.size()) return Error{"missing value for --" + arg};
            value = args[++i];
        }
        // The setter's message gets the flag's name in front, for example "--threads: bad number:
        // 300".
        if (auto set = flag->set(out.config, value); !set) return Error{"--" + arg + ": " + set.message()};
    }
    // These checks run after every argument is read, so the order of the flags does not matter.
    if (out.config.tlsCert.empty() != out.config.tlsKey.empty()) return Error{"--tls-cert and --tls-key go together"};
    if (!out.config.redisCa.empty() && (!out.config.redis || !out.config.redis->tls)) {
        return Error{"--redis-ca goes with a rediss:// --redis"};
    }
    if (!out.config.clusterCa.empty() && (out.config.tlsCert.empty() || !out.config.redis)) {
        return Error{"--cluster-ca goes with --tls-cert and --redis"};
    }
    if (out.config.clusterListen && !out.config.redis) return Error{"--cluster-listen goes with --redis"};
    return out;
}

// An explicit --advertise is returned verbatim. Otherwise the host comes from cluster-listen if
// set, else from listen, and the port is boundPort, the one actually bound. With listen "::" on
// port 0 bound to 41234, the result is "[::]:41234".
std::string advertisedAddress(const RelayConfig& config, std::uint16_t boundPort) {
    if (!config.advertise.empty()) return config.advertise;
    const std::string& host = config.clusterListen ? config.clusterListen->host : config.address;
    return bracketed(host) + ":" + std::to_string(boundPort);
}

std::string usage() {
    // The "(default: ...)" values come from each flag's current getter run on this default config,
    // so an unset option such as redis prints empty.
    const RelayConfig defaults;
    std::ostringstream out;
    out << "usage: zintra-relay [--flag value | --flag=value]...\n"
           "Relays WebSocket rooms between Zintra hosts and viewers and serves the pages under /zintra/.\n\n";
    for (const auto& f : flags()) {
        out << "  --" << f.name << "\n      " << f.meaning << " (default: " << f.current(defaults) << ")\n";
    }
    out << "  --help\n      this text\n";
    return out.str();
}

}  // namespace zintra::relay
