/*
 * Builds the log each client should receive from a sequence of test steps. Each join goes through
 * add, which numbers clients in join order. Each step appends entries through expect to the
 * clients it affects. Rooms (code plus host and viewer slots), per-channel helper lists with
 * counts of recent leavers, and kept notify requests carry state from step to step; departs is the
 * teardown that refusals, oversized messages and leaves share. Some entries are patterns
 * (kDrawnCode, onlineEntry ranges, closeOrDropped) that entryMatches resolves against the real
 * log.
 */
#include "relay_model.hpp"

#include "relay/ids.hpp"

#include <algorithm>

namespace zintra::relay::model {

namespace {
const std::string kOnlinePrefix = R"({"Online":)";
const std::string kOnlineRange = "online ";
const std::string kOrDropped = " or dropped";
}  // namespace

std::string codeText(const std::string& code) { return R"({"T":"code","Code":")" + code + "\"}"; }

// viewerByCode yields mode "code"; any other role yields "link".
std::string peerText(Role viewer) {
    return viewer == Role::viewerByCode ? R"({"T":"peer","Mode":"code"})" : R"({"T":"peer","Mode":"link"})";
}

std::string joinedText(const std::string& room, bool host) {
    return R"({"T":"joined","Room":")" + room + R"(","Host":)" + (host ? "true" : "false") + "}";
}

std::string binaryEntry(const std::string& data) { return "binary:" + data; }

std::string onlineEntry(std::size_t low, std::size_t high) {
    return kOnlineRange + std::to_string(low) + " " + std::to_string(high);
}

std::string closeOrDropped(int status) { return "close " + std::to_string(status) + kOrDropped; }

// For example, "close 4001 or dropped" matches "dropped" or "close 4001", and "online 2 3" matches
// {"Online":2} or {"Online":3}; every other entry must be equal.
bool entryMatches(const std::string& expected, const std::string& actual) {
    if (expected.ends_with(kOrDropped)) {
        return actual == "dropped" || actual == expected.substr(0, expected.size() - kOrDropped.size());
    }
    // Any code message matches until learnCode replaces kDrawnCode with the real text.
    if (expected == kDrawnCode) return actual.starts_with(R"({"T":"code","Code":")");
    if (!expected.starts_with(kOnlineRange)) return expected == actual;
    const auto space = expected.find(' ', kOnlineRange.size());
    const std::size_t low = std::stoul(expected.substr(kOnlineRange.size(), space - kOnlineRange.size()));
    const std::size_t high = std::stoul(expected.substr(space + 1));
    // Both bounds are inclusive; if low is above high, nothing matches.
    for (std::size_t n = low; n <= high; ++n) {
        if (actual == kOnlinePrefix + std::to_string(n) + "}") return true;
    }
    return false;
}

RelayModel::RelayModel(std::vector<std::string> rooms, std::vector<std::string> channels, std::size_t keptPerSource)
    : channels_(std::move(channels)),
      helpers_(channels_.size()),
      recentlyLeft_(channels_.size(), 0),
      keptPerSource_(keptPerSource) {
    for (auto& id : rooms) rooms_.push_back(Room{std::move(id), {}, {}, {}});
}

RelayModel::Join RelayModel::add(Role role, std::size_t place, std::string query) {
    // Clients are never removed, so a client's number stays its index for the whole test.
    clients_.push_back(Client{role, place, false, false, false, {}});
    return {clients_.size() - 1, std::move(query)};
}

void RelayModel::refuse(std::size_t client, int status) {
    expect(client, "close " + std::to_string(status));
    // A refused client never takes a slot, so departs finds nothing of its own to free.
    clients_.at(client).ended = true;
}

void RelayModel::closeSilent(std::size_t client, int status) {
    // A stalled client may not finish the closing handshake, so its entry accepts "dropped".
    expect(client, clients_.at(client).stalled ? closeOrDropped(status) : "close " + std::to_string(status));
    clients_.at(client).ended = true;
}

