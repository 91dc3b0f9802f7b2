/*
 * Keeps weak references to this instance's clients, keyed by address under a mutex, so closeAll
 * can close every one still alive.
 */
#include "relay/live_clients.hpp"

#include <vector>

namespace zintra::relay {

void LiveClients::add(const std::shared_ptr<Peer>& peer) {
    std::lock_guard lock(mu_);
    peers_[peer.get()] = peer;
}

void LiveClients::remove(const Peer& peer) {
    std::lock_guard lock(mu_);
    peers_.erase(&peer);
}

void LiveClients::closeAll(std::uint16_t status, std::string_view reason) {
    std::vector<std::shared_ptr<Peer>> all;
    {
        std::lock_guard lock(mu_);
        for (const auto& [_, weak] : peers_) {
            if (auto peer = weak.lock()) all.push_back(std::move(peer));
        }
    }
    // Closes only after the mutex is let go, so a close that reaches remove does not find it held.
    for (const auto& peer : all) peer->close(status, reason);
}

std::size_t LiveClients::size() const {
    std::lock_guard lock(mu_);
    // Counts entries whose peer may already be gone.
    return peers_.size();
}

}  // namespace zintra::relay
