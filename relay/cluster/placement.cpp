// The hub's part in a cluster, apart from its room rules: where a client's
// room lives (here, or on another instance it is bridged to), and what
// happens when a bridge cannot be opened or drops.

#include "relay/close_codes.hpp"
#include "relay/control_messages.hpp"
#include "relay/hub.hpp"
#include "relay/hub_lock.hpp"
#include "relay/log.hpp"

namespace zintra::relay {

namespace {
void refuseUnavailable(Peer& peer) { peer.close(close_code::kUnavailable, "shared state unavailable"); }
}  // namespace

// In a cluster each room lives on one instance. A host or viewer whose room
// lives on another live instance is bridged there; otherwise this instance
// becomes the room's holder and the client joins here.
Hub::Placement Hub::placeRoom(const std::shared_ptr<Peer>& peer, const JoinRequest& request, Elsewhere elsewhere,
                              bool announced, const std::string& unreachable) {
    if (!bridges_ || (request.role != Role::host && request.role != Role::viewer)) return {};
    Placement placement;
    std::string roomId = request.room;
    if (request.role == Role::viewer && request.mode == JoinMode::code) {
        auto named = ask([&](SharedState& store) { return store.roomOfCode(request.shortCode); });
        if (!named) {
            refuseUnavailable(*peer);
            return {true, {}, {}};
        }
        placement.codeRoom = named->value_or(std::string());
        if (!*named) return placement;  // unknown: the viewer's join says so
        roomId = std::move(**named);
    }
    if (rooms_.contains(roomId)) return placement;
    auto place = ask([&](SharedState& store) { return store.holdRoom(roomId); });
    if (!place) {
        refuseUnavailable(*peer);
        return {true, {}, {}};
    }
    if (place->here) {
        placement.claimed = roomId;
        return placement;
    }
    if (elsewhere == Elsewhere::stay) return placement;  // arrived over a bridge: it stays here
    if (elsewhere == Elsewhere::refuse && place->instance == unreachable) {
        peer->close(close_code::kTryAgain, "room's instance unreachable");
        return {true, {}, {}};
    }
    peer->membership.bridge =
        bridges_->open(peer, request, peer->membership.source, BridgeTarget{place->instance, place->address}, announced);
    if (!peer->membership.bridge) refuseUnavailable(*peer);  // no cluster secret yet
    return {true, {}, {}};
}

void Hub::bridgeFailed(const std::shared_ptr<Peer>& client, const Bridge* bridge, const JoinRequest& request,
                       const std::string& instance, bool announced) {
    RuleLock lock(*this);
    auto& m = client->membership;
    if (!m.joined || !m.bridge || m.bridge.get() != bridge) return;  // the client left meanwhile
    m.bridge.reset();
    logLine(LogLevel::warn, "bridge to instance %.8s failed after its retries: the room is placed again",
            instance.c_str());
    // The dialer tried several times already.
    const auto placement = placeRoom(client, request, Elsewhere::refuse, announced, instance);
    if (!placement.handled) joinHere(client, request, m.source, placement, announced);
}

void Hub::bridgeLost(const std::shared_ptr<Peer>& client, const Bridge* bridge, const JoinRequest& request,
                     const std::string& instance, bool toldHost) {
    RuleLock lock(*this);
    auto& m = client->membership;
    if (!m.joined || !m.bridge || m.bridge.get() != bridge) return;
    m.bridge.reset();
    if (toldHost) client->sendText(control::gone());
    // Bridged again while the far instance's key lives (the dialer retries
    // until it has lapsed), else the room comes here.
    (void)instance;
    const auto placement = placeRoom(client, request, Elsewhere::bridge, true);
    if (!placement.handled) joinHere(client, request, m.source, placement, true);
}

void Hub::joinCluster(BridgeDialer* dialer, const std::string& address) {
    RuleLock lock(*this);
    bridges_ = dialer;
    ask([&](SharedState& store) { return store.joinCluster(address); });
    ask([&](SharedState& store) { return store.heartbeat(clock_()); });
}

}  // namespace zintra::relay