bool RelayModel::codeTaken(const std::string& code, const Room* by) const {
    // by is excluded, so a room's own code does not count as taken.
    return std::any_of(rooms_.begin(), rooms_.end(), [&](const Room& r) { return &r != by && r.code == code; });
}

std::vector<std::string> RelayModel::codes() const {
    std::vector<std::string> out;
    for (const auto& r : rooms_) {
        if (!r.code.empty()) out.push_back(r.code);
    }
    return out;
}

RelayModel::Join RelayModel::hostJoins(std::size_t roomIndex, const std::string& wantedCode) {
    Room& room = rooms_.at(roomIndex);
    auto join = add(Role::host, roomIndex,
                    "role=host&room=" + room.id + (wantedCode.empty() ? "" : "&short=" + wantedCode));
    if (room.host) {
        Client& present = clients_.at(*room.host);
        // A host that answers the relay's ping keeps the room.
        if (!present.stalled) {
            // The newcomer is refused and never bound; the present host keeps the slot.
            refuse(join.client, 4009);
            return join;
        }
        // A silent one is dropped; its viewer hears it go, then the newcomer arrive.
        expect(*room.host, "dropped");
        present.ended = true;
        // The slot is reset directly rather than through departs, so the viewer hears exactly one
        // kGone before the new host.
        room.host.reset();
        if (room.viewer) expect(*room.viewer, kGone);
    }
    bindHost(room, join.client, wantedCode);
    return join;
}

void RelayModel::bindHost(Room& room, std::size_t host, const std::string& wantedCode) {
    // The wanted code is used only if the room has none, the code is valid and no other room holds
    // it; otherwise the host's log gets kDrawnCode.
    if (room.code.empty()) {
        if (validShortCode(wantedCode) && !codeTaken(wantedCode, &room)) {
            room.code = wantedCode;
        }
    }
    room.host = host;
    expect(host, room.code.empty() ? kDrawnCode : codeText(room.code));
    if (room.viewer) {
        // The host learns how the waiting viewer joined; the viewer learns that a host arrived.
        expect(host, peerText(clients_.at(*room.viewer).role));
        expect(*room.viewer, kHostArrived);
    }
}

bool RelayModel::learnCode(std::size_t client, const std::string& code) {
    Room& room = rooms_.at(clients_.at(client).place);
    // Rejected as well when the room already has a code, since a code is set once.
    if (!validShortCode(code) || codeTaken(code, &room) || !room.code.empty()) return false;
    room.code = code;
    auto& expected = clients_.at(client).expected;
    // Replaces every kDrawnCode entry in this client's log.
    std::replace(expected.begin(), expected.end(), kDrawnCode, codeText(code));
    return true;
}

RelayModel::Join RelayModel::viewerJoinsByLink(std::size_t roomIndex) {
    Room& room = rooms_.at(roomIndex);
    auto join = add(Role::viewerByLink, roomIndex, "role=viewer&room=" + room.id);
    admitViewer(room, join.client);
    return join;
}

RelayModel::Join RelayModel::viewerJoinsByCode(const std::string& code) {
    const auto room = std::find_if(rooms_.begin(), rooms_.end(), [&](const Room& r) { return r.code == code; });
    // An unknown code still needs a place, so room 0 is used; the client is refused and never
    // bound there.
    auto join = add(Role::viewerByCode, room == rooms_.end() ? 0 : static_cast<std::size_t>(room - rooms_.begin()),
                    "role=viewer&code=" + code);
    // Codeless rooms hold an empty code, so an empty code would find one; it is refused anyway.
    if (room == rooms_.end() || code.empty()) {
        refuse(join.client, 4404);
    } else {
        admitViewer(*room, join.client);
    }
    return join;
}

void RelayModel::admitViewer(Room& room, std::size_t viewer) {
    if (room.viewer) {
        Client& present = clients_.at(*room.viewer);
        // A viewer that answers the relay's ping keeps its place.
        if (!present.stalled) return refuse(viewer, 4409);
        // The stalled viewer is closed with 4001; the host hears kGone and then the newcomer's
        // peer message.
        closeSilent(*room.viewer, 4001);
        room.viewer.reset();
        if (room.host) expect(*room.host, kGone);
    }
    room.viewer = viewer;
    if (room.host) expect(*room.host, peerText(clients_.at(viewer).role));
    expect(viewer, joinedText(room.id, room.host.has_value()));
}

