#pragma once
// Hub: the relay's shared state. Rooms (a host, at most one viewer, a short
// code), help channels (helper pages and stored requests), and the rules that
// tie connections together. One mutex guards it all; every operation is
// short and only queues messages on the peers involved.

#include "relay/clock.hpp"
#include "relay/help_store.hpp"
#include "relay/join_request.hpp"
#include "relay/peer.hpp"
#include "relay/rate_limiter.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace zintra::relay {

struct HubLimits {
    std::size_t maxRooms = 50000;
    // How long a bound host has to answer a ping when a second host asks
    // for its room.
    std::chrono::milliseconds hostProbe{3000};
    // An empty room keeps its short code this long, so a host that lost its
    // connection gets the same code back.
    std::chrono::seconds roomLinger{120};
    // A viewer waits this long for a host before it is sent away.
    std::chrono::seconds viewerWait{1800};
    // Viewers joining one room by code, per minute.
    unsigned codeJoinsPerRoomPerMinute = 6;
    std::size_t maxHelpersPerChannel = 16;
    HelpStoreLimits help;
};

struct Room {
    explicit Room(std::string roomId) : id(std::move(roomId)) {}
    const std::string id;
    std::string code;  // empty until a host binds
    std::shared_ptr<Peer> host;
    std::shared_ptr<Peer> viewer;
    std::shared_ptr<Peer> candidate;  // a second host waiting for the first one's pong
    std::string candidateWants;
    JoinMode viewerMode = JoinMode::link;
    TimePoint idleSince{};  // empty since, or viewer waiting since
    TokenBucket codeJoins;
};

class Hub {
public:
    Hub(HubLimits limits, Clock clock) : limits_(limits), clock_(std::move(clock)), store_(limits.help) {}

    void join(const std::shared_ptr<Peer>& peer, const JoinRequest& request);
    void onBinary(Peer& peer, const SharedBytes& data);
    void leave(Peer& peer);
    // Ends lingering rooms, sends away viewers that waited too long, drops
    // expired help requests. Called every second by the server.
    void sweep();
    // Forgets every peer (server shutdown).
    void clear();

    struct Stats {
        std::size_t rooms = 0;
        std::size_t codes = 0;
        std::size_t helpers = 0;
        std::size_t storedRequests = 0;
    };
    Stats stats() const;

private:
    using Lock = std::lock_guard<std::mutex>;
    void joinHost(const std::shared_ptr<Peer>& peer, const JoinRequest& request);
    void joinViewer(const std::shared_ptr<Peer>& peer, const JoinRequest& request);
    void joinHelper(const std::shared_ptr<Peer>& peer, const JoinRequest& request);
    void bindHost(Room& room, const std::shared_ptr<Peer>& host, const std::string& wanted);
    void probeDone(const std::shared_ptr<Room>& room, const std::shared_ptr<Peer>& old,
                   const std::weak_ptr<Peer>& candidate, bool alive);
    void answerNotify(Peer& peer, const SharedBytes& data);
    std::shared_ptr<Room> findOrCreateRoom(const std::string& id);
    void retireIfEmpty(const std::shared_ptr<Room>& room);
    void eraseRoom(const Room& room);

    const HubLimits limits_;
    const Clock clock_;
    mutable std::mutex mu_;
    std::unordered_map<std::string, std::shared_ptr<Room>> rooms_;
    std::unordered_map<std::string, std::string> codes_;  // short code -> room id
    std::unordered_map<std::string, std::vector<std::shared_ptr<Peer>>> helpers_;
    HelpStore store_;
};

}  // namespace zintra::relay
