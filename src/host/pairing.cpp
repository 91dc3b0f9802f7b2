// Key agreement (link key or SPAKE2 over the secret digits), the wrong-code
// rule, the consent question and the end of a pairing and of a session.

#include <array>

#include "crypto/hash.hpp"
#include "crypto/random.hpp"
#include "host/clean_name.hpp"
#include "host/host.hpp"
#include "host/linked_stop.hpp"
#include "host/messages.hpp"
#include "proto/pairing_key.hpp"
#include "util/base64url.hpp"
#include "util/json_read.hpp"

namespace zintra::host {

bool Host::endSessionLocked() {
    const bool wasActive = active_;
    if (cancel_) cancel_->request_stop();
    cancel_.reset();
    active_ = false;
    session_ = 0;
    gate_.publish(pairing_, 0);
    return wasActive;
}

void Host::newPairingLocked() {
    pairing_ = ++numbers_;
    cipher_.reset();
    seen_.reset();
    startKey_.clear();
    bound_ = false;
    pake_.reset();
    if (question_) question_->withdraw.request_stop();
    nextHello_.reset();
    gate_.publish(pairing_, 0);
}

void Host::showEnd(bool wasActive, const std::string& reason) {
    gate_.drain();
    if (!wasActive) return;
    Ui& ui = app_.platform.ui;
    std::lock_guard window(windowMu_);
    ui.setActive(false);
    ui.setSessionTitle("");
    ui.setStatus(StatusKind::Normal, app_.texts.sessionEnded(reason));
}

void Host::stop(const std::string& reason) {
    bool wasActive = false;
    {
        std::lock_guard lock(mu_);
        wasActive = endSessionLocked();
    }
    showEnd(wasActive, reason);
}

void Host::viewerLeft() {
    bool wasActive = false;
    {
        std::lock_guard lock(mu_);
        wasActive = endSessionLocked();
        newPairingLocked();
    }
    showEnd(wasActive, app_.texts.reasonHelperDisconnected());
}

void Host::connectionEnded() {
    bool wasActive = false;
    {
        std::lock_guard lock(mu_);
        wasActive = endSessionLocked();
        newPairingLocked();
        ended_ = true;
    }
    showEnd(wasActive, app_.texts.reasonConnectionLost());
}

void Host::onPeer(std::string_view mode) {
    const std::string secret = app_.secret();  // read before taking this record's lock
    std::vector<std::uint8_t> pakeA;
    bool wasActive = false;
    Ticket ticket;
    {
        std::lock_guard lock(mu_);
        // A new viewer: whatever the previous one was shown or allowed ends
        // here, even under the same link key.
        wasActive = endSessionLocked();
        newPairingLocked();
        ticket = {pairing_, 0};
        if (mode != "code") {
            cipher_ = app_.linkCipher;
            seen_ = app_.linkSeen;
            startKey_ = app_.linkKey;
        } else if (auto state = spake2::Start(spake2::Role::A, app_.room, secret)) {
            pakeA.push_back(msg::kPakeA);
            pakeA.insert(pakeA.end(), state->Message().begin(), state->Message().end());
            pake_ = std::make_unique<spake2::State>(std::move(*state));
        }
    }
    showEnd(wasActive, app_.texts.reasonHelperDisconnected());
    if (pakeA.empty()) return;
    // The first message goes out from its own task; nobody waits for it.
    app_.tasks().spawn([self = shared_from_this(), pakeA = std::move(pakeA), ticket](std::stop_token) {
        (void)self->sendRaw(pakeA, ticket);
    });
}

bool Host::onPakeB(std::span<const std::uint8_t> m) {
    std::unique_ptr<spake2::State> state;
    Ticket ticket;
    {
        std::lock_guard lock(mu_);
        state = std::move(pake_);
        ticket = {pairing_, 0};
    }
    if (!state) return false;
    if (m.size() != msg::kPakeBSize) return true;

    auto keys = spake2::Finish(std::move(*state), m.subspan(1, 65));
    const bool confirmed = keys && crypto::constantTimeEqual(keys->expectedPeerConfirmation, m.subspan(66, 32));
    if (confirmed) {
        auto cipher = proto::NewCipher(keys->key).value();
        {
            std::lock_guard lock(mu_);
            if (pairing_ == ticket.pairing) {
                cipher_ = std::move(cipher);
                seen_ = std::make_shared<proto::ReplayFilter>();
                startKey_.assign(keys->key.begin(), keys->key.end());
            }
        }
        app_.resetFailures();
        std::array<std::uint8_t, 33> confirm{msg::kPakeConfirm};
        std::copy(keys->ownConfirmation.begin(), keys->ownConfirmation.end(), confirm.begin() + 1);
        (void)sendRaw(confirm, ticket);
        return true;
    }
    const std::array<std::uint8_t, 1> fail{msg::kPakeFail};
    (void)sendRaw(fail, ticket);
    if (app_.countFailure()) {
        app_.refreshCode();
        app_.platform.ui.setStatus(StatusKind::Warning, app_.texts.wrongCodes());
    }
    return true;
}

void Host::bindPairing(std::uint64_t pairing, std::string_view body) {
    const auto viewerNonce = util::base64UrlDecode(util::JsonObject::parse(body).text("Bind"));
    if (!viewerNonce || viewerNonce->size() != proto::kPairingNonceSize) return;
    std::array<std::uint8_t, 1 + 2 * proto::kPairingNonceSize> bound{msg::kBound};
    std::copy(viewerNonce->begin(), viewerNonce->end(), bound.begin() + 1);
    proto::PairingNonce viewer{};
    proto::PairingNonce host{};
    std::copy(viewerNonce->begin(), viewerNonce->end(), viewer.begin());
    crypto::secureRandom(host);
    std::copy(host.begin(), host.end(), bound.begin() + 1 + proto::kPairingNonceSize);

    std::shared_ptr<const proto::Cipher> starting;
    std::vector<std::uint8_t> startKey;
    {
        std::lock_guard lock(mu_);
        // No session and no question of this pairing: nobody but this
        // reader seals for it now.
        const bool asking = question_ && question_->pairing == pairing_;
        if (pairing != pairing_ || ended_ || active_ || bound_ || asking || !cipher_ || startKey_.empty()) return;
        bound_ = true;
        starting = cipher_;
        startKey = startKey_;
    }
    auto key = proto::PairingKey(startKey, viewer, host);
    auto cipher = proto::NewCipher(key).value();
    std::fill(key.begin(), key.end(), 0);
    // `bound` leaves under the starting key before anything under the new
    // one; the consent task for this hello starts after this returns.
    if (!sendRaw(starting->Seal(bound), {pairing, 0})) return;
    std::lock_guard lock(mu_);
    if (pairing != pairing_) return;
    cipher_ = std::move(cipher);
    seen_ = std::make_shared<proto::ReplayFilter>();
}

void Host::onViewHello(std::uint64_t pairing, std::string_view body) {
    {
        std::lock_guard lock(mu_);
        if (pairing != pairing_ || ended_ || active_) return;
        if (question_) {
            // A question of an earlier pairing is being withdrawn: this
            // viewer is asked as soon as it has closed.
            if (question_->pairing != pairing_) nextHello_ = Hello{pairing, std::string(body)};
            return;
        }
        question_ = Question{pairing, {}};
    }
    app_.tasks().spawn([self = shared_from_this(), hello = Hello{pairing, std::string(body)}](std::stop_token group) {
        self->askUser(std::move(hello), group);
    });
}

void Host::askUser(Hello hello, std::stop_token group) {
    Ui& ui = app_.platform.ui;
    for (;;) {
        const auto decoded = util::JsonObject::parse(hello.body);
        const std::string name = cleanName(decoded.text("Name"), app_.texts.someone());
        // After a refusal the invitation stays quiet for a while: a hello is
        // then answered at once, with the time left, and nobody is asked.
        const Clock::Duration quiet = app_.consentWait();
        const bool ask = quiet == Clock::Duration::zero();
        std::stop_token withdrawn;
        {
            std::lock_guard lock(mu_);
            withdrawn = question_->withdraw.get_token();
        }
        bool accepted = false;
        if (ask && !withdrawn.stop_requested()) {
            ui.setStatus(StatusKind::Warning, app_.texts.asking(name));
            accepted = runLinked(withdrawn, group, [&](std::stop_token stop) {
                return ui.askConsent("Zintra", app_.texts.consentQuestion(name), stop);
            });
        }

        // The answer applies only to the pairing that asked, on a connection
        // that still runs. The question is over: its place goes to a hello
        // that waited for it, or is free.
        std::unique_ptr<std::stop_source> session;
        std::optional<Hello> next;
        bool applies = false;
        bool ended = false;
        Ticket ticket;
        {
            std::lock_guard lock(mu_);
            applies = hello.pairing == pairing_ && !ended_ && !active_;
            ended = ended_;
            if (accepted && applies) {
                session = std::make_unique<std::stop_source>();
                session_ = ++numbers_;
                active_ = true;
                h264OK_ = decoded.boolean("H264");
                stream2_ = decoded.integer("Stream") == 2;
                signals_ = stream2_ ? std::make_shared<StreamSignals>(app_.clock) : nullptr;
                acks_ = std::make_shared<util::BoundedQueue<std::uint32_t>>(kAckQueueCapacity);
                clipIgnore_ = app_.platform.clipboard.changeCount();
                // Nothing of an earlier session's screen carries over: the
                // stream starts on the primary and input waits for its capture.
                mon_ = {};
                monPicked_.reset();
                cancel_ = std::make_unique<std::stop_source>(*session);
                ticket = {pairing_, session_};
                gate_.publish(pairing_, session_);
            }
            question_.reset();
            if (nextHello_ && nextHello_->pairing == pairing_ && !ended_ && !active_) {
                next = std::move(nextHello_);
                question_ = Question{next->pairing, {}};
            }
            nextHello_.reset();
        }
        if (!applies) {
            // The viewer who asked has left or been replaced: the answer is void.
            if (ask && !ended) ui.setStatus(StatusKind::Normal, app_.texts.waiting());
        } else if (!ask) {
            (void)sendState("denied", {hello.pairing, 0}, wholeSecondsUp(quiet));
        } else if (!accepted) {
            const Clock::Duration wait = app_.consentRefused();
            ui.setStatus(StatusKind::Normal, app_.texts.declined());
            (void)sendState("denied", {hello.pairing, 0}, wholeSecondsUp(wait));
        } else {
            app_.consentAccepted();
            {
                // A session ended meanwhile has shown its end already.
                std::lock_guard window(windowMu_);
                if (gate_.current(ticket)) {
                    ui.setActive(true);
                    ui.setSessionTitle(app_.texts.consoleTitleActive());
                    ui.setStatus(StatusKind::Active, app_.texts.sessionActive(name));
                }
            }
            (void)sendState("accepted", ticket);
            startSession(ticket, session->get_token());
        }
        if (!next) return;
        hello = std::move(*next);
    }
}

}  // namespace zintra::host
