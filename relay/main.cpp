// zintra-relay: the self-hostable relay server. Runs until SIGINT or SIGTERM.

#include "relay/allocator_tuning.hpp"
#include "relay/config.hpp"
#include "relay/cluster/redis_connection.hpp"
#include "relay/server.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace zintra::relay;
    const std::vector<std::string> args(argv + 1, argv + argc);
    auto parsed = parseCommandLine(args);
    if (!parsed) {
        std::fprintf(stderr, "zintra-relay: %s\n\n%s", parsed.message().c_str(), usage().c_str());
        return 2;
    }
    if (parsed->help) {
        std::fputs(usage().c_str(), stdout);
        return 0;
    }

    tuneAllocatorForForwarding();
    // Signals first, so no worker thread ever takes them.
    boost::asio::io_context signals;
    boost::asio::signal_set stopOn(signals, SIGINT, SIGTERM);

    Server server(parsed->config);
    if (auto started = server.start(); !started) {
        std::fprintf(stderr, "zintra-relay: %s\n", started.message().c_str());
        return 1;
    }
    const auto& c = parsed->config;
    const std::string host = c.address.find(':') != std::string::npos ? "[" + c.address + "]" : c.address;
    const std::string where = host + ":" + std::to_string(server.port());
    const char* http = server.tls() ? "https" : "http";
    const char* ws = server.tls() ? "wss" : "ws";
    std::printf("zintra-relay listening on %s://%s/zintra/ (WebSocket %s://%s/zintra/ws)\n", http, where.c_str(), ws,
                where.c_str());
    std::fflush(stdout);
    if (c.redis) {
        // One look at Redis, so that a wrong address, CA or certificate shows
        // at once; the relay serves regardless and keeps trying as it needs Redis.
        if (auto probe = RedisConnection::open(*c.redis, c.redisCa, std::chrono::seconds(1)); !probe) {
            std::fprintf(stderr, "zintra-relay: warning: redis not reachable yet: %s\n", probe.message().c_str());
        }
    }

    stopOn.async_wait([&](const boost::system::error_code&, int) { server.stop(); });
    signals.run();
    return 0;
}
