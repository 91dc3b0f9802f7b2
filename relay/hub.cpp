#include "relay/hub.hpp"

#include "relay/close_codes.hpp"
#include "relay/control_messages.hpp"
#include "relay/ids.hpp"

#include <algorithm>

namespace zintra::relay {

namespace {
// Random draws before giving up on finding a free short code; with the room
// cap far below the code space this is never reached in practice.
constexpr int kCodeDraws = 64;
}  // namespace

void Hub::join(const std::shared_ptr<Peer>& peer, const JoinRequest& request) {
    Lock lock(mu_);
    peer->membership.joined = true;
    peer->membership.role = request.role;
    switch (request.role) {
        case Role::host: joinHost(peer, request); break;
        case Role::viewer: joinViewer(peer, request); break;
        case Role::helper: joinHelper(peer, request); break;
        case Role::notify: peer->membership.channel = request.channel; break;
    }
}

std::shared_ptr<Room> Hub::findOrCreateRoom(const std::string& id) {
    if (auto it = rooms_.find(id); it != rooms_.end()) return it->second;
    if (rooms_.size() >= limits_.maxRooms) return nullptr;
    auto room = std::make_shared<Room>(id);
    room->idleSince = clock_();
    rooms_.emplace(id, room);
    return room;
}

void Hub::joinHost(const std::shared_ptr<Peer>& peer, const JoinRequest& request) {
    auto room = findOrCreateRoom(request.room);
    if (!room) return peer->close(close_code::kFull, "relay full");
    if (room->host && room->candidate) return peer->close(close_code::kRoomTaken, "room in use");
    peer->membership.room = room;
    if (!room->host) return bindHost(*room, peer, request.shortCode);

    // The room has a host. It may be one whose connection died without a
    // word (the same host is now reconnecting): ask it for a pong first.
    room->candidate = peer;
    room->candidateWants = request.shortCode;
    auto old = room->host;
    old->probe(limits_.hostProbe, [this, room, old, candidate = std::weak_ptr<Peer>(peer)](bool alive) {
        probeDone(room, old, candidate, alive);
    });
}

void Hub::probeDone(const std::shared_ptr<Room>& room, const std::shared_ptr<Peer>& old,
                    const std::weak_ptr<Peer>& candidate, bool alive) {
    Lock lock(mu_);
    auto waiting = candidate.lock();
    if (!waiting || room->candidate != waiting) return;  // the candidate left meanwhile
    if (room->host != old) return;                       // the old host left and the candidate took over
    room->candidate.reset();
    if (alive) return waiting->close(close_code::kRoomTaken, "room in use");

    old->abort();
    room->host.reset();
    if (room->viewer) room->viewer->sendText(control::gone());
    bindHost(*room, waiting, room->candidateWants);
}

void Hub::bindHost(Room& room, const std::shared_ptr<Peer>& host, const std::string& wanted) {
    if (room.code.empty()) {
        std::string code;
        if (validShortCode(wanted) && !codes_.contains(wanted)) {
            code = wanted;
        } else {
            for (int i = 0; i < kCodeDraws && code.empty(); ++i) {
                auto drawn = randomShortCode();
                if (drawn && !codes_.contains(*drawn)) code = std::move(drawn).value();
            }
        }
        if (code.empty()) {
            host->membership.room.reset();
            return host->close(close_code::kFull, "no short code free");
        }
        room.code = code;
        codes_.emplace(code, room.id);
    }
    room.host = host;
    host->sendText(control::code(room.code));
    if (room.viewer) {
        host->sendText(control::peer(room.viewerMode));
        room.viewer->sendText(control::host());
    }
}

void Hub::joinViewer(const std::shared_ptr<Peer>& peer, const JoinRequest& request) {
    std::shared_ptr<Room> room;
    if (request.mode == JoinMode::code) {
        auto code = codes_.find(request.shortCode);
        if (code == codes_.end()) return peer->close(close_code::kUnknownCode, "unknown code");
        room = rooms_.at(code->second);
        if (!room->codeJoins.take(limits_.codeJoinsPerRoomPerMinute, clock_())) {
            return peer->close(close_code::kTooMany, "too many attempts");
        }
    } else {
        room = findOrCreateRoom(request.room);
        if (!room) return peer->close(close_code::kFull, "relay full");
    }
    peer->membership.room = room;

    if (room->viewer) {
        room->viewer->close(close_code::kReplaced, "replaced by another viewer");
        if (room->host) room->host->sendText(control::gone());
    }
    room->viewer = peer;
    room->viewerMode = request.mode;
    if (room->host) {
        room->host->sendText(control::peer(request.mode));
        peer->sendText(control::joined(room->id, true));
    } else {
        peer->sendText(control::joined(room->id, false));
        room->idleSince = clock_();
    }
}

void Hub::joinHelper(const std::shared_ptr<Peer>& peer, const JoinRequest& request) {
    auto& pages = helpers_[request.channel];
    if (pages.size() >= limits_.maxHelpersPerChannel) {
        if (pages.empty()) helpers_.erase(request.channel);
        peer->membership.joined = false;
        return peer->close(close_code::kTooMany, "too many helper pages");
    }
    pages.push_back(peer);
    peer->membership.channel = request.channel;
    for (auto& stored : store_.pending(request.channel, clock_())) peer->sendBinary(stored);
}

void Hub::onBinary(Peer& peer, const SharedBytes& data) {
    Lock lock(mu_);
    auto& m = peer.membership;
    if (!m.joined) return;
    switch (m.role) {
        case Role::host:
            if (m.room && m.room->host.get() == &peer && m.room->viewer) m.room->viewer->sendBinary(data);
            break;
        case Role::viewer:
            // A host bound while the viewer is there has been told about it,
            // so its presence is enough.
            if (m.room && m.room->viewer.get() == &peer && m.room->host) m.room->host->sendBinary(data);
            break;
        case Role::notify: answerNotify(peer, data); break;
        case Role::helper: break;  // helper pages only listen
    }
}

void Hub::answerNotify(Peer& peer, const SharedBytes& data) {
    if (peer.membership.answered) return;
    peer.membership.answered = true;
    const auto& channel = peer.membership.channel;
    store_.add(channel, data, clock_());
    std::size_t online = 0;
    if (auto it = helpers_.find(channel); it != helpers_.end()) {
        online = it->second.size();
        for (auto& page : it->second) page->sendBinary(data);
    }
    peer.sendText(control::online(online));
    peer.close(close_code::kNormal, "");
}

void Hub::leave(Peer& peer) {
    Lock lock(mu_);
    auto& m = peer.membership;
    if (!m.joined) return;
    m.joined = false;
    switch (m.role) {
        case Role::host: {
            auto room = std::move(m.room);
            if (!room) return;
            if (room->candidate.get() == &peer) {
                room->candidate.reset();
            } else if (room->host.get() == &peer) {
                room->host.reset();
                if (room->viewer) {
                    room->viewer->sendText(control::gone());
                    room->idleSince = clock_();
                }
                if (room->candidate) {
                    auto next = std::move(room->candidate);
                    bindHost(*room, next, room->candidateWants);
                }
            }
            retireIfEmpty(room);
            break;
        }
        case Role::viewer: {
            auto room = std::move(m.room);
            if (!room) return;
            if (room->viewer.get() == &peer) {
                room->viewer.reset();
                if (room->host) room->host->sendText(control::gone());
            }
            retireIfEmpty(room);
            break;
        }
        case Role::helper: {
            auto it = helpers_.find(m.channel);
            if (it == helpers_.end()) return;
            std::erase_if(it->second, [&](const auto& p) { return p.get() == &peer; });
            if (it->second.empty()) helpers_.erase(it);
            break;
        }
        case Role::notify: break;
    }
}

void Hub::retireIfEmpty(const std::shared_ptr<Room>& room) {
    if (room->host || room->viewer || room->candidate) return;
    if (room->code.empty()) return eraseRoom(*room);  // nothing to keep for anyone
    room->idleSince = clock_();
}

void Hub::eraseRoom(const Room& room) {
    if (!room.code.empty()) codes_.erase(room.code);
    rooms_.erase(room.id);
}

void Hub::sweep() {
    Lock lock(mu_);
    const auto now = clock_();
    store_.expire(now);
    std::vector<std::shared_ptr<Room>> ended;
    for (auto& [id, room] : rooms_) {
        if (room->host || room->candidate) continue;
        if (!room->viewer) {
            if (now - room->idleSince >= limits_.roomLinger) ended.push_back(room);
        } else if (now - room->idleSince >= limits_.viewerWait) {
            room->viewer->close(close_code::kNoHost, "no host");
            room->idleSince = now;  // once; its leave retires the room
        }
    }
    for (auto& room : ended) eraseRoom(*room);
}

void Hub::clear() {
    Lock lock(mu_);
    for (auto& [id, room] : rooms_) {
        room->host.reset();
        room->viewer.reset();
        room->candidate.reset();
    }
    rooms_.clear();
    codes_.clear();
    helpers_.clear();
}

Hub::Stats Hub::stats() const {
    Lock lock(mu_);
    Stats s;
    s.rooms = rooms_.size();
    s.codes = codes_.size();
    for (const auto& [channel, pages] : helpers_) s.helpers += pages.size();
    s.storedRequests = store_.count();
    return s;
}

}  // namespace zintra::relay
