// The relay's hub under random sequences of connections: hosts binding rooms
// (with or without a wished-for short code, from the room's first address or
// another), viewers joining by link and by code, helper pages and notify
// connections, binary messages of any bytes and size, connections ending,
// pongs and probe deadlines, and time passing with the server's sweep. Every
// join goes through the query parser. Limits are drawn small so that every
// refusal is reached.
//
// After every step the connections' records, the rooms they point at and what
// each client was told must agree:
//   - every client not sent away waits in its room or holds its place there;
//     a room's host, viewer and those waiting are distinct live clients of
//     the right role, and no two live rooms share an id or a short code;
//   - a host believes it has a viewer exactly while its room has one, and a
//     viewer believes it has a host exactly while its room has one (so each
//     was told "gone" when its partner left), with the mode and code the
//     room holds;
//   - a binary message reaches exactly the sender's partner, and a host's
//     only once it answered a ping sent after its last "gone"; a help request
//     reaches every helper page of its channel once, and the notify
//     connection learns how many there are; nothing reaches anyone else;
//   - a helper page hears only its channel's requests, each once, none older
//     than their time.
// At the end every connection leaves, the rooms linger out, and the hub must
// hold none of them; or the server stops (the hub is cleared first) and the
// connections then leave a hub that holds nothing.
//
// As one instance of a cluster (chosen by the input) it also meets rooms that
// live on other instances (hub_cluster.hpp), which come and go, lapse and
// stop answering, and Redis going away and coming back. Further steps: a
// bridge's dial succeeding (the far instance greets the client) or failing,
// the far end's partner arriving or leaving, the far instance dropping, and
// bridged clients arriving from other instances with their signed requests,
// genuine, replayed or forged. Then also:
//   - a host or viewer whose room another live instance holds is bridged
//     there, to its address, with the client's own query and address, and
//     nowhere else; its messages go into its bridge and reach no one here;
//     its leaving ends the bridge once; one that came over a bridge stays;
//   - a failed dial never takes a room from a live holder (the client is
//     refused with 1013); a lapsed holder's room is taken over here, or the
//     client is bridged to the room's new holder;
//     a lost bridge tells a viewer its host is gone if it had one and places
//     it again without a second greeting;
//   - the gate takes a bridge request exactly when it is signed with the
//     cluster's secret for that query and address, within 30 s of the
//     receiver's clock, with a nonce it has not taken before, and stamped
//     no earlier than the nonces it has forgotten (the clock may go back);
//   - whatever needed Redis while it was away is refused with 1011, while
//     paired rooms and bridges keep forwarding; an instance never lets go of
//     the code of a room another instance holds, and once every room has
//     lingered out none is held in its name.
#include "hub_cluster.hpp"
#include "hub_peer.hpp"
#include "relay/cluster/bridge_protocol.hpp"
#include "relay/control_messages.hpp"
#include "relay/hub.hpp"
#include "relay/ids.hpp"
#include "relay/join_request.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace zintra::relay;
using zintra::fuzz::ClusterModel;
using zintra::fuzz::FakeBridge;
using zintra::fuzz::FakeBridges;
using zintra::fuzz::FakeClusterState;
using zintra::fuzz::HubPeer;
using zintra::fuzz::require;
using namespace std::chrono_literals;

constexpr std::array<const char*, 3> kRooms{"Room-A_12345", "Room-B_12345", "Room-C_12345"};
constexpr std::array<const char*, 2> kChannels{"Chan-A_12345", "Chan-B_12345"};
constexpr std::array<const char*, 4> kSources{"192.0.2.1", "192.0.2.2", "2001:db8::/64", ""};
// Codes other instances hand out for the rooms they hold.
constexpr std::array<const char*, 2> kFarCodes{"FARX", "QRST"};
constexpr std::array<const char*, 3> kFarInstances{"i-far-1", "i-far-2", "[2001:db8::3]:8080"};
constexpr long long kWallStart = 1'700'000'000'000;
constexpr std::size_t kMaxClients = 20;
constexpr int kMaxSteps = 160;

struct Client {
    std::shared_ptr<HubPeer> peer;
    JoinRequest request;
};

struct Origin {
    std::string channel;
    TimePoint at;
};

// A bridge request one instance sent another, as the driver made it.
struct SentBridgeRequest {
    std::string header;
    std::string target;
    std::string source;
    bool genuine = false;  // signed with the cluster's secret for this target and source
    long long stamp = 0;
    std::string nonce;
};

