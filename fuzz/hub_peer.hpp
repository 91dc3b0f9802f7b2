#pragma once
// A connection as the hub sees it, for driving a Hub without sockets. It
// behaves as the relay's WebSocket session does where the hub can tell:
// nothing is delivered once a close or an abort was asked for or the
// connection ended; a probe asked of such a connection fails; a pong answers
// its own ping and every earlier one. It also checks each control message
// it is sent against what its role may hear, and keeps what it was told in
// order, so that the driver can read what the client believes.

#include "relay/ids.hpp"
#include "relay/join_request.hpp"
#include "relay/peer.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zintra::fuzz {

[[noreturn]] inline void violated(const char* what) {
    std::fprintf(stderr, "relay_hub: %s\n", what);
    std::abort();
}

inline void require(bool ok, const char* what) {
    if (!ok) violated(what);
}

class HubPeer final : public relay::Peer {
public:
    // The relay's text messages, by what they say.
    enum class Said { code, peerLink, peerCode, gone, joinedWithHost, joinedAlone, host, online };

    struct Probe {
        std::chrono::milliseconds wait;
        std::function<void(bool)> done;
        std::size_t askedAt;  // events() when it was asked
        bool doomed;          // asked of a connection that was closing: fails at once
    };

    // storeMayFail: the hub is one instance of a cluster, whose shared state
    // can be unreachable, which any role may be told with 1011; a host or
    // viewer whose room's live instance cannot be reached is told 1013.
    explicit HubPeer(relay::Role role, bool storeMayFail = false)
        : role_(role), storeMayFail_(storeMayFail) {}

    void sendText(relay::SharedBytes text) override {
        requireReachable();
        if (closing()) return;
        const bool wasPaired = paired();
        said_.push_back(classify(*text));
        ++events_;
        // News of a partner and of its going alternate: a client is never
        // told of a new partner before the old one's going, nor of a going
        // without a partner.
        switch (said_.back()) {
            case Said::peerLink:
            case Said::peerCode:
            case Said::host: require(!wasPaired, "told of a new partner while it still had one"); break;
            case Said::gone: require(wasPaired, "told its partner left while it had none"); break;
            default: break;
        }
    }
    void sendBinary(relay::SharedBytes data) override {
        requireReachable();
        if (closing()) return;
        received_.push_back(std::move(data));
    }
    void close(std::uint16_t status, std::string_view) override {
        requireReachable();
        if (closing()) return;
        requireAllowedClose(status);
        closeStatus_ = status;
    }
    void abort() override {
        requireReachable();
        require(role_ == relay::Role::host, "a connection other than a host aborted");
        aborted_ = true;
    }
    void probe(std::chrono::milliseconds wait, std::function<void(bool)> done) override {
        requireReachable();
        require(role_ == relay::Role::host || role_ == relay::Role::viewer, "a listener probed");
        probes_.push_back(Probe{wait, std::move(done), events_++, closing()});
    }

    // The connection ended (the session's finish): every open probe fails.
    // Call after Hub::leave.
    void ended() {
        left_ = true;
        settleAll(false);
    }
    // Fails the probes asked after a close or abort, as the session's strand does.
    void settleDoomed() {
        for (std::size_t i = 0; i < probes_.size();) {
            if (!probes_[i].doomed) {
                ++i;
                continue;
            }
            auto done = std::move(probes_[i].done);
            probes_.erase(probes_.begin() + static_cast<std::ptrdiff_t>(i));
            done(false);
        }
    }
    // The pong to probe `index` (in asking order): it and all earlier ones succeed.
    void pong(std::size_t index) {
        if (index >= probes_.size()) return;
        std::vector<Probe> answered(std::make_move_iterator(probes_.begin()),
                                    std::make_move_iterator(probes_.begin() + static_cast<std::ptrdiff_t>(index) + 1));
        probes_.erase(probes_.begin(), probes_.begin() + static_cast<std::ptrdiff_t>(index) + 1);
        for (auto& p : answered) {
            if (!p.doomed && p.askedAt > lastGone_) fenceLifted_ = true;
            p.done(!p.doomed);
        }
    }
    // The deadline of the oldest probe that has one passes.
    void timeOut() {
        for (std::size_t i = 0; i < probes_.size(); ++i) {
            if (probes_[i].wait.count() <= 0) continue;
            auto done = std::move(probes_[i].done);
            probes_.erase(probes_.begin() + static_cast<std::ptrdiff_t>(i));
            return done(false);
        }
    }

    relay::Role role() const { return role_; }
    bool closing() const { return closeStatus_ || aborted_ || left_; }
    bool left() const { return left_; }
    std::optional<std::uint16_t> closeStatus() const { return closeStatus_; }
    const std::vector<Said>& said() const { return said_; }
    const std::vector<relay::SharedBytes>& received() const { return received_; }
    std::size_t openProbes() const { return probes_.size(); }
    const std::string& code() const { return code_; }
    const std::string& joinedRoom() const { return joinedRoom_; }
    std::optional<std::size_t> online() const { return online_; }

