#pragma once
// The application record: the session identity, the help channel, the window
// and the link to the current relay connection. One per process.
//
// Locking: mu_ guards secret_, short_, failures_, consent_, cur_ and the help request's state. It is never held
// together with a Host's locks, nor across a write, a wait or a dialog.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "host/clock.hpp"
#include "host/consent_backoff.hpp"
#include "host/options.hpp"
#include "host/platform.hpp"
#include "host/task_group.hpp"
#include "host/texts.hpp"
#include "proto/channel.hpp"
#include "proto/cipher.hpp"
#include "proto/replay_filter.hpp"

namespace zintra::host {

class Host;

// What the core is given by the platform's main().
struct Platform {
    Ui& ui;
    Clipboard& clipboard;
    Shell& shell;
    RelayDialer& dialer;
    Desktop& desktop;
};

// Connection-loop timings; the defaults are the protocol's.
struct LoopTimings {
    std::chrono::milliseconds dialTimeout{20000};
    std::chrono::milliseconds afterFailedDial{5000};
    std::chrono::milliseconds afterNormalEnd{2000};
    std::chrono::milliseconds afterRefusal{10000};
};

inline constexpr std::size_t kMaxIncomingMessage = 1 << 20;
inline constexpr int kMaxRefusals = 6;

class App {
public:
    App(const Options& options, Platform platform, const Texts& texts, const Clock& clock);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Fixed before the connection loop starts.
    const Options options;
    const Texts texts;
    const Clock& clock;
    Platform platform;
    std::string room;
    std::string key;
    std::vector<std::uint8_t> linkKey;  // the 16 bytes behind linkCipher
    std::shared_ptr<const proto::Cipher> linkCipher;
    // Nonces of the viewer messages taken under the link key, by any
    // connection of this process: one helper's messages cannot be replayed
    // into a later helper's session.
    std::shared_ptr<proto::ReplayFilter> linkSeen = std::make_shared<proto::ReplayFilter>();
    std::string chanID;
    std::optional<proto::ChannelKey> chanPub;
    std::string helper;
    LoopTimings timings;

    // The displayed code: short code and secret grouped "ABC D12 345", or ""
    // while no short code is known.
    std::string code() const;
    // Shows code() in the window when it is not empty.
    void refreshCode();
    std::string link() const;

    std::string secret() const;
    std::string shortCode() const;
    void setShortCode(std::string s);
    std::shared_ptr<Host> current() const;

    // Counts a failed code exchange; after the third in a row draws new digits
    // and returns true.
    bool countFailure();
    void resetFailures();

    // The consent back-off of the invitation (consent_backoff.hpp), on `clock`:
    // the time left before a question may be asked (zero: now); a refusal,
    // which returns the wait it starts; a yes.
    Clock::Duration consentWait() const;
    Clock::Duration consentRefused();
    void consentAccepted();

    // Dials, runs and re-dials the relay connection until the relay refuses
    // the room seven times in a row or stop is requested.
    void connectLoop(std::stop_token stop);

    // Threads started by the core; joined when the App goes away.
    TaskGroup& tasks() { return tasks_; }

    // Sets chanID, chanPub and helper from the options, zintra.json or the
    // executable's name.
    void loadChannel();

    // Window actions, each run on a task of its own.
    void onCopy();
    void onEmail();
    void onStop();
    void onAdmin();
    // Sends the help request to the configured channel and shows the outcome;
    // the request button stays disabled until 3 s after the status. A press
    // while a request is on its way, or within those 3 s after one went
    // through, sends nothing and says so (after a failure it tries again).
    void requestHelp(std::stop_token stop);
    // The help-request record: code, link, pc, ts, user, ver.
    std::string helpRecord(std::int64_t unixSeconds);

private:
    void decideIdentity();

    mutable std::mutex mu_;
    std::string secret_;
    std::string short_;
    std::int64_t failures_ = 0;
    ConsentBackoff consent_;
    std::shared_ptr<Host> cur_;
    enum class RequestPhase { Idle, Sending, Sent, Failed };
    RequestPhase request_ = RequestPhase::Idle;  // until the button is back
    std::uint64_t requests_ = 0;                 // requests started
    TaskGroup tasks_;
};

}  // namespace zintra::host