class Driver {
public:
  Driver(FuzzedDataProvider& in, HubLimits limits, bool cluster)
      : in_(in), limits_(limits), cluster_(cluster), bridges_(model_) {
      if (!cluster_) {
          hub_ = std::make_unique<Hub>(limits, [this] { return now_; });
          return;
      }
      if (in_.ConsumeBool()) model_.secret = randomHex(32);
      // The relay's Redis store keeps a code at least 3 s past its last renewal.
      const auto codeLinger = std::max<std::chrono::milliseconds>(limits.roomLinger, 3s);
      auto store = std::make_unique<FakeClusterState>(
          model_, limits.help,
          CountedLimits{.viewerJoinsPerRoom = limits.codeJoinsPerRoomPerMinute},
          [this] { return now_; }, codeLinger);
      store_ = store.get();
      hub_ = std::make_unique<Hub>(
          limits, [this] { return now_; }, std::move(store));
      hub_->joinCluster(&bridges_, "here:8080");
  }

    void step() {
        for (auto& c : clients_) c.peer->settleDoomed();
        switch (in_.ConsumeIntegralInRange<int>(0, cluster_ ? 16 : 11)) {
            case 0: joinHost(); break;
            case 1: joinViewerByLink(); break;
            case 2: joinViewerByCode(); break;
            case 3: joinListener("helper"); break;
            case 4: joinListener("notify"); break;
            case 5: joinRaw(); break;
            case 6:
            case 7: send(); break;
            case 8: leave(); break;
            case 9: answerProbe(); break;
            case 10: passTime(); break;
            case 11: return shutDown();
            case 12:
                arriveOverBridge();
                break;
            case 13:
                dialDone();
                break;
            case 14:
                farPartnerMoves();
                break;
            case 15:
                farInstanceDrops();
                break;
            case 16:
                clusterChanges();
                break;
        }
        for (auto& c : clients_) c.peer->settleDoomed();
        if (!shutDown_) check();
    }

    bool done() const { return shutDown_; }

    // Everyone leaves; once the rooms have lingered out the hub must hold
    // nothing and no connection.
    void finish() {
        if (!shutDown_) {
            for (auto& c : clients_) {
                if (!c.peer->left()) end(*c.peer);
            }
            check();
            require(hub_->stats().helpers == 0, "helper pages counted after all left");
            now_ += limits_.roomLinger;
            hub_->sweep();
            const auto stats = hub_->stats();
            require(stats.rooms == 0 && stats.codes == 0, "rooms or codes outlived their linger");
            require(model_.heldHere() == 0,
                    "a room that lingered out is still held in the instance's name");
            for (const auto& b : bridges_.bridges) {
                require(b->closed || b->state == FakeBridge::State::ended,
                        "a bridge outlived its client");
            }
        }
        std::vector<std::weak_ptr<HubPeer>> gone;
        for (auto& c : clients_) gone.push_back(c.peer);
        clients_.clear();
        for (const auto& g : gone) require(g.expired(), "the hub keeps a connection that left");
        hub_.reset();
    }

private:
    std::string query(const char* role, const std::string& rest) {
        std::string q = std::string("role=") + role + "&" + rest;
        if (in_.ConsumeBool()) q += "&" + in_.ConsumeRandomLengthString(24);  // keys it ignores, or breaks it
        return q;
    }
    std::string pickSource() { return in_.PickValueInArray(kSources); }

    // A code some host was given, if any.
    std::string someGivenCode() {
        std::vector<std::string> given;
        for (const auto& c : clients_) {
            if (!c.peer->code().empty()) given.push_back(c.peer->code());
        }
        if (store_) {
            const auto far = store_->farCodes();
            given.insert(given.end(), far.begin(), far.end());
        }
        if (given.empty()) return "ABCD";
        return given[in_.ConsumeIntegralInRange<std::size_t>(0, given.size() - 1)];
    }

    void joinHost() {
        std::string rest = std::string("room=") + in_.PickValueInArray(kRooms);
        switch (in_.ConsumeIntegralInRange<int>(0, 4)) {
            case 0: break;
            case 1: rest += "&short=ABCD"; break;
            case 2: rest += "&short=WXYZ"; break;
            case 3: rest += "&short=" + someGivenCode(); break;
            case 4: rest += "&short=AB1D"; break;  // malformed: counts as none
        }
        const auto text = query("host", rest);
        join(text, pickSource());
    }

