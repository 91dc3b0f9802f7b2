#pragma once
// RedisConnection: one blocking hiredis context for an endpoint, plain or
// over TLS (then with the tunnel that carries it). The context goes first on
// destruction, so the tunnel sees hiredis let go before it is stopped.

#include "relay/cluster/redis_tls_tunnel.hpp"
#include "relay/cluster/redis_url.hpp"
#include "util/result.hpp"

#include <chrono>
#include <memory>
#include <string>

struct redisContext;

namespace zintra::relay {

class RedisConnection {
public:
    // Connects within timeout (for TLS: TCP and the handshake together) and
    // sets timeout on every later command. caFile: for TLS, the CA
    // certificates (PEM) the server's must chain to; empty: the system's.
    static Result<RedisConnection> open(const RedisEndpoint& endpoint, const std::string& caFile,
                                        std::chrono::milliseconds timeout);

    redisContext* get() const { return context_.get(); }

private:
    RedisConnection(std::unique_ptr<RedisTlsTunnel> tunnel, redisContext* context);

    std::unique_ptr<RedisTlsTunnel> tunnel_;  // none for plain TCP
    std::unique_ptr<redisContext, void (*)(redisContext*)> context_;
};

}  // namespace zintra::relay
