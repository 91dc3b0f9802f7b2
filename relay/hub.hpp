#pragma once
// Hub: the relay's shared state. Rooms (a host, at most one viewer, a short
// code), help channels (helper pages and stored requests), and the rules that
// tie connections together. Two locks: the rules lock makes the operations
// on rooms and channels (joins, leaves, probes' answers, the sweep) one at a
// time; the forwarding lock guards what forwarding reads (who is joined
// where, each room's host and viewer). An operation holds both, except while
// it asks the shared state, which may wait on the network (Redis): then only
// the rules lock, so forwarding in every room goes on meanwhile. Forwarding
// takes only the forwarding lock, and only queues messages on peers.
//
// The hub itself is synchronous: each call returns once its operation is
// done, on the caller's thread. In the server every operation that takes the
// rules lock runs on one rules thread (RulesWorker): sessions and bridges
// post their joins, leaves, help requests and bridges' ends there, the
// server its sweep, and the hub hands its probes' answers there itself
// (runOperationsOn). The io threads call only onBinary for hosts and viewers
// (forwarding, the forwarding lock alone), stats() and clusterSecret(), none
// of which waits on the rules lock or the network; and a fenced host's pong
// lifts its fence right there, under the forwarding lock alone, so that what
// the host sends after it is forwarded.

#include "relay/cluster/bridge.hpp"
#include "relay/clock.hpp"
#include "relay/help_store.hpp"
#include "relay/join_overlap.hpp"
#include "relay/join_request.hpp"
#include "relay/peer.hpp"
#include "relay/shared_state.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zintra::relay {

struct HubLimits {
    std::size_t maxRooms = 50000;
    // How long a bound host has to answer a ping when a second host asks
    // for its room.
    std::chrono::milliseconds hostProbe{3000};
    // How long a viewer has to answer a ping when a second viewer asks for
    // its room.
    std::chrono::milliseconds viewerProbe{3000};
    // An empty room keeps its short code this long, so a host that lost its
    // connection gets the same code back.
    std::chrono::seconds roomLinger{120};
    // A viewer waits this long for a host before it is sent away.
    std::chrono::seconds viewerWait{1800};
    // Viewer joins into one room per minute, by code and by link together.
    unsigned codeJoinsPerRoomPerMinute = 6;
    std::size_t maxHelpersPerChannel = 16;
    HelpStoreLimits help;
};

// A second host waiting for the bound one's answer.
struct HostCandidate {
    std::shared_ptr<Peer> peer;
    std::string wantedCode;
};

struct Room {
    explicit Room(std::string roomId) : id(std::move(roomId)) {}
    const std::string id;
    std::string code;         // empty until a host binds
    std::string ownerSource;  // address key of the host that first bound the room
    std::shared_ptr<Peer> host;
    std::shared_ptr<Peer> viewer;
    JoinMode viewerMode = JoinMode::link;

    // While the bound host is being pinged, every further host waits here
    // for that one answer.
    bool probingHost = false;
    std::vector<HostCandidate> hostCandidates;

    // A newcomer waiting while the present viewer is pinged.
    std::shared_ptr<Peer> viewerCandidate;
    JoinMode viewerCandidateMode = JoinMode::link;
    bool viewerCandidateAnnounced = false;  // it was told it joined on an instance it lost

    // After the host has been told its viewer is gone, its binary messages
    // are dropped until it answers a ping sent after that news: whatever it
    // sent before was meant for the viewer that left.
    bool hostFenced = false;
    std::uint64_t fence = 0;

    TimePoint idleSince{};  // empty since, or viewer waiting since
};

class Hub {
public:
    // Without a shared state the hub keeps everything in this process (and
    // counts no code look-ups: the server's store does).
    Hub(HubLimits limits, Clock clock, std::unique_ptr<SharedState> shared = nullptr)
        : limits_(limits),
          clock_(std::move(clock)),
          shared_(shared ? std::move(shared)
                         : std::make_unique<MemoryState>(
                               limits.help, CountedLimits{.viewerJoinsPerRoom = limits.codeJoinsPerRoomPerMinute})) {
        shared_->onHelpRequestElsewhere(
            [this](const std::string& channel, const SharedBytes& request) { deliverHelpRequest(channel, request); });
    }

    // Where operations that arrive on their own run: a probe's answer comes
    // on the connection's strand and is handed to post as an operation. The
    // server posts to its rules thread; unset, they run at once on the thread
    // that brings them (tests). Set before any connection joins.
    using OperationPost = std::function<void(std::function<void()>)>;
    void runOperationsOn(OperationPost post) { post_ = std::move(post); }
    // Runs operation where the hub's operations run (see runOperationsOn):
    // for work that arrives off the rules thread, e.g. a bridge's end.
    void schedule(std::function<void()> operation) {
        if (post_) return post_(std::move(operation));
        operation();
    }

    // How a connection reached this instance: from a client, or over a
    // bridge from another instance (never bridged on again).
    enum class Arrival { client, bridge };

    // Makes the hub one of several instances sharing its state, reached at
    // address, bridging a client whose room lives on another instance
    // through dialer (which must outlive the hub's connections). Announces
    // the instance at once.
    void joinCluster(BridgeDialer* dialer, const std::string& address);

