#pragma once
// A small model of what one relay promises its clients (rooms with one host
// and one viewer, short codes, help channels), kept as the log each client
// must have received. The model test drives the real relay and this model
// with the same steps and compares the logs after every step.
//
// Clients are numbered in the order they join. A client the model calls
// stalled reads nothing, so it answers no ping: a newcomer replaces it
// (a host is dropped, a viewer closed with 4001) where a client that
// reads keeps its place (the newcomer gets 4009 or 4409).

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zintra::relay::model {

enum class Role { host, viewerByLink, viewerByCode, helper, notify };

// Log entries as PumpedClient writes them.
std::string codeText(const std::string& code);
std::string peerText(Role viewer);
std::string joinedText(const std::string& room, bool host);
std::string binaryEntry(const std::string& data);
inline const std::string kGone = R"({"T":"gone"})";
inline const std::string kHostArrived = R"({"T":"host"})";
// Stands for {"T":"code",...} with a code the relay draws (see learnCode).
inline const std::string kDrawnCode = "code drawn by the relay";
// Stands for {"Online":n} with n in [low, high] (see onlineRange).
std::string onlineEntry(std::size_t low, std::size_t high);
// A close with that status, or, for a client that read nothing for longer
// than the relay waits for a closing handshake, the connection dropped.
std::string closeOrDropped(int status);
// Whether `actual` is what the expected entry allows.
bool entryMatches(const std::string& expected, const std::string& actual);

class RelayModel {
public:
    // The payload to send for a notify; a helper's log gets it as binary.
    RelayModel(std::vector<std::string> rooms, std::vector<std::string> channels, std::size_t keptPerSource);

    struct Client {
        Role role;
        std::size_t place = 0;  // room or channel index
        bool stalled = false;
        bool ended = false;  // closed, refused, dropped, or left
        bool left = false;   // closed or aborted by the test: nothing more is read
        std::vector<std::string> expected;
    };

    // Each returns the new client's number and the query it joins with.
    struct Join {
        std::size_t client;
        std::string query;
    };
    Join hostJoins(std::size_t room, const std::string& wantedCode);
    Join viewerJoinsByLink(std::size_t room);
    // A code no room holds gets 4404.
    Join viewerJoinsByCode(const std::string& code);
    Join helperJoins(std::size_t channel);
    // The notify connection sends `request` at once.
    Join notifySends(std::size_t channel, const std::string& request);

    // One binary message of `size` bytes (over the limit: the sender is closed with 1009).
    void sends(std::size_t client, const std::string& data, std::size_t maxMessage);
    // A host or viewer sending text is closed with 1003.
    void sendsText(std::size_t client);
    // Closed or aborted by the client itself.
    void leaves(std::size_t client);
    void stalls(std::size_t client) { clients_.at(client).stalled = true; }
    void resumes(std::size_t client) { clients_.at(client).stalled = false; }
    // After a step: helpers that left may still be counted online for a moment.
    void forgetRecentLeavers() { recentlyLeft_.assign(channels_.size(), 0); }

    // The relay drew `code` for the host `client` whose log holds kDrawnCode;
    // false when the model rules it out (not a valid code, or another room's).
    bool learnCode(std::size_t client, const std::string& code);

    const Client& client(std::size_t n) const { return clients_.at(n); }
    std::size_t clientCount() const { return clients_.size(); }
    // Short codes of the rooms that have one.
    std::vector<std::string> codes() const;
    bool hasHost(std::size_t room) const { return rooms_.at(room).host.has_value(); }
    bool hasViewer(std::size_t room) const { return rooms_.at(room).viewer.has_value(); }

private:
    struct Room {
        std::string id;
        std::string code;  // empty until a host binds; kept for the whole test
        std::optional<std::size_t> host;
        std::optional<std::size_t> viewer;
    };
    struct Kept {
        std::size_t channel;
        std::string request;
    };
    Join add(Role role, std::size_t place, std::string query);
    void expect(std::size_t client, std::string entry) { clients_.at(client).expected.push_back(std::move(entry)); }
    void refuse(std::size_t client, int status);
    // Closed by the relay while it may be reading nothing.
    void closeSilent(std::size_t client, int status);
    void bindHost(Room& room, std::size_t host, const std::string& wantedCode);
    void admitViewer(Room& room, std::size_t viewer);
    // The connection is gone from the relay's point of view.
    void departs(std::size_t client);
    bool codeTaken(const std::string& code, const Room* by) const;

    std::vector<Room> rooms_;
    std::vector<std::string> channels_;
    std::vector<std::vector<std::size_t>> helpers_;  // per channel
    std::vector<std::size_t> recentlyLeft_;          // per channel
    std::vector<Kept> kept_;                         // oldest first; every client shares one source address
    std::size_t keptPerSource_;
    std::vector<Client> clients_;
};

}  // namespace zintra::relay::model
