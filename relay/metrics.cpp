/*
 * Implements the names, slot lookups and Redis timing behind Metrics, and renders one reading of
 * the counters plus caller-supplied gauges as Prometheus text. Each family gets its HELP and TYPE
 * lines before its samples. Counters are read one at a time with relaxed loads, so a scrape is not
 * a consistent snapshot across counters; the gauges arrive from the caller as computed at scrape
 * time.
 */
#include "relay/metrics.hpp"

#include <sstream>

namespace zintra::relay {

namespace {

// The statuses given a slot of their own in Metrics::closes, the last one "other".
constexpr std::array<std::uint16_t, 15> kStatuses{1000, 1001, 1003, 1008, 1009, 1011, 1012, 4001,
                                                  4009, 4400, 4404, 4408, 4409, 4429, 4503};

// Relaxed loads suffice because each value is only reported and never used to order other memory.
std::uint64_t load(const Counter& c) { return c.load(std::memory_order_relaxed); }

}  // namespace

std::string_view connectionKindName(ConnectionKind kind) {
    switch (kind) {
        case ConnectionKind::host: return "host";
        case ConnectionKind::viewer: return "viewer";
        case ConnectionKind::helper: return "helper";
        case ConnectionKind::notify: return "notify";
        case ConnectionKind::bridged: return "bridged";
        // Refused connections are exported under the kind label "malformed".
        case ConnectionKind::refused: return "malformed";
        case ConnectionKind::count: break;
    }
    // Reached only for values outside the enum, including the count sentinel.
    return "other";
}

std::string_view refusalName(Refusal refusal) {
    switch (refusal) {
        case Refusal::connectionRate: return "connections_per_minute";
        case Refusal::addressConnections: return "connections_per_address";
        case Refusal::totalConnections: return "max_connections";
        case Refusal::proxyHeader: return "proxy_header";
        case Refusal::draining: return "draining";
        case Refusal::count: break;
    }
    return "other";
}

// Linear scan over the 15 entries; 4429 gives 13, and any unlisted status such as 1002 gives 15,
// the shared "other" slot.
std::size_t closeSlot(std::uint16_t status) {
    for (std::size_t i = 0; i < kStatuses.size(); ++i) {
        if (kStatuses[i] == status) return i;
    }
    return kStatuses.size();
}

void Metrics::redisCall(std::chrono::steady_clock::duration took) {
    // Durations are truncated to whole microseconds before bucketing and summing.
    const auto us = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(took).count());
    bump(redisCalls);
    bump(redisLatencySumUs, us);
    std::size_t bucket = 0;
    while (bucket < kRedisBucketsUs.size() && us > kRedisBucketsUs[bucket]) ++bucket;
    bump(redisLatency[bucket]);
}

Metrics& metrics() {
    // A function-local static is built on first use, its initialisation is thread-safe by the
    // language, and there is one per process.
    static Metrics instance;
    return instance;
}

