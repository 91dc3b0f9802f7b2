#pragma once
// The record of one relay connection and the viewer session on it: pairing,
// consent, the send path, the dispatcher of viewer messages and the
// acknowledgement queue the stream waits on.
//
// Locking: mu_ guards the pairing and session fields; wmu_ makes each write
// whole and exclusive. Neither is held together with the other or with the
// App's lock; mu_ is never held across a write, a wait or a dialog.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "host/app.hpp"
#include "host/monitor.hpp"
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

    void onPeer(std::string_view mode);
    // False when no exchange was pending: the message was not a pairing answer.
    bool onPakeB(std::span<const std::uint8_t> message);
    void onViewHello(std::string_view body);
    void stop(const std::string& reason);
    void onMessage(std::span<const std::uint8_t> plaintext);

    Result<void> sendRaw(std::span<const std::uint8_t> bytes);
    // Error "no session key" while unpaired.
    Result<void> send(std::span<const std::uint8_t> plaintext);
    Result<void> sendJSON(std::uint8_t type, const std::string& json);
    // The state message {"state":"accepted"|"denied"|"stopped"}.
    Result<void> sendState(std::string_view state);

    // True when an ack of at least `seq` arrives within `limit` (virtual time).
    bool waitAck(std::stop_token stop, std::uint32_t seq, Clock::Duration limit);

    void closeNow() { conn_->closeNow(); }
    App& app() { return app_; }

    // Snapshot accessors for the session tasks.
    bool active() const;
    bool h264OK() const;
    Monitor monitor() const;
    // The stream records the monitor it captures (input maps onto it).
    void setMonitor(const Monitor& m);
    // The viewer's chosen monitor index, and whether it chose since the last call.
    std::pair<std::size_t, bool> takeMonitorChoice();

    // Sends the user's clipboard copies to the viewer until stop; not the
    // content present at the start, nor what the helper put there.
    void watchClipboard(std::stop_token stop);

private:
    void forgetPairing();  // viewer left: no cipher, no pending exchange
    void startSession(std::stop_token sessionStop);

    App& app_;
    std::unique_ptr<RelayLink> conn_;
    std::mutex wmu_;

    mutable std::mutex mu_;
    std::shared_ptr<const proto::Cipher> cipher_;
    std::unique_ptr<spake2::State> pake_;
    bool active_ = false;
    std::unique_ptr<std::stop_source> cancel_;
    bool asking_ = false;
    std::shared_ptr<util::BoundedQueue<std::uint32_t>> acks_;
    Monitor mon_;
    std::int64_t monIndex_ = 0;
    bool monChanged_ = false;
    bool h264OK_ = false;
    std::uint32_t clipIgnore_ = 0;
    // Bumped by every new pairing and by the viewer leaving, so that a
    // consent answer only ever applies to the pairing that asked.
    std::uint64_t pairing_ = 0;

    friend class HostTestAccess;
};

}  // namespace zintra::host
