#pragma once
// A relay started in-process on 127.0.0.1:0 with a clock the test moves,
// and small helpers for its WebSocket clients.

#include "net/connection.hpp"
#include "net/io_threads.hpp"
#include "relay/server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>

namespace zintra::testing {

using namespace std::chrono_literals;

class ManualClock {
public:
    relay::TimePoint now() const { return start_ + std::chrono::milliseconds(offsetMs_.load()); }
    void advance(std::chrono::milliseconds by) { offsetMs_ += by.count(); }
    relay::Clock fn() {
        return [this] { return now(); };
    }

private:
    const relay::TimePoint start_ = std::chrono::steady_clock::now();
    std::atomic<long long> offsetMs_{0};
};

// Settings for tests: generous rates (each test tightens what it checks) and
// short host and viewer probes.
inline relay::RelayConfig testConfig() {
    relay::RelayConfig c;
    c.address = "127.0.0.1";
    c.port = 0;
    c.threads = 2;
    c.connectionsPerMinute = 0;
    c.codeLookupsPerMinute = 0;
    c.hub.codeJoinsPerRoomPerMinute = 0;
    c.hub.hostProbe = 300ms;
    c.hub.viewerProbe = 300ms;
    return c;
}

class LoopbackRelay {
public:
    explicit LoopbackRelay(relay::RelayConfig config = testConfig())
        : server_(std::make_unique<relay::Server>(std::move(config), clock.fn())) {
        auto started = server_->start();
        if (!started) throw std::runtime_error(started.message());
    }

    relay::Server& server() { return *server_; }
    std::string wsUrl(const std::string& query) const {
        const char* scheme = server_->tls() ? "wss" : "ws";
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(server_->port()) + "/zintra/ws?" + query;
    }

    Result<std::unique_ptr<net::Connection>> dial(const std::string& query, net::DialOptions options = {}) {
        options.timeout = 5s;
        return net::Connection::dial(io, wsUrl(query), options);
    }

    // Dials and fails the test when that does not work.
    std::unique_ptr<net::Connection> connect(const std::string& query) {
        auto c = dial(query);
        EXPECT_TRUE(c.ok()) << query << ": " << c.message();
        return c ? std::move(c).value() : nullptr;
    }

    ManualClock clock;
    net::IoThreads io{2};

private:
    std::unique_ptr<relay::Server> server_;
};

// read() with a watchdog, so a missing message fails the test instead of
// hanging it: on timeout the connection is closed and the error says so.
inline Result<net::Message> readFor(net::Connection& c, std::chrono::milliseconds limit = 5s) {
    auto pending = std::async(std::launch::async, [&c] { return c.read(); });
    if (pending.wait_for(limit) == std::future_status::timeout) {
        c.closeNow();
        (void)pending.get();
        return Error{"test: nothing arrived"};
    }
    return pending.get();
}

inline std::string readText(net::Connection& c) {
    auto m = readFor(c);
    if (!m) return "error: " + m.message();
    return (m->kind == net::MessageKind::text ? "" : "binary: ") + m->data;
}

// The error that ends the connection, e.g. "closed 4009 room in use".
inline std::string closeOf(net::Connection& c) {
    for (int i = 0; i < 16; ++i) {
        auto m = readFor(c);
        if (!m) return m.message();
    }
    return "still open";
}

}  // namespace zintra::testing