std::string renderMetrics(const Metrics& m, const MetricsGauges& g) {
    std::ostringstream out;
    const auto family = [&](const char* name, const char* type, const char* help) {
        out << "# HELP zintra_relay_" << name << ' ' << help << "\n# TYPE zintra_relay_" << name << ' ' << type << '\n';
    };
    family("up", "gauge", "1 while the instance serves (and reaches Redis when it uses one).");
    // Reports 0 while draining even when healthy, so a scraper sees the instance leaving before it
    // stops.
    out << "zintra_relay_up " << (g.healthy && !g.draining ? 1 : 0) << '\n';
    family("draining", "gauge", "1 while the instance drains before it stops.");
    out << "zintra_relay_draining " << (g.draining ? 1 : 0) << '\n';
    family("open_connections", "gauge", "Open TCP connections, pages and WebSockets together.");
    out << "zintra_relay_open_connections " << g.openConnections << '\n';
    family("accepted_connections_total", "counter", "TCP connections accepted.");
    out << "zintra_relay_accepted_connections_total " << load(m.accepted) << '\n';
    family("websockets", "gauge", "Open WebSocket connections by kind.");
    for (std::size_t k = 0; k < m.opened.size(); ++k) {
        // Open count is opened minus closed, clamped at zero, so unsynchronised loads that see
        // more closes than opens report 0 instead of wrapping the unsigned subtraction, e.g.
        // opened 5 and closed 6 gives 0.
        const auto open = load(m.opened[k]) - std::min(load(m.opened[k]), load(m.closed[k]));
        out << "zintra_relay_websockets{kind=\"" << connectionKindName(static_cast<ConnectionKind>(k)) << "\"} " << open
            << '\n';
    }
    family("websockets_total", "counter", "WebSocket connections accepted by kind.");
    for (std::size_t k = 0; k < m.opened.size(); ++k) {
        out << "zintra_relay_websockets_total{kind=\"" << connectionKindName(static_cast<ConnectionKind>(k)) << "\"} "
            << load(m.opened[k]) << '\n';
    }
    family("rooms", "gauge", "Rooms held by this instance, by kind.");
    out << "zintra_relay_rooms{kind=\"room\"} " << g.rooms << '\n';
    out << "zintra_relay_rooms{kind=\"short_code\"} " << g.codes << '\n';
    out << "zintra_relay_rooms{kind=\"helper_page\"} " << g.helperPages << '\n';
    out << "zintra_relay_rooms{kind=\"stored_help_request\"} " << g.storedHelpRequests << '\n';
    family("messages_forwarded_total", "counter", "Binary messages forwarded to a host, viewer or bridge.");
    out << "zintra_relay_messages_forwarded_total " << load(m.messagesForwarded) << '\n';
    family("bytes_forwarded_total", "counter", "Payload bytes of the messages forwarded.");
    out << "zintra_relay_bytes_forwarded_total " << load(m.bytesForwarded) << '\n';
    family("closes_total", "counter", "WebSocket close statuses sent, by status.");
    // The loop covers the 15 listed statuses; the "other" slot at index 15 is written separately
    // right after.
    for (std::size_t i = 0; i < kStatuses.size(); ++i) {
        out << "zintra_relay_closes_total{status=\"" << kStatuses[i] << "\"} " << load(m.closes[i]) << '\n';
    }
    out << "zintra_relay_closes_total{status=\"other\"} " << load(m.closes[kStatuses.size()]) << '\n';
    family("refusals_total", "counter", "Connections turned away before being served, by limit.");
    for (std::size_t r = 0; r < m.refusals.size(); ++r) {
        out << "zintra_relay_refusals_total{limit=\"" << refusalName(static_cast<Refusal>(r)) << "\"} "
            << load(m.refusals[r]) << '\n';
    }
    family("slow_readers_total", "counter", "Connections dropped because their write queue was full.");
    out << "zintra_relay_slow_readers_total " << load(m.slowReaders) << '\n';
    family("redis_calls_total", "counter", "Round trips to Redis.");
    out << "zintra_relay_redis_calls_total " << load(m.redisCalls) << '\n';
    family("redis_errors_total", "counter", "Redis connections lost or not made.");
    out << "zintra_relay_redis_errors_total " << load(m.redisErrors) << '\n';
    family("redis_call_seconds", "histogram", "Time of one round trip to Redis.");
    std::uint64_t cumulative = 0;
    // Prometheus buckets are cumulative, so each le line adds this bucket's count to all below it:
    // counts 3 and 2 in the first two buckets print 3 and 5. Bounds are converted from
    // microseconds to seconds, so 100 prints as 0.0001.
    for (std::size_t b = 0; b < kRedisBucketsUs.size(); ++b) {
        cumulative += load(m.redisLatency[b]);
        out << "zintra_relay_redis_call_seconds_bucket{le=\"" << static_cast<double>(kRedisBucketsUs[b]) / 1e6 << "\"} "
            << cumulative << '\n';
    }
    // Adding the overflow slot makes the +Inf bucket equal the number of recorded calls, which is
    // reused as _count.
    cumulative += load(m.redisLatency[kRedisBucketsUs.size()]);
    out << "zintra_relay_redis_call_seconds_bucket{le=\"+Inf\"} " << cumulative << '\n';
    out << "zintra_relay_redis_call_seconds_sum " << static_cast<double>(load(m.redisLatencySumUs)) / 1e6 << '\n';
    out << "zintra_relay_redis_call_seconds_count " << cumulative << '\n';
    family("errors_total", "counter", "Handlers that failed with an error, ending their connection.");
    out << "zintra_relay_errors_total " << load(m.errors) << '\n';
    return out.str();
}

}  // namespace zintra::relay
