#pragma once
// Bridges: when a client reaches an instance other than the one its room
// lives on, that instance opens one internal WebSocket to the room's
// instance, which takes it as the client itself. The hub only starts
// bridges and hands them the client's binary messages; everything coming
// back goes straight to the client.

#include "relay/help_store.hpp"
#include "relay/join_request.hpp"

#include <memory>
#include <string>

namespace zintra::relay {

class Peer;

// One client's internal connection to the instance its room lives on.
class Bridge {
public:
    virtual ~Bridge() = default;
    virtual void sendBinary(SharedBytes data) = 0;
    // The client left: ends the internal connection, which the far instance
    // takes as the client leaving.
    virtual void close() = 0;
};

struct BridgeTarget {
    std::string instance;
    std::string address;  // HOST:PORT
};

class BridgeDialer {
public:
    virtual ~BridgeDialer() = default;
    // Starts a bridge for client to target, joining there as request asks.
    // announced: the client was already told it joined (it is moving after
    // its room's instance was lost), so the far end's greeting is translated.
    virtual std::shared_ptr<Bridge> open(const std::shared_ptr<Peer>& client, const JoinRequest& request,
                                         const std::string& source, const BridgeTarget& target, bool announced) = 0;
};

}  // namespace zintra::relay
