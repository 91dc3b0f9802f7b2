#pragma once
// Peer: what the hub needs of one WebSocket connection. Every method only
// queues work on the connection's own strand and returns at once, so the hub
// may call them while holding its lock; calls made in order arrive in order.

#include "relay/help_store.hpp"
#include "relay/join_request.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zintra::relay {

struct Room;
class Bridge;

class Peer {
public:
    virtual ~Peer() = default;

    virtual void sendText(SharedBytes text) = 0;
    virtual void sendBinary(SharedBytes data) = 0;
    // Sends what is queued, then a close frame with this status.
    virtual void close(std::uint16_t status, std::string_view reason) = 0;
    // Drops the connection at once, queued messages included.
    virtual void abort() = 0;
    // Pings the client after everything queued for it so far; done(true)
    // when that ping's pong arrives, done(false) when it does not within wait
    // (counted from when the ping could be written, see WsSession) or the
    // connection ends. A zero wait has no deadline. Several probes may be
    // open at once, each with its own ping. done runs on the connection's
    // strand, exactly once.
    virtual void probe(std::chrono::milliseconds wait, std::function<void(bool alive)> done) = 0;

    // The hub's record of this connection; read and written only under the
    // hub's lock.
    struct Membership {
        bool joined = false;
        Role role = Role::host;
        std::shared_ptr<Room> room;
        std::string channel;
        std::string source;     // the address key the connection is counted under
        bool answered = false;  // notify: its one request has been handled
        // Set while the client's room lives on another instance: its binary
        // messages go there, and its leaving ends the bridge.
        std::shared_ptr<Bridge> bridge;
    };
    Membership membership;
};

}  // namespace zintra::relay
