#pragma once
// The rest of a cluster as one hub sees it, for driving a Hub without
// sockets or Redis: the state the instances share (rooms → instance, short
// codes, limits, helper pages) with the other instances' liveness and
// whether Redis answers, and the bridges the hub opens to other instances.
//
// ClusterModel is both the fake's state and the driver's model of it: the
// store answers from it as the Redis scripts do (a room's holder stands
// unless its key has lapsed or it is the instance the caller could not
// reach), and every bridge the hub asks for is checked against it when it is
// opened.

#include "hub_peer.hpp"
#include "relay/cluster/bridge.hpp"
#include "relay/control_messages.hpp"
#include "relay/shared_state.hpp"

#include <chrono>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zintra::fuzz {

inline constexpr char kHere[] = "i-here";

struct ClusterModel {
    struct Instance {
        std::string address;
        bool keyAlive = true;  // its liveness key has not lapsed
        bool dialable = true;  // a bridge to it connects
    };
    std::map<std::string, Instance> others{{"i-far-1", {"192.0.2.101:8080"}},
                                           {"i-far-2", {"192.0.2.102:8080"}},
                                           {"[2001:db8::3]:8080", {"[2001:db8::3]:8080"}}};
    bool reachable = true;  // Redis answers
    std::optional<std::string> secret;
    std::map<std::string, std::string> holders;  // room -> instance id
    // Rooms this instance let go while Redis was away: their entries stay
    // until they expire, as in Redis.
    std::set<std::string> abandoned;
    std::size_t refusals = 0;  // calls answered with an error so far

    // Where the hub's store would place room for this instance, replacing
    // the holder named: nullopt when here.
    std::optional<std::string> liveHolder(const std::string& room,
                                          const std::string& replacing = {}) const {
        const auto it = holders.find(room);
        if (it == holders.end() || it->second == kHere || it->second == replacing)
            return std::nullopt;
        const auto other = others.find(it->second);
        if (other == others.end() || !other->second.keyAlive) return std::nullopt;
        return it->second;
    }
    std::size_t heldHere() const {
        std::size_t n = 0;
        for (const auto& [room, holder] : holders)
            n += holder == kHere && !abandoned.contains(room);
        return n;
    }
};

// SharedState over a MemoryState for help requests and limits, with short
// codes kept as Redis keeps them and the room map of ClusterModel, all
// refused while Redis is away. A code lives while an instance renews it:
// this one from its claim until it lets the code go or gives its room up to
// another instance, another one until it lets the room go. One that nobody
// renews any more lapses codeLinger later, as its key does in Redis.
class FakeClusterState final : public relay::SharedState {
public:
    FakeClusterState(ClusterModel& model, relay::HelpStoreLimits help, relay::CountedLimits counted,
                     relay::Clock clock, std::chrono::milliseconds codeLinger)
        : model_(model), inner_(help, counted), clock_(std::move(clock)), codeLinger_(codeLinger) {}

