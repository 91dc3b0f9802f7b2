#pragma once
// The relay's counters, read by the metrics endpoint (--metrics-listen) in
// Prometheus's text format, names prefixed zintra_relay_. Every counter is a
// relaxed atomic, bumped where the event happens without any lock; gauges
// that the relay already keeps (rooms, open connections) are read when
// scraped. One set per process.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace zintra::relay {

using Counter = std::atomic<std::uint64_t>;

inline void bump(Counter& counter, std::uint64_t by = 1) { counter.fetch_add(by, std::memory_order_relaxed); }

// What a WebSocket connection is, for the per-kind gauges.
enum class ConnectionKind : std::size_t { host, viewer, helper, notify, bridged, refused, count };
std::string_view connectionKindName(ConnectionKind kind);

// Why a connection was turned away before it was served.
enum class Refusal : std::size_t {
    connectionRate,     // --connections-per-minute
    addressConnections, // --max-connections-per-address
    totalConnections,   // --max-connections
    proxyHeader,        // a trusted balancer's PROXY header garbled or missing its end
    draining,           // arrived while the instance drains
    count
};
std::string_view refusalName(Refusal refusal);

// Latency buckets of Redis calls, upper bounds in microseconds (and +Inf).
inline constexpr std::array<std::uint64_t, 10> kRedisBucketsUs{100, 250, 500, 1000, 2500, 5000, 10000, 50000, 250000, 1000000};

// The slot of Metrics::closes a close status counts in.
std::size_t closeSlot(std::uint16_t status);

struct Metrics {
    std::array<Counter, static_cast<std::size_t>(ConnectionKind::count)> opened{};
    std::array<Counter, static_cast<std::size_t>(ConnectionKind::count)> closed{};
    Counter accepted{0};
    Counter messagesForwarded{0};
    Counter bytesForwarded{0};
    // Close statuses the relay sent, one slot per known status and one for the rest.
    std::array<Counter, 16> closes{};
    std::array<Counter, static_cast<std::size_t>(Refusal::count)> refusals{};
    Counter slowReaders{0};  // dropped for a full write queue
    Counter redisCalls{0};
    Counter redisErrors{0};
    std::array<Counter, kRedisBucketsUs.size() + 1> redisLatency{};
    Counter redisLatencySumUs{0};
    Counter errors{0};  // handlers that failed with an exception

    void connectionOpened(ConnectionKind kind) { bump(opened[static_cast<std::size_t>(kind)]); }
    void connectionClosed(ConnectionKind kind) { bump(closed[static_cast<std::size_t>(kind)]); }
    void forwarded(std::size_t bytes) {
        bump(messagesForwarded);
        bump(bytesForwarded, bytes);
    }
    void closeSent(std::uint16_t status) { bump(closes[closeSlot(status)]); }
    void refused(Refusal why) { bump(refusals[static_cast<std::size_t>(why)]); }
    void redisCall(std::chrono::steady_clock::duration took);
};

Metrics& metrics();

// Times one Redis call from construction to destruction.
class RedisCallMeter {
public:
    RedisCallMeter() : start_(std::chrono::steady_clock::now()) {}
    ~RedisCallMeter() { metrics().redisCall(std::chrono::steady_clock::now() - start_); }
    RedisCallMeter(const RedisCallMeter&) = delete;
    RedisCallMeter& operator=(const RedisCallMeter&) = delete;

private:
    std::chrono::steady_clock::time_point start_;
};

// Gauges the server knows at scrape time.
struct MetricsGauges {
    std::size_t openConnections = 0;
    std::size_t rooms = 0;
    std::size_t codes = 0;
    std::size_t helperPages = 0;
    std::size_t storedHelpRequests = 0;
    bool healthy = true;
    bool draining = false;
};

// The Prometheus text exposition of metrics and gauges.
std::string renderMetrics(const Metrics& metrics, const MetricsGauges& gauges);

}  // namespace zintra::relay