RelayModel::Join RelayModel::helperJoins(std::size_t channel) {
    auto join = add(Role::helper, channel, "role=helper&ch=" + channels_.at(channel));
    // The newcomer receives every request kept for this channel, oldest first.
    for (const auto& k : kept_) {
        if (k.channel == channel) expect(join.client, binaryEntry(k.request));
    }
    helpers_.at(channel).push_back(join.client);
    return join;
}

RelayModel::Join RelayModel::notifySends(std::size_t channel, const std::string& request) {
    auto join = add(Role::notify, channel, "role=notify&ch=" + channels_.at(channel));
    // One source address for every client: at its cap it gives up its own oldest.
    if (keptPerSource_ > 0) {
        // Kept requests are capped across all channels; for example, with a cap of 2 and [A, B]
        // kept, sending C leaves [B, C]. A cap of 0 keeps nothing.
        if (kept_.size() >= keptPerSource_) kept_.erase(kept_.begin());
        kept_.push_back(Kept{channel, request});
    }
    const auto& online = helpers_.at(channel);
    for (auto helper : online) expect(helper, binaryEntry(request));
    // Helpers that left since the last forgetRecentLeavers may still be counted: two online and
    // one recent leaver gives "online 2 3".
    expect(join.client, onlineEntry(online.size(), online.size() + recentlyLeft_.at(channel)));
    refuse(join.client, 1000);
    return join;
}

void RelayModel::sends(std::size_t sender, const std::string& data, std::size_t maxMessage) {
    const Client& c = clients_.at(sender);
    if (c.ended) return;
    // An oversized message closes the sender with 1009 and frees its slot.
    if (data.size() > maxMessage) {
        refuse(sender, 1009);
        return departs(sender);
    }
    const Room* room = c.role == Role::host || c.role == Role::viewerByLink || c.role == Role::viewerByCode
                           ? &rooms_.at(c.place)
                           : nullptr;
    if (!room) return;  // helper pages only listen
    // Only the client that holds the slot forwards anything; a refused or replaced client's
    // messages reach no one.
    if (c.role == Role::host && room->host == sender && room->viewer) expect(*room->viewer, binaryEntry(data));
    if (c.role != Role::host && room->viewer == sender && room->host) expect(*room->host, binaryEntry(data));
}

void RelayModel::sendsText(std::size_t sender) {
    if (clients_.at(sender).ended) return;
    refuse(sender, 1003);
    departs(sender);
}

void RelayModel::leaves(std::size_t client) {
    Client& c = clients_.at(client);
    if (c.ended) return;
    c.ended = true;
    c.left = true;
    c.stalled = false;
    departs(client);
}

void RelayModel::departs(std::size_t client) {
    const Client& c = clients_.at(client);
    switch (c.role) {
        case Role::host: {
            Room& room = rooms_.at(c.place);
            // A client that no longer holds the slot has already been replaced, so nothing is
            // freed and no one hears kGone.
            if (room.host != client) return;
            room.host.reset();
            if (room.viewer) expect(*room.viewer, kGone);
            return;
        }
        case Role::viewerByLink:
        case Role::viewerByCode: {
            Room& room = rooms_.at(c.place);
            if (room.viewer != client) return;
            room.viewer.reset();
            if (room.host) expect(*room.host, kGone);
            return;
        }
        case Role::helper: {
            auto& online = helpers_.at(c.place);
            // Only a helper that was actually online counts as a recent leaver.
            if (std::erase(online, client) > 0) ++recentlyLeft_.at(c.place);
            return;
        }
        // A notify connection holds no slot, so there is nothing to free.
        case Role::notify: return;
    }
}

}  // namespace zintra::relay::model