    // What the client believes: whether it has a partner now.
    bool paired() const {
        for (auto it = said_.rbegin(); it != said_.rend(); ++it) {
            switch (*it) {
                case Said::peerLink:
                case Said::peerCode:
                case Said::joinedWithHost:
                case Said::host: return true;
                case Said::gone:
                case Said::joinedAlone: return false;
                default: break;
            }
        }
        return false;
    }
    std::optional<relay::JoinMode> partnerMode() const {
        for (auto it = said_.rbegin(); it != said_.rend(); ++it) {
            if (*it == Said::peerLink) return relay::JoinMode::link;
            if (*it == Said::peerCode) return relay::JoinMode::code;
        }
        return std::nullopt;
    }
    // A host told its viewer left may speak again once it answered a ping
    // sent after that news.
    bool fenced() const { return goneSeen_ && !fenceLifted_; }

private:
    void requireReachable() const { require(!left_, "the hub reached a connection that ended"); }

    Said classify(const std::string& text) {
        using relay::Role;
        const auto is = [&](std::string_view prefix, std::string_view suffix, std::size_t middle) {
            return text.size() == prefix.size() + middle + suffix.size() && text.starts_with(prefix) &&
                   text.ends_with(suffix);
        };
        const auto middle = [&](std::string_view prefix, std::string_view suffix) {
            return text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
        };
        if (text == R"({"T":"gone"})") {
            require(role_ == Role::host || role_ == Role::viewer, "gone sent to a listener");
            lastGone_ = events_;
            goneSeen_ = true;
            fenceLifted_ = false;
            return Said::gone;
        }
        if (role_ == Role::host) {
            if (text == R"({"T":"peer","Mode":"link"})") return Said::peerLink;
            if (text == R"({"T":"peer","Mode":"code"})") return Said::peerCode;
            constexpr std::string_view kCode = R"({"T":"code","Code":")";
            if (is(kCode, "\"}", relay::kShortCodeLength)) {
                require(code_.empty(), "a host was given a code twice");
                code_ = middle(kCode, "\"}");
                require(relay::validShortCode(code_), "a host was given a malformed code");
                return Said::code;
            }
        }
        if (role_ == Role::viewer) {
            if (text == R"({"T":"host"})") return Said::host;
            constexpr std::string_view kJoined = R"({"T":"joined","Room":")";
            for (const auto& [tail, said] : {std::pair{std::string_view(R"(","Host":true})"), Said::joinedWithHost},
                                             std::pair{std::string_view(R"(","Host":false})"), Said::joinedAlone}}) {
                if (!is(kJoined, tail, 12)) continue;
                require(joinedRoom_.empty(), "a viewer was told twice that it joined");
                joinedRoom_ = middle(kJoined, tail);
                return said;
            }
        }
        if (role_ == Role::notify) {
            constexpr std::string_view kOnline = R"({"Online":)";
            if (text.starts_with(kOnline) && text.ends_with("}") && !online_) {
                online_ = std::stoul(std::string(middle(kOnline, "}")));
                return Said::online;
            }
        }
        violated("a text message its role never hears");
    }

    void requireAllowedClose(std::uint16_t status) const {
        using relay::Role;
        bool allowed = storeMayFail_ && status == 1011;
        allowed |= storeMayFail_ && status == 1013 && (role_ == Role::host || role_ == Role::viewer);
        switch (role_) {
            case Role::host: allowed |= status == 4009 || status == 4503; break;
            case Role::viewer:
                allowed |= status == 4001 || status == 4404 || status == 4408 || status == 4409 || status == 4429 ||
                           status == 4503;
                break;
            case Role::helper: allowed |= status == 4429; break;
            case Role::notify: allowed |= status == 1000; break;
        }
        require(allowed, "a close status the role never gets");
    }

    relay::Role role_;
    bool storeMayFail_;
    std::vector<Said> said_;
    std::vector<relay::SharedBytes> received_;
    std::vector<Probe> probes_;
    std::optional<std::uint16_t> closeStatus_;
    bool aborted_ = false;
    bool left_ = false;
    std::string code_;
    std::string joinedRoom_;
    std::optional<std::size_t> online_;
    std::size_t events_ = 0;  // messages and probes so far, in order
    std::size_t lastGone_ = 0;
    bool goneSeen_ = false;
    bool fenceLifted_ = false;

    void settleAll(bool alive) {
        auto open = std::move(probes_);
        probes_.clear();
        for (auto& p : open) p.done(alive && !p.doomed);
    }
};

}  // namespace zintra::fuzz
