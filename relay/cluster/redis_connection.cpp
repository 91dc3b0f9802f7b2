/*
 * Opens one blocking hiredis connection to a Redis endpoint. It connects either directly over TCP
 * with a timeout, or through a TLS tunnel whose client socket hiredis takes over.
 */
#include "relay/cluster/redis_connection.hpp"

#include <hiredis/hiredis.h>

#include <sys/time.h>

namespace zintra::relay {

namespace {
// Splits milliseconds into whole seconds and microseconds, so 2500 ms gives {2, 500000}.
timeval toTimeval(std::chrono::milliseconds ms) {
    return timeval{static_cast<time_t>(ms.count() / 1000), static_cast<suseconds_t>((ms.count() % 1000) * 1000)};
}
}  // namespace

RedisConnection::RedisConnection(std::unique_ptr<RedisTlsTunnel> tunnel, redisContext* context)
    : tunnel_(std::move(tunnel)), context_(context, redisFree) {}

Result<RedisConnection> RedisConnection::open(const RedisEndpoint& endpoint, const std::string& caFile,
                                              std::chrono::milliseconds timeout) {
    std::unique_ptr<RedisTlsTunnel> tunnel;
    redisContext* raw = nullptr;
    if (endpoint.tls) {
        auto opened = RedisTlsTunnel::open(endpoint, caFile, timeout);
        if (!opened) return opened.error();
        tunnel = std::move(opened).value();
        raw = redisConnectFd(tunnel->takeClientFd());  // hiredis closes it with the context
    } else {
        raw = redisConnectWithTimeout(endpoint.host.c_str(), endpoint.port, toTimeval(timeout));
    }
    // Built before the error check, so that a context that failed to connect is freed by redisFree
    // and the tunnel is stopped when this returns.
    RedisConnection connection(std::move(tunnel), raw);
    if (raw == nullptr || raw->err != 0) return Error{raw != nullptr ? raw->errstr : "out of memory"};
    redisSetTimeout(raw, toTimeval(timeout));
    return connection;
}

}  // namespace zintra::relay
