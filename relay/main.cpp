// zintra-relay: the self-hostable relay server. Runs until SIGINT (stops at
// once) or SIGTERM (drains: clients are closed with 1012 first); SIGHUP
// reloads the TLS certificate and key.

#include "relay/allocator_tuning.hpp"
#include "relay/config.hpp"
#include "relay/cluster/redis_connection.hpp"
#include "relay/log.hpp"
#include "relay/server.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// Parses the command line, sets the log level and signal handling, starts the server and reports
// where it listens, then blocks running a dedicated io_context that only waits for signals. SIGINT
// stops the server and SIGTERM drains it for the configured seconds; either one cancels the SIGHUP
// wait, so run() finds no more work and main returns 0. SIGHUP reloads TLS when a certificate is
// configured and then re-arms itself. Exit codes are 2 for a bad command line and 1 when the
// server fails to start.
int main(int argc, char** argv) {
    using namespace zintra::relay;
    const std::vector<std::string> args(argv + 1, argv + argc);
    auto parsed = parseCommandLine(args);
    if (!parsed) {
        // Usage errors exit with 2 and print the reason followed by the usage text, so they are
        // told apart from a start failure, which exits with 1.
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
    boost::asio::signal_set reloadOn(signals, SIGHUP);
    setLogLevel(parsed->config.logLevel);

    Server server(parsed->config);
    if (auto started = server.start(); !started) {
        std::fprintf(stderr, "zintra-relay: %s\n", started.message().c_str());
        return 1;
    }
    const auto& c = parsed->config;
    // An IPv6 literal contains ':' and is bracketed, so "::1" with port 8080 gives "[::1]:8080";
    // an IPv4 address or host name is used as it is.
    const std::string host = c.address.find(':') != std::string::npos ? "[" + c.address + "]" : c.address;
    const std::string where = host + ":" + std::to_string(server.port());
    const char* http = server.tls() ? "https" : "http";
    const char* ws = server.tls() ? "wss" : "ws";
    std::printf("zintra-relay listening on %s://%s/zintra/ (WebSocket %s://%s/zintra/ws)\n", http, where.c_str(), ws,
                where.c_str());
    // Flushed so the listening line appears at once even when stdout is a pipe and fully buffered.
    std::fflush(stdout);
    // The last two arguments are both empty or both set, giving for example "(https, shared
    // through redis, trusting balancers ...)".
    logLine(LogLevel::info, "started on %s (%s%s%s%s)", where.c_str(), http, c.redis ? ", shared through redis" : "",
            c.trustedProxies.empty() ? "" : ", trusting balancers ",
            c.trustedProxies.empty() ? "" : c.trustedProxies.describe().c_str());
    if (server.metricsPort() != 0) logLine(LogLevel::info, "metrics on port %u", unsigned{server.metricsPort()});
    if (c.redis) {
        // One look at Redis, so that a wrong address, CA or certificate shows
        // at once; the relay serves regardless and keeps trying as it needs Redis.
        if (auto probe = RedisConnection::open(*c.redis, c.redisCa, std::chrono::seconds(1)); !probe) {
            logLine(LogLevel::warn, "redis not reachable yet: %s", probe.message().c_str());
        }
    }

    stopOn.async_wait([&](const boost::system::error_code& ec, int signal) {
        if (ec) return;
        // Cancelling the reload wait leaves the signals context with no pending work once this
        // handler returns, so signals.run() returns and main ends.
        reloadOn.cancel();
        if (signal == SIGTERM) {
            server.drain(c.drainSeconds);
        } else {
            server.stop();
        }
        logLine(LogLevel::info, "stopped");
    });
    // Each SIGHUP handler re-arms by calling this function again; the std::function lets the
    // lambda refer to itself, and as a local of main it outlives signals.run().
    std::function<void()> waitForReload = [&] {
        reloadOn.async_wait([&](const boost::system::error_code& ec, int) {
            if (ec) return;
            // Without a configured certificate a SIGHUP does nothing except re-arm the wait.
            if (!c.tlsCert.empty()) {
                if (auto reloaded = server.reloadTls(); reloaded) {
                    logLine(LogLevel::info, "tls certificate reloaded for new connections");
                } else {
                    logLine(LogLevel::error, "tls reload failed, the previous certificate stays: %s",
                            reloaded.message().c_str());
                }
            }
            waitForReload();
        });
    };
    waitForReload();
    signals.run();
    return 0;
}
