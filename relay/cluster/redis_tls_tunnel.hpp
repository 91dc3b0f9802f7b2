#pragma once
// RedisTlsTunnel: carries a hiredis connection over TLS. hiredis speaks RESP
// on one end of a local socket pair; a thread of the tunnel's own moves the
// bytes between the other end and a TLS connection to Redis. The server's
// certificate is verified (against a CA file, or the system's store) and
// must name the host the endpoint names. Destruction stops the thread,
// joins it and closes everything the tunnel holds.

#include "relay/cluster/redis_url.hpp"
#include "util/result.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

namespace zintra::relay {

class RedisTlsTunnel {
public:
    // Connects and completes the TLS handshake within timeout; the tunnel
    // is running when it returns. caFile: the CA certificates (PEM) the
    // server's must chain to; empty: the system's store.
    static Result<std::unique_ptr<RedisTlsTunnel>> open(const RedisEndpoint& endpoint, const std::string& caFile,
                                                        std::chrono::milliseconds timeout);
    ~RedisTlsTunnel();
    RedisTlsTunnel(const RedisTlsTunnel&) = delete;
    RedisTlsTunnel& operator=(const RedisTlsTunnel&) = delete;

    // The local end for hiredis (redisConnectFd); whoever takes it closes it.
    // -1 once taken.
    int takeClientFd();

    struct Tls;  // OpenSSL's objects and the network socket

private:
    RedisTlsTunnel(int pumpFd, int clientFd, int wake);
    // Connects, shakes hands, tells started how that went, then pumps until
    // stopped or either side closes. All socket writes happen here, on a
    // thread that keeps SIGPIPE blocked.
    void run(const std::stop_token& stop, const RedisEndpoint& endpoint, const std::string& caFile,
             std::chrono::milliseconds timeout, std::promise<Result<void>>& started);
    void pump(Tls& tls, const std::stop_token& stop);

    int pumpFd_ = -1;    // the tunnel's end of the pair
    int clientFd_ = -1;  // hiredis's end, until taken
    int wake_ = -1;      // eventfd written when stopping
    std::jthread thread_;  // last: started once everything it uses exists
};

}  // namespace zintra::relay
