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
#include "hub_peer.hpp"
#include "relay/hub.hpp"
#include "relay/ids.hpp"
#include "relay/join_request.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace zintra::relay;
using zintra::fuzz::HubPeer;
using zintra::fuzz::require;
using namespace std::chrono_literals;

constexpr std::array<const char*, 3> kRooms{"Room-A_12345", "Room-B_12345", "Room-C_12345"};
constexpr std::array<const char*, 2> kChannels{"Chan-A_12345", "Chan-B_12345"};
constexpr std::array<const char*, 4> kSources{"192.0.2.1", "192.0.2.2", "2001:db8::/64", ""};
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

class Driver {
public:
    Driver(FuzzedDataProvider& in, HubLimits limits)
        : in_(in), limits_(limits), hub_(std::make_unique<Hub>(limits, [this] { return now_; })) {}

    void step() {
        for (auto& c : clients_) c.peer->settleDoomed();
        switch (in_.ConsumeIntegralInRange<int>(0, 11)) {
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

    void join(const std::string& text, const std::string& source) {
        if (clients_.size() >= kMaxClients) return;
        auto request = parseJoinQuery(text);
        if (!request) return;  // the session closes it with 4400; the hub never sees it
        auto peer = std::make_shared<HubPeer>(request->role);
        clients_.push_back(Client{peer, *request});
        hub_->join(peer, *request, source);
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
        hub_->onBinary(from, data);
        for (std::size_t i = 0; i < clients_.size(); ++i) {
            const auto& got = clients_[i].peer->received();
            // A recipient that is closing drops it in its session.
            if (expected.contains(clients_[i].peer.get()) && !clients_[i].peer->closing()) {
                require(got.size() == before[i] + 1 && got.back() == data, "a message missed its recipient");
            } else {
                require(got.size() == before[i], "a message reached a connection it was not for");
            }
        }
        if (from.role() == Role::notify) {
            require(from.online() == pages, "a notify connection was told a wrong number of pages");
            require(from.closeStatus() == 1000, "a notify connection was not closed after its request");
        }
    }

    static bool isPage(const Client& c, const std::string& channel) {
        return c.request.role == Role::helper && c.request.channel == channel && !c.peer->closing();
    }

    void end(HubPeer& peer) {
        hub_->leave(peer);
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
            if (v.request.mode == JoinMode::code) require(v.request.shortCode == r.code, "a viewer by code in a room of another code");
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
            require(&w != viewer && !w.closing() && w.said().empty(), "a waiting viewer was told something or sent away");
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

    Driver driver(in, limits);
    for (int step = 0; step < kMaxSteps && in.remaining_bytes() > 0 && !driver.done(); ++step) driver.step();
    driver.finish();
    return 0;
}