    // source: the address key the connection is counted under.
    void join(const std::shared_ptr<Peer>& peer, const JoinRequest& request, const std::string& source = {},
              Arrival arrival = Arrival::client);
    // A bridge of client could not reach the instance holding its room, after
    // the dialer's own retries. Unless that instance has since gone (its
    // liveness key lapsed, and the room is taken over here), the client is
    // refused with 1013: a failed dial proves nothing about a live instance.
    // instance: the one that could not be reached; a room that has moved to
    // another live instance meanwhile is bridged there.
    void bridgeFailed(const std::shared_ptr<Peer>& client, const Bridge* bridge, const JoinRequest& request,
                      const std::string& instance, bool announced);
    // A viewer's bridge dropped (the far instance went away): the viewer is
    // told its host is gone if it had one, and waits for the room's next host
    // wherever the room lives now (bridged again while its instance lives).
    void bridgeLost(const std::shared_ptr<Peer>& client, const Bridge* bridge, const JoinRequest& request,
                    const std::string& instance, bool toldHost);
    void onBinary(Peer& peer, const SharedBytes& data);
    void leave(Peer& peer);
    // Ends lingering rooms, sends away viewers that waited too long, drops
    // expired help requests. Called every second by the server.
    void sweep();
    // Forgets every peer (server shutdown).
    void clear();
    // A room and its peers point at each other: the hub breaks those links
    // when it goes, so a hub ended with peers still joined frees them.
    ~Hub();
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    // The secret instances of the cluster prove themselves with, once known.
    // Safe from any thread without the hub's lock.
    std::optional<std::string> clusterSecret() const { return shared_->clusterSecret(); }

    // Takes only the forwarding lock (never waits on the shared state): the
    // store's counts are those after the last operation.
    struct Stats {
        std::size_t rooms = 0;
        std::size_t codes = 0;
        std::size_t helpers = 0;
        std::size_t storedRequests = 0;
    };
    Stats stats() const;

private:
    using RoomPtr = std::shared_ptr<Room>;
    class RuleLock;
    // Asks the shared state with the forwarding lock let go (the rules lock
    // stays held): call(*shared_).
    template <typename Call>
    decltype(auto) ask(Call&& call);
    void joinHost(const std::shared_ptr<Peer>& peer, const JoinRequest& request, const std::string& source);
    // What placing does with a client whose room lives on another live instance.
    enum class Elsewhere {
        bridge,  // bridges it there
        stay,    // keeps it here (it came over a bridge)
        refuse,  // refuses it if that is the instance its bridge failed to reach, else bridges it
    };
    struct Placement {
        bool handled = false;  // bridged elsewhere, or refused
        std::string claimed;   // a room this instance has just become the holder of
        // A viewer's short code as placing it read it from the store: the
        // room it names, empty when it names none. The join reads it here
        // rather than asking the store again.
        std::optional<std::string> codeRoom;
    };
    void joinViewer(const std::shared_ptr<Peer>& peer, const JoinRequest& request, const Placement& placement,
                    bool announced = false);
    Placement placeRoom(const std::shared_ptr<Peer>& peer, const JoinRequest& request, Elsewhere elsewhere,
                        bool announced, const std::string& unreachable = {});
    // Counts a viewer's code look-up; false when it was refused (and closed).
    bool countCodeLookup(const std::shared_ptr<Peer>& peer, const JoinRequest& request);
    void joinHere(const std::shared_ptr<Peer>& peer, const JoinRequest& request, const std::string& source,
                  const Placement& placement, bool announced);
    void joinHelper(const std::shared_ptr<Peer>& peer, const JoinRequest& request);
    void bindHost(Room& room, const std::shared_ptr<Peer>& host, const std::string& wanted);
    void hostProbeDone(const RoomPtr& room, const std::shared_ptr<Peer>& old, bool alive);
    void bindLatestCandidate(Room& room);
    void refuseHostCandidates(Room& room);
    void admitViewer(Room& room, const std::shared_ptr<Peer>& viewer, JoinMode mode, bool announced = false);
    void viewerProbeDone(const RoomPtr& room, const std::shared_ptr<Peer>& old, const std::weak_ptr<Peer>& candidate,
                         bool alive);
    void tellHostViewerGone(const RoomPtr& room);
    void leaveHost(Peer& peer);
    void leaveViewer(Peer& peer);
    // A host's or viewer's binary message to its partner (forwarding lock held).
    void forward(Peer& peer, const SharedBytes& data);
    void answerNotify(Peer& peer, const SharedBytes& data);
    // A request announced on another instance, for the helper pages here.
    void deliverHelpRequest(const std::string& channel, const SharedBytes& request);
    RoomPtr findOrCreateRoom(const std::string& id, std::size_t cap);
    struct CodeLookup {
        RoomPtr room;        // null: not held by this instance
        bool known = false;  // the code names some room
        std::string roomId;  // the room it names
    };
    // codeRoom: the code already read while placing the viewer (unset: read it now).
    Result<CodeLookup> roomByCode(const std::string& code, const std::optional<std::string>& codeRoom);
    void retireIfEmpty(const RoomPtr& room);
    void eraseRoom(const Room& room);

    const HubLimits limits_;
    const Clock clock_;
    mutable std::mutex rules_;  // the rules lock
    mutable std::mutex mu_;     // the forwarding lock
    RuleLock* ruleLock_ = nullptr;  // the operation holding the rules lock
    SharedState::Counts sharedCounts_;  // the store's, as the last operation left them (forwarding lock)
    OperationPost post_;
    std::unordered_map<std::string, RoomPtr> rooms_;
    std::unordered_map<std::string, std::vector<std::shared_ptr<Peer>>> helpers_;
    JoinOverlap helperJoins_;
    // Last: a store's own thread may still deliver into the hub until it is gone.
    std::unique_ptr<SharedState> shared_;
    BridgeDialer* bridges_ = nullptr;
};

}  // namespace zintra::relay
