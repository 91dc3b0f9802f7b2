#pragma once
// Every WebSocket client connected to this instance, so that a drain
// (SIGTERM) can close them all. Touched when a connection joins and when it
// ends, never on the forwarding path.

#include "relay/peer.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace zintra::relay {

class LiveClients {
public:
    void add(const std::shared_ptr<Peer>& peer);
    void remove(const Peer& peer);
    // Closes every client with status (its queued messages first).
    void closeAll(std::uint16_t status, std::string_view reason);
    std::size_t size() const;

private:
    mutable std::mutex mu_;
    std::unordered_map<const Peer*, std::weak_ptr<Peer>> peers_;
};

}  // namespace zintra::relay
