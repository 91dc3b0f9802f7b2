#pragma once
// A Peer that records what the hub asks of it, for tests that drive a Hub
// without sockets.

#include "relay/peer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zintra::relay {

// Records what the hub asks of a connection.
class FakePeer : public Peer {
public:
    void sendText(SharedBytes text) override { log.push_back(*text); }
    void sendBinary(SharedBytes data) override { log.push_back("binary " + *data); }
    void close(std::uint16_t status, std::string_view reason) override {
        log.push_back("close " + std::to_string(status) + " " + std::string(reason));
    }
    void abort() override { log.push_back("abort"); }
    void probe(std::chrono::milliseconds, std::function<void(bool)> done) override {
        pendingProbe = std::move(done);
        ++probes;
    }
    // Answers the latest probe once.
    void answer(bool alive) {
        auto done = std::exchange(pendingProbe, nullptr);
        ASSERT_TRUE(done);
        done(alive);
    }
    std::vector<std::string> log;
    std::function<void(bool)> pendingProbe;
    int probes = 0;
};

}  // namespace zintra::relay