    Result<bool> claimCode(const std::string& code, const std::string& room) override {
        if (auto down = refused()) return *down;
        return claim(code, room, true);
    }
    Result<std::optional<std::string>> roomOfCode(const std::string& code) const override {
        if (auto down = refused()) return *down;
        return peekCode(code);
    }
    void releaseCode(const std::string& code, const std::string& room) override {
        require(
            !model_.reachable || !model_.holders.contains(room) || model_.holders.at(room) == kHere,
            "an instance let go of the code of a room another instance holds");
        const auto it = codes_.find(code);
        if (it == codes_.end() || !live(it->second) || it->second.room != room) return;
        // Deleted, unless Redis is away: then it lapses once nobody renews it.
        // Another instance that renews it puts it back.
        if (model_.reachable && !it->second.elsewhere) return void(codes_.erase(it));
        stopRenewingHere(it->second);
    }
    Result<bool> keepHelpRequest(const std::string& channel, relay::SharedBytes request,
                                 relay::TimePoint now, const std::string& source) override {
        if (auto down = refused()) return *down;
        return inner_.keepHelpRequest(channel, std::move(request), now, source);
    }
    Result<std::vector<relay::SharedBytes>> helpRequests(const std::string& channel,
                                                         relay::TimePoint now) override {
        if (auto down = refused()) return *down;
        return inner_.helpRequests(channel, now);
    }
    void expireHelpRequests(relay::TimePoint now) override { inner_.expireHelpRequests(now); }
    // This instance forgets its codes; Redis keeps them until they lapse.
    void clear() override {
        inner_.clear();
        for (auto& [code, claim] : codes_) {
            if (claim.here) stopRenewingHere(claim);
        }
    }
    Result<bool> takeCodeLookup(const std::string& source, relay::TimePoint now) override {
        if (auto down = refused()) return *down;
        return inner_.takeCodeLookup(source, now);
    }
    Result<bool> takeViewerJoin(const std::string& room, relay::TimePoint now) override {
        if (auto down = refused()) return *down;
        return inner_.takeViewerJoin(room, now);
    }
    Result<bool> addHelperPage(const std::string& channel, std::size_t cap) override {
        if (auto down = refused()) return *down;
        return inner_.addHelperPage(channel, cap);
    }
    void removeHelperPage(const std::string& channel) override { inner_.removeHelperPage(channel); }
    Result<std::size_t> announceHelpRequest(const std::string& channel,
                                            relay::SharedBytes request) override {
        if (auto down = refused()) return *down;
        return inner_.announceHelpRequest(channel, std::move(request));
    }
    void onHelpRequestElsewhere(HelpDelivery) override {}
    // The codes this instance renews.
    Counts counts() const override {
        auto counts = inner_.counts();
        counts.codes = 0;
        for (const auto& [code, claim] : codes_) counts.codes += claim.here;
        return counts;
    }

    // Another instance claims a code for a room it holds, or lets go of the
    // room and deletes the codes it claimed for it (the ones this instance
    // still renews come back at its next renewal).
    void claimElsewhere(const std::string& code, const std::string& room) {
        (void)claim(code, room, false);
    }
    void releaseElsewhere(const std::string& room) {
        for (auto it = codes_.begin(); it != codes_.end();) {
            auto& claim = it->second;
            if (claim.room == room) claim.elsewhere = false;
            it = claim.room == room && !claim.here ? codes_.erase(it) : std::next(it);
        }
    }
    // Live codes this instance does not renew.
    std::vector<std::string> farCodes() const {
        std::vector<std::string> far;
        for (const auto& [code, claim] : codes_) {
            if (!claim.here && live(claim)) far.push_back(code);
        }
        return far;
    }
    // The room a code names, Redis or not.
    std::optional<std::string> peekCode(const std::string& code) const {
        const auto it = codes_.find(code);
        if (it == codes_.end() || !live(it->second)) return std::nullopt;
        return it->second.room;
    }

    void joinCluster(const std::string& address) override {
        require(!joined_, "an instance joined its cluster twice");
        require(address == "here:8080", "an instance announced another address than its own");
        joined_ = true;
    }
    Result<RoomPlace> holdRoom(const std::string& room) override {
        const std::string replacing;
        require(joined_, "a room was placed before the instance joined its cluster");
        if (auto down = refused()) return *down;
        if (auto holder = model_.liveHolder(room, replacing)) {
            return RoomPlace{false, *holder, model_.others.at(*holder).address};
        }
        model_.holders[room] = kHere;
        model_.abandoned.erase(room);
        return RoomPlace{};
    }
    bool releaseRoom(const std::string& room) override {
        const auto it = model_.holders.find(room);
        if (!model_.reachable) {
            if (it != model_.holders.end() && it->second == kHere) model_.abandoned.insert(room);
            return true;
        }
        if (it == model_.holders.end()) return true;
        if (it->second != kHere) {
            // The room's code is its new holder's to keep: this one stops
            // renewing it.
            for (auto& [code, claim] : codes_) {
                if (claim.room == room && claim.here) stopRenewingHere(claim);
            }
            return false;
        }
        model_.holders.erase(it);
        return true;
    }
    void heartbeat(relay::TimePoint) override {}
    std::optional<std::string> clusterSecret() const override { return model_.secret; }

private:
    struct Claim {
        std::string room;
        bool here = false;       // this instance renews it
        bool elsewhere = false;  // another instance renews it
        relay::TimePoint lapses{};  // once neither does
    };

