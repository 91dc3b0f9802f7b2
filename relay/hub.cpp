#include "relay/hub.hpp"

#include "relay/close_codes.hpp"
#include "relay/control_messages.hpp"
#include "relay/hub_lock.hpp"
#include "relay/ids.hpp"
#include "relay/log.hpp"

#include <algorithm>
#include <utility>

namespace zintra::relay {

namespace {
// Random draws before giving up on finding a free short code; with the room
// cap far below the code space this is never reached in practice.
constexpr int kCodeDraws = 64;
// Hosts that may wait on one room for its host's answer; more are refused.
constexpr std::size_t kMaxHostCandidates = 8;

void refuseUnavailable(Peer& peer) { peer.close(close_code::kUnavailable, "shared state unavailable"); }
}  // namespace

void Hub::join(const std::shared_ptr<Peer>& peer, const JoinRequest& request, const std::string& source,
               Arrival arrival) {
    RuleLock lock(*this);
    peer->membership.joined = true;
    peer->membership.role = request.role;
    peer->membership.source = source;
    // Counted here, before anything depends on whether the code names a
    // room: past the limit a live code and a dead one get the same answer
    // after the same work. One over a bridge was counted where it arrived.
    if (arrival == Arrival::client && !countCodeLookup(peer, request)) return;
    const auto placement =
        placeRoom(peer, request, arrival == Arrival::client ? Elsewhere::bridge : Elsewhere::stay, false);
    if (!placement.handled) joinHere(peer, request, source, placement, false);
}

bool Hub::countCodeLookup(const std::shared_ptr<Peer>& peer, const JoinRequest& request) {
    if (request.role != Role::viewer || request.mode != JoinMode::code) return true;
    auto allowed =
        ask([&](SharedState& store) { return store.takeCodeLookup(peer->membership.source, clock_()); });
    if (!allowed) {
        refuseUnavailable(*peer);
        return false;
    }
    if (!*allowed) peer->close(close_code::kTooMany, "too many code look-ups");
    return *allowed;
}

void Hub::joinHere(const std::shared_ptr<Peer>& peer, const JoinRequest& request, const std::string& source,
                   const Placement& placement, bool announced) {
    switch (request.role) {
        case Role::host: joinHost(peer, request, source); break;
        case Role::viewer: joinViewer(peer, request, placement, announced); break;
        case Role::helper: joinHelper(peer, request); break;
        case Role::notify: peer->membership.channel = request.channel; break;
    }
    // A room this instance took on but that was not opened after all (the
    // client was refused) is let go again.
    if (!placement.claimed.empty() && !rooms_.contains(placement.claimed)) ask([&](SharedState& store) { return store.releaseRoom(placement.claimed); });
}

Hub::RoomPtr Hub::findOrCreateRoom(const std::string& id, std::size_t cap) {
    if (auto it = rooms_.find(id); it != rooms_.end()) return it->second;
    if (rooms_.size() >= cap) return nullptr;
    auto room = std::make_shared<Room>(id);
    room->idleSince = clock_();
    rooms_.emplace(id, room);
    return room;
}

Result<Hub::CodeLookup> Hub::roomByCode(const std::string& code, const std::optional<std::string>& codeRoom) {
    std::string roomId;
    if (codeRoom) {
        roomId = *codeRoom;
    } else {
        auto room = ask([&](SharedState& store) { return store.roomOfCode(code); });
        if (!room) return room.error();
        roomId = room->value_or(std::string());
    }
    if (roomId.empty()) return CodeLookup{};
    const auto r = rooms_.find(roomId);
    if (r == rooms_.end()) return CodeLookup{nullptr, true, roomId};
    return CodeLookup{r->second, true, roomId};
}

void Hub::joinHost(const std::shared_ptr<Peer>& peer, const JoinRequest& request, const std::string& source) {
    auto room = findOrCreateRoom(request.room, limits_.maxRooms);
    if (!room) return peer->close(close_code::kFull, "relay full");
    if (!room->host) {
        peer->membership.room = room;
        return bindHost(*room, peer, request.shortCode);
    }
    // A host from the address that first bound the room takes it back from
    // one elsewhere: knowing the room id is not enough to keep it.
    if (!source.empty() && source == room->ownerSource && room->host->membership.source != source) {
        auto squatter = std::move(room->host);
        squatter->close(close_code::kRoomTaken, "room in use");
        refuseHostCandidates(*room);
        if (room->viewer) room->viewer->sendText(control::gone());
        peer->membership.room = room;
        return bindHost(*room, peer, request.shortCode);
    }
    if (room->hostCandidates.size() >= kMaxHostCandidates) return peer->close(close_code::kRoomTaken, "room in use");

    // The room has a host. It may be one whose connection died without a
    // word (the same host is now reconnecting): ask it for a pong first.
    // Every host that comes while the question is open waits for its answer.
    peer->membership.room = room;
    room->hostCandidates.push_back(HostCandidate{peer, request.shortCode});
    if (room->probingHost) return;
    room->probingHost = true;
    auto old = room->host;
    old->probe(limits_.hostProbe, [this, room, old](bool alive) {
        schedule([this, room, old, alive] { hostProbeDone(room, old, alive); });
    });
}

void Hub::hostProbeDone(const RoomPtr& room, const std::shared_ptr<Peer>& old, bool alive) {
    RuleLock lock(*this);
    if (room->host != old) return;  // the old host left (or was taken back) and the room moved on
    room->probingHost = false;
    if (alive) return refuseHostCandidates(*room);
    if (room->hostCandidates.empty()) return;  // every asker left; the silent host stays until it goes
    old->abort();
    room->host.reset();
    if (room->viewer) {
        room->viewer->sendText(control::gone());
        room->idleSince = clock_();
    }
    bindLatestCandidate(*room);
}

void Hub::refuseHostCandidates(Room& room) {
    for (auto& waiting : room.hostCandidates) waiting.peer->close(close_code::kRoomTaken, "room in use");
    room.hostCandidates.clear();
    room.probingHost = false;
}

// The newest waiting host is most likely the one reconnecting; the others are refused.
void Hub::bindLatestCandidate(Room& room) {
    auto candidates = std::move(room.hostCandidates);
    room.hostCandidates.clear();
    room.probingHost = false;
    if (candidates.empty()) return;
    for (std::size_t i = 0; i + 1 < candidates.size(); ++i) {
        candidates[i].peer->close(close_code::kRoomTaken, "room in use");
    }
    bindHost(room, candidates.back().peer, candidates.back().wantedCode);
}

void Hub::bindHost(Room& room, const std::shared_ptr<Peer>& host, const std::string& wanted) {
    if (room.code.empty()) {
        std::string code;
        bool unavailable = false;
        // Claims candidate for the room; false once the store cannot be reached.
        auto claim = [&](const std::string& candidate) {
            auto claimed = ask([&](SharedState& store) { return store.claimCode(candidate, room.id); });
            if (!claimed) unavailable = true;
            if (claimed && *claimed) code = candidate;
            return claimed.ok();
        };
        if (!validShortCode(wanted) || (claim(wanted) && code.empty())) {
            for (int i = 0; i < kCodeDraws && code.empty(); ++i) {
                auto drawn = randomShortCode();
                if (drawn && !claim(*drawn)) break;
            }
        }
        if (unavailable) {
            host->membership.room.reset();
            return refuseUnavailable(*host);
        }
        if (code.empty()) {
            host->membership.room.reset();
            return host->close(close_code::kFull, "no short code free");
        }
        room.code = code;
        room.ownerSource = host->membership.source;
    }
    room.host = host;
    room.hostFenced = false;  // a new connection carries nothing of an earlier pairing
    ++room.fence;
    host->sendText(control::code(room.code));
    if (room.viewer) {
        host->sendText(control::peer(room.viewerMode));
        room.viewer->sendText(control::host());
    }
}

void Hub::tellHostViewerGone(const RoomPtr& room) {
    if (!room->host) return;
    room->host->sendText(control::gone());
    room->hostFenced = true;
    const auto fence = ++room->fence;
    std::weak_ptr<Peer> host = room->host;
    // No deadline: however late the pong, it ends the fence; a host that
    // never answers stays fenced until it goes. The fence is lifted at once,
    // on the host's strand, under the forwarding lock alone (what it reads
    // and writes changes only under that lock too): whatever the host sends
    // after its pong is forwarded.
    room->host->probe(std::chrono::milliseconds::zero(), [this, room, host, fence](bool alive) {
        std::lock_guard lock(mu_);
        if (alive && room->fence == fence && room->host && room->host == host.lock()) room->hostFenced = false;
    });
}

void Hub::joinViewer(const std::shared_ptr<Peer>& peer, const JoinRequest& request, const Placement& placement,
                     bool announced) {
    RoomPtr room;
    if (request.mode == JoinMode::code) {
        // The look-up was counted as the viewer arrived (join).
        auto found = roomByCode(request.shortCode, placement.codeRoom);
        if (!found) return refuseUnavailable(*peer);
        if (found->known && !found->room) {
            // In a cluster this instance holds the room now (placeRoom) and
            // the viewer waits here for its host. A hub that cannot bridge
            // sends it away.
            if (!bridges_) return peer->close(close_code::kUnavailable, "host on another instance");
            found->room = findOrCreateRoom(found->roomId, limits_.maxRooms - limits_.maxRooms / 4);
            if (!found->room) return peer->close(close_code::kFull, "relay full");
        }
        room = found->room;
        if (!room) return peer->close(close_code::kUnknownCode, "unknown code");
    } else {
        // Viewers may open rooms no host has bound only up to three quarters
        // of the cap, so links to rooms that never get a host cannot keep
        // hosts out.
        room = findOrCreateRoom(request.room, limits_.maxRooms - limits_.maxRooms / 4);
        if (!room) return peer->close(close_code::kFull, "relay full");
    }
    // A viewer moving after its room's instance was lost joined once already.
    if (!announced) {
        auto joins = ask([&](SharedState& store) { return store.takeViewerJoin(room->id, clock_()); });
        if (!joins || !*joins) {
            if (room->code.empty()) retireIfEmpty(room);  // a room this refused viewer opened goes again
            if (!joins) return refuseUnavailable(*peer);
            return peer->close(close_code::kTooMany, "too many attempts");
        }
    }
    if (room->viewerCandidate) return peer->close(close_code::kViewerPresent, "room has a viewer");
    peer->membership.room = room;
    if (!room->viewer) return admitViewer(*room, peer, request.mode, announced);

    // The room has a viewer: it keeps its place if it answers a ping.
    room->viewerCandidate = peer;
    room->viewerCandidateMode = request.mode;
    room->viewerCandidateAnnounced = announced;
    auto old = room->viewer;
    old->probe(limits_.viewerProbe, [this, room, old, candidate = std::weak_ptr<Peer>(peer)](bool alive) {
        schedule([this, room, old, candidate, alive] { viewerProbeDone(room, old, candidate, alive); });
    });
}

void Hub::viewerProbeDone(const RoomPtr& room, const std::shared_ptr<Peer>& old, const std::weak_ptr<Peer>& candidate,
                          bool alive) {
    RuleLock lock(*this);
    auto waiting = candidate.lock();
    if (!waiting || room->viewerCandidate != waiting) return;  // the newcomer left meanwhile
    if (room->viewer != old) return;                           // the old viewer left and the newcomer took over
    room->viewerCandidate.reset();
    if (alive) return waiting->close(close_code::kViewerPresent, "room has a viewer");

    old->close(close_code::kReplaced, "replaced by another viewer");
    room->viewer.reset();
    tellHostViewerGone(room);
    admitViewer(*room, waiting, room->viewerCandidateMode, room->viewerCandidateAnnounced);
}

// An announced viewer was told it joined before (on the instance it lost):
// it hears only of the host, as when one binds.
void Hub::admitViewer(Room& room, const std::shared_ptr<Peer>& viewer, JoinMode mode, bool announced) {
    room.viewer = viewer;
    room.viewerMode = mode;
    if (room.host) {
        room.host->sendText(control::peer(mode));
        viewer->sendText(announced ? control::host() : control::joined(room.id, true));
    } else {
        if (!announced) viewer->sendText(control::joined(room.id, false));
        room.idleSince = clock_();
    }
}

void Hub::joinHelper(const std::shared_ptr<Peer>& peer, const JoinRequest& request) {
    // The cap counts the channel's pages on every instance sharing the store.
    const auto added = ask([&](SharedState& store) { return store.addHelperPage(request.channel, limits_.maxHelpersPerChannel); });
    if (added && !*added) {
        peer->membership.joined = false;
        return peer->close(close_code::kTooMany, "too many helper pages");
    }
    auto stored = added ? ask([&](SharedState& store) { return store.helpRequests(request.channel, clock_()); })
                        : Result<std::vector<SharedBytes>>(added.error());
    if (!stored) {
        if (added) ask([&](SharedState& store) { return store.removeHelperPage(request.channel); });
        peer->membership.joined = false;
        return refuseUnavailable(*peer);
    }
    helpers_[request.channel].push_back(peer);
    peer->membership.channel = request.channel;
    for (auto& kept : *stored) peer->sendBinary(kept);
    helperJoins_.opened(peer.get(), std::move(*stored), clock_());
}

void Hub::onBinary(Peer& peer, const SharedBytes& data) {
    {
        std::lock_guard lock(mu_);
        auto& m = peer.membership;
        if (!m.joined) return;
        if (m.bridge) return m.bridge->sendBinary(data);
        if (m.role != Role::notify) return forward(peer, data);
    }
    RuleLock lock(*this);
    if (peer.membership.joined && peer.membership.role == Role::notify) answerNotify(peer, data);
}

void Hub::forward(Peer& peer, const SharedBytes& data) {
    auto& m = peer.membership;
    switch (m.role) {
        case Role::host:
            if (m.room && m.room->host.get() == &peer && m.room->viewer && !m.room->hostFenced) {
                m.room->viewer->sendBinary(data);
            }
            break;
        case Role::viewer:
            // A host bound while the viewer is there has been told about it,
            // so its presence is enough.
            if (m.room && m.room->viewer.get() == &peer && m.room->host) m.room->host->sendBinary(data);
            break;
        case Role::notify:
        case Role::helper: break;  // helper pages only listen
    }
}

void Hub::answerNotify(Peer& peer, const SharedBytes& data) {
    if (peer.membership.answered) return;
    peer.membership.answered = true;
    const auto& channel = peer.membership.channel;
    if (!ask([&](SharedState& store) { return store.keepHelpRequest(channel, data, clock_(), peer.membership.source); })) return refuseUnavailable(peer);
    // Stored or not, it reaches every helper page open now, here and elsewhere.
    const auto online = ask([&](SharedState& store) { return store.announceHelpRequest(channel, data); });
    if (!online) return refuseUnavailable(peer);
    if (auto it = helpers_.find(channel); it != helpers_.end()) {
        for (auto& page : it->second) page->sendBinary(data);
    }
    peer.sendText(control::online(*online));
    peer.close(close_code::kNormal, "");
}

void Hub::deliverHelpRequest(const std::string& channel, const SharedBytes& request) {
    std::lock_guard lock(mu_);  // pages and their record only: no rule changes
    const auto now = clock_();
    if (auto it = helpers_.find(channel); it != helpers_.end()) {
        for (auto& page : it->second) {
            if (!helperJoins_.alreadySent(page.get(), *request, now)) page->sendBinary(request);
        }
    }
}

void Hub::leave(Peer& peer) {
    RuleLock lock(*this);
    auto& m = peer.membership;
    if (!m.joined) return;
    m.joined = false;
    if (m.bridge) return std::exchange(m.bridge, nullptr)->close();
    switch (m.role) {
        case Role::host: leaveHost(peer); break;
        case Role::viewer: leaveViewer(peer); break;
        case Role::helper: {
            auto it = helpers_.find(m.channel);
            if (it == helpers_.end()) return;
            std::erase_if(it->second, [&](const auto& p) { return p.get() == &peer; });
            if (it->second.empty()) helpers_.erase(it);
            helperJoins_.closed(&peer);
            ask([&](SharedState& store) { return store.removeHelperPage(m.channel); });
            break;
        }
        case Role::notify: break;
    }
}

void Hub::leaveHost(Peer& peer) {
    auto room = std::move(peer.membership.room);
    if (!room) return;
    if (room->host.get() == &peer) {
        room->host.reset();
        if (room->viewer) {
            room->viewer->sendText(control::gone());
            room->idleSince = clock_();
        }
        bindLatestCandidate(*room);
    } else {
        std::erase_if(room->hostCandidates, [&](const HostCandidate& c) { return c.peer.get() == &peer; });
    }
    retireIfEmpty(room);
}

void Hub::leaveViewer(Peer& peer) {
    auto room = std::move(peer.membership.room);
    if (!room) return;
    if (room->viewerCandidate.get() == &peer) {
        room->viewerCandidate.reset();
    } else if (room->viewer.get() == &peer) {
        room->viewer.reset();
        tellHostViewerGone(room);
        if (room->viewerCandidate) {
            auto next = std::move(room->viewerCandidate);
            admitViewer(*room, next, room->viewerCandidateMode, room->viewerCandidateAnnounced);
        }
    }
    retireIfEmpty(room);
}

void Hub::retireIfEmpty(const RoomPtr& room) {
    if (room->host || room->viewer || room->viewerCandidate || !room->hostCandidates.empty()) return;
    if (room->code.empty()) return eraseRoom(*room);  // nothing to keep for anyone
    room->idleSince = clock_();
}

// Only the room object that the map holds may take its entry (and code) out:
// an older object for the same id, still held by a late connection, must not.
void Hub::eraseRoom(const Room& room) {
    const auto it = rooms_.find(room.id);
    if (it == rooms_.end() || it->second.get() != &room) return;
    // A room another instance took over keeps its code there.
    const bool stillOurs = ask([&](SharedState& store) { return store.releaseRoom(room.id); });
    if (!room.code.empty() && stillOurs) ask([&](SharedState& store) { return store.releaseCode(room.code, room.id); });
    rooms_.erase(it);
}

void Hub::sweep() {
    RuleLock lock(*this);
    const auto now = clock_();
    ask([&](SharedState& store) { return store.heartbeat(now); });
    ask([&](SharedState& store) { return store.expireHelpRequests(now); });
    helperJoins_.expire(now);
    std::vector<RoomPtr> ended;
    for (auto& [id, room] : rooms_) {
        if (room->host || !room->hostCandidates.empty()) continue;
        if (!room->viewer) {
            if (!room->viewerCandidate && now - room->idleSince >= limits_.roomLinger) ended.push_back(room);
        } else if (now - room->idleSince >= limits_.viewerWait) {
            room->viewer->close(close_code::kNoHost, "no host");
            room->idleSince = now;  // once; its leave retires the room
        }
    }
    for (auto& room : ended) eraseRoom(*room);
}

void Hub::clear() {
    RuleLock lock(*this);
    for (auto& [id, room] : rooms_) {
        room->host.reset();
        room->viewer.reset();
        room->viewerCandidate.reset();
        room->hostCandidates.clear();
    }
    rooms_.clear();
    ask([&](SharedState& store) { return store.clear(); });
    helpers_.clear();
    helperJoins_.clear();
}

Hub::~Hub() {
    for (auto& [id, room] : rooms_) {
        room->host.reset();
        room->viewer.reset();
        room->viewerCandidate.reset();
        room->hostCandidates.clear();
    }
}

Hub::Stats Hub::stats() const {
    std::lock_guard lock(mu_);  // rooms and pages change only under it too
    Stats s;
    s.rooms = rooms_.size();
    s.codes = sharedCounts_.codes;
    for (const auto& [channel, pages] : helpers_) s.helpers += pages.size();
    s.storedRequests = sharedCounts_.helpRequests;
    return s;
}

}  // namespace zintra::relay
