// Key agreement (link key or SPAKE2 over the secret digits), the wrong-code
// rule, the consent question and the end of a session.

#include <array>

#include "crypto/hash.hpp"
#include "host/clean_name.hpp"
#include "host/host.hpp"
#include "host/messages.hpp"
#include "util/json_read.hpp"

namespace zintra::host {

void Host::onPeer(std::string_view mode) {
    const std::string secret = app_.secret();  // read before taking this record's lock
    std::vector<std::uint8_t> pakeA;
    {
        std::lock_guard lock(mu_);
        pake_.reset();
        ++pairing_;
        if (mode != "code") {
            cipher_ = app_.linkCipher;
            return;
        }
        cipher_.reset();
        auto state = spake2::Start(spake2::Role::A, app_.room, secret);
        if (!state) return;
        pakeA.push_back(msg::kPakeA);
        pakeA.insert(pakeA.end(), state->Message().begin(), state->Message().end());
        pake_ = std::make_unique<spake2::State>(std::move(*state));
    }
    // The first message goes out from its own task; nobody waits for it.
    app_.tasks().spawn([self = shared_from_this(), pakeA = std::move(pakeA)](std::stop_token) {
        (void)self->sendRaw(pakeA);
    });
}

bool Host::onPakeB(std::span<const std::uint8_t> m) {
    std::unique_ptr<spake2::State> state;
    {
        std::lock_guard lock(mu_);
        state = std::move(pake_);
    }
    if (!state) return false;
    if (m.size() != msg::kPakeBSize) return true;

    auto keys = spake2::Finish(std::move(*state), m.subspan(1, 65));
    const bool confirmed = keys && crypto::constantTimeEqual(keys->expectedPeerConfirmation, m.subspan(66, 32));
    if (confirmed) {
        auto cipher = proto::NewCipher(keys->key).value();
        {
            std::lock_guard lock(mu_);
            cipher_ = std::move(cipher);
        }
        app_.resetFailures();
        std::array<std::uint8_t, 33> confirm{msg::kPakeConfirm};
        std::copy(keys->ownConfirmation.begin(), keys->ownConfirmation.end(), confirm.begin() + 1);
        (void)sendRaw(confirm);
        return true;
    }
    const std::array<std::uint8_t, 1> fail{msg::kPakeFail};
    (void)sendRaw(fail);
    if (app_.countFailure()) {
        app_.refreshCode();
        app_.platform.ui.setStatus(StatusKind::Warning, app_.texts.wrongCodes());
    }
    return true;
}

void Host::onViewHello(std::string_view body) {
    const auto hello = util::JsonObject::parse(body);
    const std::string name = cleanName(hello.text("Name"), app_.texts.someone());
    const bool h264 = hello.boolean("H264");
    std::uint64_t askedPairing = 0;
    {
        std::lock_guard lock(mu_);
        if (active_ || asking_) return;
        asking_ = true;
        askedPairing = pairing_;
    }
    Ui& ui = app_.platform.ui;
    ui.setStatus(StatusKind::Warning, app_.texts.asking(name));
    const bool accepted = ui.askConsent("Zintra", app_.texts.consentQuestion(name), app_.tasks().token());

    std::unique_ptr<std::stop_source> session;
    bool samePairing = false;
    {
        std::lock_guard lock(mu_);
        asking_ = false;
        samePairing = askedPairing == pairing_;
        if (accepted && samePairing) {
            session = std::make_unique<std::stop_source>();
            active_ = true;
            h264OK_ = h264;
            acks_ = std::make_shared<util::BoundedQueue<std::uint32_t>>(kAckQueueCapacity);
            clipIgnore_ = app_.platform.clipboard.sequenceNumber();
            cancel_ = std::make_unique<std::stop_source>(*session);
        }
    }
    if (!samePairing) {
        // The viewer who asked has left or been replaced: the answer is void.
        ui.setStatus(StatusKind::Normal, app_.texts.waiting());
        return;
    }
    if (!accepted) {
        ui.setStatus(StatusKind::Normal, app_.texts.declined());
        (void)sendState("denied");
        return;
    }
    ui.setActive(true);
    ui.setSessionTitle(app_.texts.consoleTitleActive());
    ui.setStatus(StatusKind::Active, app_.texts.sessionActive(name));
    (void)sendState("accepted");
    startSession(session->get_token());
}

void Host::stop(const std::string& reason) {
    bool wasActive = false;
    {
        std::lock_guard lock(mu_);
        wasActive = active_;
        if (cancel_) cancel_->request_stop();
        active_ = false;
        cancel_.reset();
    }
    if (!wasActive) return;
    Ui& ui = app_.platform.ui;
    ui.setActive(false);
    ui.setSessionTitle("");
    ui.setStatus(StatusKind::Normal, app_.texts.sessionEnded(reason));
}

}  // namespace zintra::host
