#pragma once
// What the cluster listener (--cluster-listen) keeps apart from the public
// one: its own places for connections that have still to prove themselves,
// each with a short deadline, and its own count of the bridges that did.
// Nothing here is shared with clients or strangers on the public listener.

#include "relay/address_limits.hpp"
#include "relay/cluster/unproven_pool.hpp"

#include <cstddef>

namespace zintra::relay {

struct ClusterEntrance {
    // Connections waiting to show their bridge request (each for at most
    // RelayConfig::clusterRequestTimeout); a newcomer beyond this pushes out
    // the oldest.
    static constexpr std::size_t kUnprovenPlaces = 256;

    // maxBridges: proven bridges open at once (each stands for one client
    // its own instance admitted under that client's limits).
    explicit ClusterEntrance(std::size_t maxBridges) : bridges(maxBridges, maxBridges) {}

    UnprovenPool unproven{kUnprovenPlaces};
    ConnectionCounter bridges;
};

}  // namespace zintra::relay