    bool claim(const std::string& code, const std::string& room, bool here) {
        auto [it, added] = codes_.try_emplace(code, Claim{room});
        auto& claim = it->second;
        if (!added && !live(claim)) claim = Claim{room};
        if (claim.room != room) return false;
        (here ? claim.here : claim.elsewhere) = true;
        return true;
    }
    void stopRenewingHere(Claim& claim) {
        claim.here = false;
        // Renewed at the latest just now.
        if (!claim.elsewhere) claim.lapses = clock_() + codeLinger_;
    }
    bool live(const Claim& claim) const {
        return claim.here || claim.elsewhere || clock_() < claim.lapses;
    }
    std::optional<Error> refused() const {
        if (model_.reachable) return std::nullopt;
        ++model_.refusals;
        return Error{"redis unreachable"};
    }

    ClusterModel& model_;
    relay::MemoryState inner_;
    const relay::Clock clock_;
    const std::chrono::milliseconds codeLinger_;
    std::map<std::string, Claim> codes_;  // short codes of every instance, lapsed ones included
    bool joined_ = false;
};

// One bridge the hub opened: dialing, then open, until it fails, is lost or
// its client leaves. Its far end is played by the driver.
class FakeBridge final : public relay::Bridge {
public:
    enum class State { dialing, open, ended };

    FakeBridge(std::shared_ptr<HubPeer> client, relay::JoinRequest request,
               relay::BridgeTarget target, bool announced)
        : client(std::move(client)),
          everFor(this->client.get()),
          request(std::move(request)),
          target(std::move(target)),
          announced(announced) {}

    void sendBinary(relay::SharedBytes data) override {
        require(!closed, "a message went into a bridge after its client left");
        sent.push_back(std::move(data));
    }
    void close() override {
        require(!closed, "a bridge was closed twice");
        closed = true;
        client.reset();
    }

    std::shared_ptr<HubPeer> client;  // until the bridge ends
    const HubPeer* const everFor;     // the client it was opened for
    const relay::JoinRequest request;
    const relay::BridgeTarget target;
    const bool announced;
    State state = State::dialing;
    bool closed = false;         // the hub ended it: its client left
    bool farHasPartner = false;  // what the far instance told the client
    std::vector<relay::SharedBytes> sent;
};

// The hub's dialer: records every bridge and checks that each goes to the
// instance the shared state names for the client's room.
class FakeBridges final : public relay::BridgeDialer {
public:
    explicit FakeBridges(ClusterModel& model) : model_(model) {}

    std::shared_ptr<relay::Bridge> open(const std::shared_ptr<relay::Peer>& client,
                                        const relay::JoinRequest& request,
                                        const std::string& source,
                                        const relay::BridgeTarget& target,
                                        bool announced) override {
        require(!arrivedOverBridge_, "a client that came over a bridge was bridged on again");
        require(source == client->membership.source,
                "a bridge carries another address than its client's");
        const auto other = model_.others.find(target.instance);
        require(other != model_.others.end() && other->second.keyAlive &&
                    other->second.address == target.address,
                "a bridge to an instance that is gone or at another address");
        if (!model_.secret) return nullptr;
        auto peer = std::dynamic_pointer_cast<HubPeer>(client);
        require(peer != nullptr, "a bridge for a connection the driver never made");
        auto bridge = std::make_shared<FakeBridge>(peer, request, target, announced);
        bridges.push_back(bridge);
        return bridge;
    }

    // While set, a join comes over a bridge and must never be bridged on.
    void arrivingOverBridge(bool arriving) { arrivedOverBridge_ = arriving; }

    std::vector<std::shared_ptr<FakeBridge>> bridges;

private:
    ClusterModel& model_;
    bool arrivedOverBridge_ = false;
};

}  // namespace zintra::fuzz
