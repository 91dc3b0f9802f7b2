#pragma once
// The record of one relay connection and the viewer session on it: pairing,
// consent, the send path, the dispatcher of viewer messages and the
// acknowledgement queue the stream waits on.
//
// Locking: mu_ guards the pairing and session fields; wmu_ makes each write
// whole and exclusive. Neither is held together with the other or with the
// App's lock; mu_ is never held across a write, a wait or a dialog. The
// session gate's lock (around one desktop effect) and windowMu_ (around the
// window calls that show a session's start or end) are held alone.
//
// Every pairing and every session gets a number of its own. The end of a
// pairing (the viewer leaves, another viewer pairs, the connection ends) ends
// its session and withdraws its consent question in the same locked step, so
// that nothing can start in between; a consent answer, a viewer message, a
// desktop effect and a message to the viewer each carry the numbers they were
// made for and are dropped once those are no longer current.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "host/app.hpp"
#include "host/monitor.hpp"
#include "host/session_gate.hpp"
#include "host/stream_signals.hpp"
#include "proto/replay_filter.hpp"
#include "spake2/spake2.hpp"
#include "util/bounded_queue.hpp"
#include "util/result.hpp"

namespace zintra::host {

inline constexpr std::size_t kAckQueueCapacity = 8;
inline constexpr std::chrono::milliseconds kWriteTimeout{30000};

class Host : public std::enable_shared_from_this<Host> {
public:
    Host(App& app, std::unique_ptr<RelayLink> conn);

    // Reads and handles messages until reading fails; returns that error.
    Error run();

    // A viewer joined: a new pairing, which ends the previous one.
    void onPeer(std::string_view mode);
    // False when no exchange was pending: the message was not a pairing answer.
    bool onPakeB(std::span<const std::uint8_t> message);
    // A viewer's hello opened under `pairing`: asks the user, on a task of
    // its own, unless a session runs or a question is open for this pairing.
    void onViewHello(std::uint64_t pairing, std::string_view body);
    // A hello whose "Bind" holds the viewer's fresh nonce: answers `bound`
    // under the pairing's starting key and keys the pairing anew
    // (proto/pairing_key.hpp). Once per pairing, before its question and
    // session; anything else leaves the keys as they are.
    void bindPairing(std::uint64_t pairing, std::string_view body);
    // Ends the running session, if any, and shows why; the pairing stays.
    void stop(const std::string& reason);
    // The relay reports that the viewer left: its pairing, session and
    // question end in one step.
    void viewerLeft();
    // The connection is over: as when the viewer leaves, and nothing starts
    // on this record any more.
    void connectionEnded();
    void onMessage(std::uint64_t pairing, std::span<const std::uint8_t> plaintext);

    // The current pairing, for messages that belong to it.
    Ticket pairingTicket() const;
    // Nothing is written once the ticket is no longer current (error
    // "session ended").
    Result<void> sendRaw(std::span<const std::uint8_t> bytes, Ticket ticket);
    // Error "no session key" while unpaired.
    Result<void> send(std::span<const std::uint8_t> plaintext, Ticket ticket);
    Result<void> sendJSON(std::uint8_t type, const std::string& json, Ticket ticket);
    // The state message {"state":"accepted"|"denied"|"stopped"}; a denial
    // also says in "retry" how many seconds pass before the user is asked again.
    Result<void> sendState(std::string_view state, Ticket ticket, std::optional<std::int64_t> retrySeconds = {});

    // Runs a desktop effect of the session only while `ticket` is current.
    template <typename Fn>
    bool whileCurrent(Ticket ticket, Fn&& fn) {
        return gate_.run(ticket, std::forward<Fn>(fn));
    }

    // True when an ack of at least `seq` arrives within `limit` (virtual time).
    bool waitAck(std::stop_token stop, std::uint32_t seq, Clock::Duration limit);

    void closeNow() { conn_->closeNow(); }
    App& app() { return app_; }

    // Snapshot accessors for the session tasks.
    bool active() const;
    bool h264OK() const;
    // The viewer asked for the second picture stream ("Stream": 2 in its viewHello).
    bool stream2() const;
    Monitor monitor() const;
    // The stream records the monitor it captures (input maps onto it), while
    // its session runs.
    void setMonitor(const Monitor& m, Ticket session);
    // The monitor index the session's viewer picked since the last call.
    std::optional<std::size_t> takeMonitorChoice();

    // Sends the user's clipboard copies to the viewer until stop; not the
    // content present at the start, nor what the helper put there.
    void watchClipboard(std::stop_token stop, Ticket session);

private:
    struct Hello {
        std::uint64_t pairing;
        std::string body;
    };
    struct Question {
        std::uint64_t pairing;
        std::stop_source withdraw;  // the pairing ended: take the question off the screen
    };

    // Consent questions, one after the other, starting with `hello`.
    void askUser(Hello hello, std::stop_token group);
    // Ends the running session; mu_ held. True when one was running.
    bool endSessionLocked();
    // Starts a new pairing (none yet: no key) and withdraws the question; mu_ held.
    void newPairingLocked();
    // After an end: waits for the session's last effect, then shows the end.
    void showEnd(bool wasActive, const std::string& reason);
    void startSession(Ticket session, std::stop_token sessionStop);

    App& app_;
    std::unique_ptr<RelayLink> conn_;
    std::mutex wmu_;
    std::mutex windowMu_;
    SessionGate gate_;

    mutable std::mutex mu_;
    std::uint64_t numbers_ = 0;  // source of pairing and session numbers
    std::uint64_t pairing_ = 0;
    std::shared_ptr<const proto::Cipher> cipher_;
    std::shared_ptr<proto::ReplayFilter> seen_;  // nonces taken under cipher_
    std::vector<std::uint8_t> startKey_;  // the key the pairing started with; empty before
    bool bound_ = false;                  // keyed by both sides' nonces
    std::unique_ptr<spake2::State> pake_;
    bool ended_ = false;
    bool active_ = false;
    std::uint64_t session_ = 0;
    std::unique_ptr<std::stop_source> cancel_;
    std::optional<Question> question_;  // the consent task is busy with it
    std::optional<Hello> nextHello_;    // waits for a withdrawn question to close
    std::shared_ptr<util::BoundedQueue<std::uint32_t>> acks_;
    std::shared_ptr<StreamSignals> signals_;  // a stream-2 session's acks and input
    Monitor mon_;
    std::optional<std::size_t> monPicked_;  // by the running session's viewer, not yet taken
    bool h264OK_ = false;
    bool stream2_ = false;
    std::uint32_t clipIgnore_ = 0;

    friend class HostTestAccess;
};

}  // namespace zintra::host