    void joinViewerByLink() {
        const auto text = query("viewer", std::string("room=") + in_.PickValueInArray(kRooms));
        join(text, pickSource());
    }

    void joinViewerByCode() {
        std::string code;
        switch (in_.ConsumeIntegralInRange<int>(0, 3)) {
            case 0: code = someGivenCode(); break;
            case 1:
                code = someGivenCode();
                std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return std::tolower(c); });
                break;
            case 2: code = "WXYZ"; break;
            case 3: code = in_.ConsumeRandomLengthString(17); break;
        }
        const auto text = query("viewer", "code=" + code);
        join(text, pickSource());
    }

    void joinListener(const char* role) {
        const auto text = query(role, std::string("ch=") + in_.PickValueInArray(kChannels));
        join(text, pickSource());
    }

    void joinRaw() {
        const auto text = in_.ConsumeRandomLengthString(96);
        join(text, pickSource());
    }

    void join(const std::string& text, const std::string& source,
              Hub::Arrival arrival = Hub::Arrival::client) {
        if (clients_.size() >= kMaxClients) return;
        auto request = parseJoinQuery(text);
        if (!request) return;  // the session closes it with 4400; the hub never sees it
        auto peer = std::make_shared<HubPeer>(request->role, cluster_);
        clients_.push_back(Client{peer, *request});
        const auto refusals = model_.refusals;
        const bool reachable = model_.reachable;
        bridges_.arrivingOverBridge(arrival == Hub::Arrival::bridge);
        hub_->join(peer, *request, source, arrival);
        bridges_.arrivingOverBridge(false);
        if (model_.refusals != refusals)
            require(peer->closeStatus() == 1011, "a join Redis failed was not refused with 1011");
        if (!reachable && (request->role == Role::helper ||
                           (request->role == Role::viewer && request->mode == JoinMode::code))) {
            require(peer->closeStatus() == 1011 || peer->closeStatus() == 4429,
                    "a look-up went through while Redis was away");
        }
        checkPlacedByCode(clients_.back());
        if (const auto* bridge = bridgeOf(*peer)) {
            checkBridged(clients_.back(), peer->membership.room.get());
            require(model_.liveHolder(roomOf(*request)) == bridge->target.instance,
                    "a client was bridged elsewhere than to its room's holder");
        }
        if (request->role == Role::helper && !peer->closing()) checkStoredRequests(*peer, request->channel);
        if (request->role == Role::viewer && !peer->closing() && !peer->joinedRoom().empty() &&
            request->mode == JoinMode::link) {
            require(peer->joinedRoom() == request->room, "a viewer by link joined another room");
        }
    }

    void checkStoredRequests(const HubPeer& helper, const std::string& channel) {
        for (const auto& r : helper.received()) {
            const auto it = origins_.find(r.get());
            require(it != origins_.end() && it->second.channel == channel, "a helper page got another channel's request");
            require(now_ - it->second.at < limits_.help.ttl, "a helper page got an expired request");
        }
    }

    Client* pickClient() {
        if (clients_.empty()) return nullptr;
        return &clients_[in_.ConsumeIntegralInRange<std::size_t>(0, clients_.size() - 1)];
    }

    std::vector<std::size_t> receivedCounts() const {
        std::vector<std::size_t> counts;
        for (const auto& c : clients_) counts.push_back(c.peer->received().size());
        return counts;
    }

    void send() {
        Client* sender = pickClient();
        if (!sender) return;
        auto data = std::make_shared<const std::string>(in_.ConsumeRandomLengthString(4096));
        HubPeer& from = *sender->peer;
        if (from.closing()) return;  // the session reads nothing more once it is closing
        if (auto* bridge = bridgeOf(from)) return sendOverBridge(from, *bridge, data);

        // Who must get it, judged from what the sender was told.
        std::set<const Peer*> expected;
        const auto& room = from.membership.room;
        if (from.role() == Role::host && from.paired() && !from.fenced()) expected.insert(room->viewer.get());
        if (from.role() == Role::viewer && from.paired()) expected.insert(room->host.get());
        std::size_t pages = 0;
        if (from.role() == Role::notify) {
            for (const auto& c : clients_) {
                if (isPage(c, sender->request.channel)) expected.insert(c.peer.get());
            }
            pages = expected.size();
            origins_.emplace(data.get(), Origin{sender->request.channel, now_});
        }
        kept_.push_back(data);

        const auto before = receivedCounts();
        const auto refusals = model_.refusals;
        hub_->onBinary(from, data);
        const bool refused = model_.refusals != refusals;
        for (std::size_t i = 0; i < clients_.size(); ++i) {
            const auto& got = clients_[i].peer->received();
            // A recipient that is closing drops it in its session.
            if (expected.contains(clients_[i].peer.get()) && !clients_[i].peer->closing() &&
                !refused) {
                require(got.size() == before[i] + 1 && got.back() == data, "a message missed its recipient");
            } else {
                require(got.size() == before[i], "a message reached a connection it was not for");
            }
        }
        if (from.role() == Role::notify && refused) {
            require(from.closeStatus() == 1011 && !from.online(),
                    "a help request Redis failed was not refused with 1011");
        } else if (from.role() == Role::notify) {
            require(from.online() == pages, "a notify connection was told a wrong number of pages");
            require(from.closeStatus() == 1000, "a notify connection was not closed after its request");
        }
    }

    void sendOverBridge(HubPeer& from, FakeBridge& bridge, const SharedBytes& data) {
        const auto before = receivedCounts();
        const auto sent = bridge.sent.size();
        hub_->onBinary(from, data);
        require(bridge.sent.size() == sent + 1 && bridge.sent.back() == data,
                "a bridged client's message missed its bridge");
        require(receivedCounts() == before, "a bridged client's message reached a connection here");
    }

    static bool isPage(const Client& c, const std::string& channel) {
        return c.request.role == Role::helper && c.request.channel == channel && !c.peer->closing();
    }

    void end(HubPeer& peer) {
        auto* bridge = bridgeOf(peer);
        hub_->leave(peer);
        require(bridge == nullptr || bridge->closed,
                "a bridged client left without ending its bridge");
        peer.ended();
    }

    // The server stops: the hub forgets everything, then every connection
    // ends (answering its open probes) and leaves a hub that holds nothing.
    void shutDown() {
        hub_->clear();
        for (auto& c : clients_) {
            if (!c.peer->left()) end(*c.peer);
        }
        const auto stats = hub_->stats();
        require(stats.rooms == 0 && stats.codes == 0 && stats.helpers == 0, "the hub kept something past clear");
        shutDown_ = true;
    }

    void leave() {
        if (Client* c = pickClient(); c && !c->peer->left()) end(*c->peer);
    }

    void answerProbe() {
        Client* c = pickClient();
        if (!c || c->peer->left() || c->peer->openProbes() == 0) return;
        if (in_.ConsumeBool()) return c->peer->timeOut();
        c->peer->pong(in_.ConsumeIntegralInRange<std::size_t>(0, c->peer->openProbes() - 1));
    }

    void passTime() {
        constexpr std::array<std::chrono::milliseconds, 4> kUnits{1ms, 10ms, 200ms, 2000ms};
        const auto unit = in_.PickValueInArray(kUnits);
        now_ += unit * in_.ConsumeIntegralInRange<int>(0, 1000);
        hub_->sweep();
    }

    // A viewer by code just placed here is in the room its code names (one
    // taken over from a lost instance may have no code of its own yet).
    void checkPlacedByCode(const Client& c) const {
        const auto& room = c.peer->membership.room;
        if (!cluster_ || c.request.mode != JoinMode::code || !room || c.peer->closing()) return;
        const bool named = store_->peekCode(c.request.shortCode) == room->id;
        require(c.request.shortCode == room->code || named,
                "a viewer by code placed in a room of another code");
    }

    const Client& clientFor(const HubPeer& peer) const {
        const Client* c = clientOf(&peer);
        require(c != nullptr, "a bridge for a connection the driver never made");
        return *c;
    }

    bool wasBridged(const HubPeer& peer) const {
        return std::any_of(bridges_.bridges.begin(), bridges_.bridges.end(),
                           [&](const auto& b) { return b->everFor == &peer; });
    }

    // The bridge a client sends into, if it is bridged.
    FakeBridge* bridgeOf(const HubPeer& peer) const {
        return static_cast<FakeBridge*>(peer.membership.bridge.get());
    }

    // A client the hub bridged: to its room's live holder elsewhere, with
    // its own request, and holding no place here.
    void checkBridged(const Client& c, const Room* room) const {
        const auto* bridge = bridgeOf(*c.peer);
        require(room == nullptr, "a bridged client also holds a place here");
        require(bridge->client == c.peer && !bridge->closed &&
                    bridge->state != FakeBridge::State::ended,
                "a client sends into a bridge that is not its own live one");
        const auto& r = c.request;
        require(bridgeQuery(bridge->request) == bridgeQuery(r),
                "a client was bridged with another query");
    }

    // What the hub asks of a new bridge is checked when it opens it; here the
    // target must be the live holder of the room at that moment.
    std::string roomOf(const JoinRequest& r) const {
        if (r.role == Role::viewer && r.mode == JoinMode::code)
            return store_->peekCode(r.shortCode).value_or("");
        return r.room;
    }

    FakeBridge* pickBridge(FakeBridge::State state) {
        std::vector<FakeBridge*> found;
        for (const auto& b : bridges_.bridges) {
            if (!b->closed && b->state == state) found.push_back(b.get());
        }
        if (found.empty()) return nullptr;
        return found[in_.ConsumeIntegralInRange<std::size_t>(0, found.size() - 1)];
    }

    long long wallMs() const {
        return kWallStart +
               std::chrono::duration_cast<std::chrono::milliseconds>(now_.time_since_epoch())
                   .count() +
               wallShift_;
    }

    // Another instance bridges a client here. Its request is genuine,
    // replayed, or forged; the gate must take exactly the genuine, fresh,
    // timely ones, and those join as the client, never bridged on.
    void arriveOverBridge() {
        JoinRequest request;
        switch (in_.ConsumeIntegralInRange<int>(0, 2)) {
            case 0:
                request.role = Role::host;
                request.room = in_.PickValueInArray(kRooms);
                if (in_.ConsumeBool()) request.shortCode = someGivenCode();
                break;
            case 1:
                request.role = Role::viewer;
                request.room = in_.PickValueInArray(kRooms);
                break;
            case 2:
                request.role = Role::viewer;
                request.mode = JoinMode::code;
                request.shortCode = someGivenCode();
                break;
        }
        const auto query = bridgeQuery(request);
        const auto parsed = parseJoinQuery(query);
        require(parsed && bridgeQuery(*parsed) == query,
                "the far instance reads a bridge's query otherwise");

        SentBridgeRequest sent;
        sent.target = std::string(kBridgePath) + "?" + query;
        sent.source = pickSource();
        const long long stamp = wallMs() + 1000LL * in_.ConsumeIntegralInRange<int>(-40, 40);
        const std::string secret = model_.secret.value_or("");
        switch (in_.ConsumeIntegralInRange<int>(0, 4)) {
            case 0:
                sent = signed_(secret, sent.target, sent.source, stamp, !secret.empty());
                break;
            case 1:
                if (sentRequests_.empty()) return;
                sent = sentRequests_[in_.ConsumeIntegralInRange<std::size_t>(
                    0, sentRequests_.size() - 1)];
                break;
            case 2: {
                sent = signed_(secret, sent.target, sent.source, stamp, false);
                const auto at = in_.ConsumeIntegralInRange<std::size_t>(0, sent.header.size() - 1);
                sent.header[at] =
                    static_cast<char>(sent.header[at] ^ in_.ConsumeIntegralInRange<int>(1, 255));
                break;
            }
            case 3:
                sent = signed_(randomHex(32), sent.target, sent.source, stamp, false);
                break;
            case 4: {
                const auto other = signed_(secret, sent.target, "198.51.100.7", stamp, false);
                sent.header = other.header;
                break;
            }
        }
        if (sentRequests_.size() < 16) sentRequests_.push_back(sent);

        // A genuine request in the window makes the gate forget nonces
        // stamped before the window; from then on it refuses requests
        // stamped before that, also once the clock has been set back.
        const long long now = wallMs();
        const long long skew = 30'000;
        const bool inWindow = sent.stamp >= now - skew && sent.stamp <= now + skew;
        if (sent.genuine && inWindow) forgottenBefore_ = std::max(forgottenBefore_, now - skew);
        const bool expected = sent.genuine && inWindow && sent.stamp >= forgottenBefore_ &&
                              !admittedNonces_.contains(sent.nonce);
        const bool admitted = gate_.admit(secret, sent.header, sent.target, sent.source, now);
        require(admitted == expected,
                expected ? "the gate refused a genuine bridge request"
                         : "the gate took a forged, replayed or stale bridge request");
        if (!admitted) return;
        admittedNonces_.insert(sent.nonce);
        join(sent.target.substr(sent.target.find('?') + 1), sent.source, Hub::Arrival::bridge);
    }

    static SentBridgeRequest signed_(const std::string& secret, const std::string& target,
                                     const std::string& source, long long stamp, bool genuine) {
        SentBridgeRequest sent;
        sent.header = signBridgeRequest(secret, target, source, stamp);
        sent.target = target;
        sent.source = source;
        sent.genuine = genuine;
        sent.stamp = stamp;
        const auto dot = sent.header.find('.');
        sent.nonce = sent.header.substr(dot + 1, sent.header.find('.', dot + 1) - dot - 1);
        return sent;
    }

    // A dial ends: the far instance greets the client as it would one of
    // its own, or the dial fails and the hub places the client again.
    void dialDone() {
        FakeBridge* bridge = pickBridge(FakeBridge::State::dialing);
        if (!bridge) return;
        const bool reached =
            in_.ConsumeBool() && model_.others.at(bridge->target.instance).dialable;
        auto client = bridge->client;
        if (!reached) {
            bridge->state = FakeBridge::State::ended;
            const auto refusals = model_.refusals;
            hub_->bridgeFailed(client, bridge, bridge->request, bridge->target.instance,
                               bridge->announced);
            checkPlacedByCode(clientFor(*client));
            if (model_.refusals != refusals) {
                require(client->closeStatus() == 1011,
                        "a move Redis failed was not refused with 1011");
            } else if (model_.liveHolder(roomOf(bridge->request)) == bridge->target.instance &&
                       client->membership.joined && !client->membership.room && !client->membership.bridge) {
                // Not taken over from its live holder: unless a room open here
                // took (or refused) the client, it is refused with 1013.
                require(client->closing(), "a client whose room's live instance could not be reached was left open");
            }
            bridge->client.reset();
            if (client->membership.bridge) {
                require(client->membership.bridge.get() != bridge, "a failed bridge is still used");
                require(bridgeOf(*client)->target.instance != bridge->target.instance,
                        "a client was bridged again to the instance it could not reach");
            }
            return;
        }
        bridge->state = FakeBridge::State::open;
        bridge->farHasPartner = in_.ConsumeBool();
        const auto& r = bridge->request;
        if (r.role == Role::host) {
            client->sendText(control::code(in_.PickValueInArray(kFarCodes)));
            if (bridge->farHasPartner) client->sendText(control::peer(JoinMode::link));
        } else if (roomOf(r).empty()) {
            // The code names no room any more: the far instance refuses it
            // and the bridge passes its close on.
            bridge->state = FakeBridge::State::ended;
            bridge->client.reset();
            client->close(4404, "unknown code");
        } else if (!bridge->announced) {
            client->sendText(control::joined(roomOf(r), bridge->farHasPartner));
        } else if (bridge->farHasPartner) {
            client->sendText(control::host());
        }
    }

    // The far room's partner arrives or leaves; the bridge passes the news on.
    void farPartnerMoves() {
        FakeBridge* bridge = pickBridge(FakeBridge::State::open);
        if (!bridge || bridge->client->closing()) return;
        bridge->farHasPartner = !bridge->farHasPartner;
        if (!bridge->farHasPartner) return bridge->client->sendText(control::gone());
        if (bridge->request.role == Role::host)
            return bridge->client->sendText(control::peer(JoinMode::code));
        bridge->client->sendText(control::host());
    }

    // The far instance goes away without closing: a host is dropped, a viewer
    // told its host is gone (if it had one) and placed again.
    void farInstanceDrops() {
        FakeBridge* bridge = pickBridge(FakeBridge::State::open);
        if (!bridge) return;
        bridge->state = FakeBridge::State::ended;
        auto client = std::move(bridge->client);
        if (bridge->request.role == Role::host) return client->abort();
        const auto refusals = model_.refusals;
        const bool toldHost = client->paired();
        const auto said = client->said().size();
        hub_->bridgeLost(client, bridge, bridge->request, bridge->target.instance, toldHost);
        checkPlacedByCode(clientFor(*client));
        if (model_.refusals != refusals)
            require(client->closeStatus() == 1011, "a move Redis failed was not refused with 1011");
        if (toldHost && !client->closing())
            require(client->said().size() > said, "a viewer was not told its bridged host is gone");
    }

    // The rest of the cluster changes: Redis goes or returns, an instance's
    // key lapses or comes back, it stops or starts answering dials, it takes
    // a room (with a code of its own) or lets one go, the secret arrives, or
    // the wall clock is set.
    void clusterChanges() {
        auto& other = model_.others.at(in_.PickValueInArray(kFarInstances));
        const std::string instance = in_.PickValueInArray(kFarInstances);
        const std::string room = in_.PickValueInArray(kRooms);
        switch (in_.ConsumeIntegralInRange<int>(0, 6)) {
            case 0:
                model_.reachable = !model_.reachable;
                break;
            case 1:
                other.keyAlive = !other.keyAlive;
                break;
            case 2:
                other.dialable = !other.dialable;
                break;
            case 3:
                if (!model_.others.at(instance).keyAlive) break;
                model_.holders[room] = instance;
                model_.abandoned.erase(room);
                if (in_.ConsumeBool())
                    store_->claimElsewhere(in_.PickValueInArray(kFarCodes), room);
                break;
            case 4:
                if (auto it = model_.holders.find(room);
                    it != model_.holders.end() && it->second != zintra::fuzz::kHere) {
                    model_.holders.erase(it);
                    store_->releaseElsewhere(room);
                }
                break;
            case 5:
                if (!model_.secret) model_.secret = randomHex(32);
                break;
            case 6:
                wallShift_ += 1000LL * in_.ConsumeIntegralInRange<int>(-60, 60);
                break;
        }
    }

    const Client* clientOf(const Peer* peer) const {
        for (const auto& c : clients_) {
            if (c.peer.get() == peer) return &c;
        }
        return nullptr;
    }

    // A room's member: a client of the role, in the room, neither gone nor sent away.
    const Client& member(const Peer* peer, const Room* room, Role role) const {
        const Client* c = clientOf(peer);
        require(c != nullptr, "a room holds a connection that never joined");
        require(!c->peer->left(), "a room holds a connection that left");
        require(c->request.role == role, "a room holds a connection of another role");
        require(c->peer->membership.room.get() == room, "a room holds a connection that belongs elsewhere");
        return *c;
    }

    void check() const {
        std::set<const Room*> rooms;
        std::map<std::string, std::size_t> pages;
        for (const auto& c : clients_) {
            const auto& m = c.peer->membership;
            if (c.peer->left()) {
                require(!m.room, "a connection that left still points at its room");
                continue;
            }
            if (m.room) rooms.insert(m.room.get());
            if (c.peer->closing()) continue;
            require(m.joined, "a client not sent away is not joined");
            if (m.bridge) {
                checkBridged(c, m.room.get());
                continue;
            }
            if (c.request.role == Role::host || c.request.role == Role::viewer) {
                require(m.room != nullptr, "a client not sent away is in no room");
                const Room& r = *m.room;
                const bool placed =
                    c.request.role == Role::host
                        ? r.host == c.peer || std::any_of(r.hostCandidates.begin(), r.hostCandidates.end(),
                                                          [&](const HostCandidate& h) { return h.peer == c.peer; })
                        : r.viewer == c.peer || r.viewerCandidate == c.peer;
                require(placed, "a client not sent away has no place in its room");
            }
            if (c.request.role == Role::helper) ++pages[c.request.channel];
            if (c.request.role == Role::helper) checkHelperInbox(c);
        }
        std::size_t allPages = 0;
        for (const auto& [channel, n] : pages) {
            require(n <= limits_.maxHelpersPerChannel, "more helper pages than a channel takes");
            allPages += n;
        }
        const auto stats = hub_->stats();
        require(stats.helpers == allPages, "helper pages counted differ from those open");

        std::set<std::string> liveIds;
        std::set<std::string> liveCodes;
        for (const Room* r : rooms) {
            require(r->code.empty() || validShortCode(r->code), "a room holds a malformed code");
            const bool live = checkRoom(*r);
            if (!live) continue;
            require(liveIds.insert(r->id).second, "two live rooms share an id");
            if (!r->code.empty()) require(liveCodes.insert(r->code).second, "two live rooms share a code");
        }
        require(stats.rooms >= liveIds.size() && stats.rooms <= limits_.maxRooms, "room count out of bounds");
        require(model_.heldHere() <= stats.rooms,
                "the instance holds rooms in Redis it does not have");
        for (const auto& b : bridges_.bridges) {
            if (b->closed || b->state == FakeBridge::State::ended) continue;
            require(b->client->membership.bridge.get() == b.get(),
                    "a live bridge its client no longer uses");
        }
    }

    // Checks one room's members against what they were told; whether anyone
    // not sent away is in it.
    bool checkRoom(const Room& r) const {
        bool live = false;
        const HubPeer* host = nullptr;
        const HubPeer* viewer = nullptr;
        if (r.host) {
            host = member(r.host.get(), &r, Role::host).peer.get();
            require(!host->closing(), "a room's host was sent away");
            require(host->code() == r.code, "a host was told another code than its room's");
            require(host->paired() == (r.viewer != nullptr), "a host is wrong about having a viewer");
            live = true;
        }
        if (r.viewer) {
            const Client& v = member(r.viewer.get(), &r, Role::viewer);
            viewer = v.peer.get();
            require(v.request.mode == r.viewerMode, "a room's viewer mode differs from its join");
            // In a cluster the codes of other instances' rooms come and go:
            // there a viewer's room is checked as it is placed.
            if (v.request.mode == JoinMode::code && !cluster_) {
                require(v.request.shortCode == r.code,
                        "a viewer by code in a room of another code");
            }
            require(viewer->joinedRoom() == r.id, "a viewer was told another room");
            if (!viewer->closing()) {
                require(viewer->paired() == (r.host != nullptr), "a viewer is wrong about having a host");
                live = true;
            } else {
                require(viewer->closeStatus() == 4408, "a room's viewer was sent away but kept");
            }
            if (host) require(host->partnerMode() == v.request.mode, "a host was told another join mode");
        }
        if (r.viewerCandidate) {
            const auto& w = *member(r.viewerCandidate.get(), &r, Role::viewer).peer;
            // One that was bridged before heard of the far room, but holds no host now.
            const bool toldNothingHere = w.said().empty() || (wasBridged(w) && !w.paired());
            require(&w != viewer && !w.closing() && toldNothingHere,
                    "a waiting viewer was told something or sent away");
            live = true;
        }
        std::set<const Peer*> waiting;
        for (const auto& h : r.hostCandidates) {
            const auto& w = *member(h.peer.get(), &r, Role::host).peer;
            require(&w != host && !w.closing() && w.said().empty(), "a waiting host was told something or sent away");
            require(waiting.insert(&w).second, "a host waits twice");
            live = true;
        }
        require(r.hostCandidates.empty() || host != nullptr, "hosts wait in a room without a host");
        return live;
    }

    void checkHelperInbox(const Client& page) const {
        std::set<const std::string*> seen;
        for (const auto& r : page.peer->received()) {
            const auto it = origins_.find(r.get());
            require(it != origins_.end() && it->second.channel == page.request.channel,
                    "a helper page got what was not its channel's request");
            require(seen.insert(r.get()).second, "a helper page got a request twice");
        }
    }

    FuzzedDataProvider& in_;
    const HubLimits limits_;
    const bool cluster_;
    ClusterModel model_;
    FakeBridges bridges_;
    FakeClusterState* store_ = nullptr;  // the hub's, in a cluster
    BridgeGate gate_;
    std::vector<SentBridgeRequest> sentRequests_;
    std::set<std::string> admittedNonces_;
    long long wallShift_ = 0;
    long long forgottenBefore_ = std::numeric_limits<long long>::min();
    TimePoint now_{};
    std::vector<Client> clients_;
    std::map<const std::string*, Origin> origins_;  // help requests by identity
    std::vector<SharedBytes> kept_;                 // every message sent, so identities stay unique
    bool shutDown_ = false;
    std::unique_ptr<Hub> hub_;                      // last: goes first
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    HubLimits limits;
    limits.maxRooms = in.ConsumeIntegralInRange<std::size_t>(1, 6);
    limits.roomLinger = std::chrono::seconds(in.ConsumeIntegralInRange<int>(1, 255));
    limits.viewerWait = std::chrono::seconds(in.ConsumeIntegralInRange<int>(1, 255));
    limits.codeJoinsPerRoomPerMinute = in.ConsumeIntegralInRange<unsigned>(0, 8);
    limits.maxHelpersPerChannel = in.ConsumeIntegralInRange<std::size_t>(1, 4);
    limits.help.ttl = std::chrono::seconds(in.ConsumeIntegralInRange<int>(1, 100));
    limits.help.maxPerChannel = in.ConsumeIntegralInRange<std::size_t>(0, 4);
    limits.help.maxPerSource = in.ConsumeIntegralInRange<std::size_t>(0, 4);
    limits.help.maxBytes = 100 * in.ConsumeIntegralInRange<std::size_t>(0, 200);

    Driver driver(in, limits, in.ConsumeBool());
    for (int step = 0; step < kMaxSteps && in.remaining_bytes() > 0 && !driver.done(); ++step) driver.step();
    driver.finish();
    return 0;
}
