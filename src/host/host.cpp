#include "host/host.hpp"

#include <utility>

#include "host/messages.hpp"
#include "util/json_read.hpp"
#include "util/json_write.hpp"

namespace zintra::host {

void writeMonitor(util::JsonWriter& w, const Monitor& m) {
    w.beginObject().intField("X", m.X).intField("Y", m.Y).intField("W", m.W).intField("H", m.H);
    w.boolField("Primary", m.Primary);
    if (m.All) w.boolField("All", true);
    w.endObject();
}

Host::Host(App& app, std::unique_ptr<RelayLink> conn) : app_(app), conn_(std::move(conn)) {}

Error Host::run() {
    for (;;) {
        auto message = conn_->read();
        if (!message) return message.error();
        const std::string& data = message->data;
        if (message->text) {
            const auto control = util::JsonObject::parse(data);
            const std::string type = control.text("T");
            if (type == "code") {
                app_.setShortCode(control.text("Code"));
                app_.refreshCode();
            } else if (type == "gone") {
                viewerLeft();
            } else if (type == "peer") {
                onPeer(control.text("Mode"));
            }
            continue;
        }
        const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
        // With no exchange pending, a message starting with the pairing
        // answer's type byte is a sealed message whose nonce happens to
        // start with it: it goes on to be opened rather than being lost.
        if (!bytes.empty() && bytes[0] == msg::kPakeB && onPakeB(bytes)) continue;
        std::shared_ptr<const proto::Cipher> cipher;
        std::shared_ptr<proto::ReplayFilter> seen;
        std::uint64_t pairing = 0;
        {
            std::lock_guard lock(mu_);
            cipher = cipher_;
            seen = seen_;
            pairing = pairing_;
        }
        if (!cipher) continue;
        auto plain = cipher->Open(bytes);
        if (!plain || plain->empty()) continue;
        // Only an authentic message takes a place in the filter: nobody
        // without the key can push the remembered nonces out.
        if (!seen->firstSighting(bytes.first(proto::kNonceSize))) continue;
        onMessage(pairing, *plain);
    }
}

Ticket Host::pairingTicket() const {
    std::lock_guard lock(mu_);
    return {pairing_, 0};
}

Result<void> Host::sendRaw(std::span<const std::uint8_t> bytes, Ticket ticket) {
    std::lock_guard lock(wmu_);
    // Checked at the moment of writing: a message waiting here while its
    // pairing or session ended never reaches the next viewer.
    if (!gate_.current(ticket)) return makeError("session ended");
    return conn_->writeBinary({reinterpret_cast<const char*>(bytes.data()), bytes.size()}, kWriteTimeout);
}

Result<void> Host::send(std::span<const std::uint8_t> plaintext, Ticket ticket) {
    std::shared_ptr<const proto::Cipher> cipher;
    std::shared_ptr<proto::ReplayFilter> seen;
    {
        std::lock_guard lock(mu_);
        cipher = cipher_;
        seen = seen_;
    }
    if (!cipher) return makeError("no session key");
    auto sealed = cipher->Seal(plaintext);
    // Clipboard text is the one message both sides send under the same key:
    // the host's own, sent back to it, must not pass for the viewer's.
    if (!plaintext.empty() && plaintext[0] == msg::kClipboard && seen) {
        seen->firstSighting(std::span<const std::uint8_t>(sealed).first(proto::kNonceSize));
    }
    return sendRaw(sealed, ticket);
}

Result<void> Host::sendJSON(std::uint8_t type, const std::string& json, Ticket ticket) {
    std::vector<std::uint8_t> plain;
    plain.reserve(1 + json.size());
    plain.push_back(type);
    plain.insert(plain.end(), json.begin(), json.end());
    return send(plain, ticket);
}

Result<void> Host::sendState(std::string_view state, Ticket ticket, std::optional<std::int64_t> retrySeconds) {
    util::JsonWriter w;
    w.beginObject();
    if (retrySeconds) w.intField("retry", *retrySeconds);
    w.stringField("state", state).endObject();
    return sendJSON(msg::kState, w.str(), ticket);
}

bool Host::waitAck(std::stop_token stop, std::uint32_t seq, Clock::Duration limit) {
    std::shared_ptr<util::BoundedQueue<std::uint32_t>> acks;
    {
        std::lock_guard lock(mu_);
        acks = acks_;
    }
    const auto deadline = app_.clock.realDeadline(app_.clock.now() + limit);
    if (!acks) {
        app_.clock.sleepFor(limit, stop);
        return false;
    }
    for (;;) {
        auto value = acks->popUntil(deadline, stop);
        if (!value) return false;
        if (*value >= seq) return true;
    }
}

bool Host::active() const {
    std::lock_guard lock(mu_);
    return active_;
}

bool Host::h264OK() const {
    std::lock_guard lock(mu_);
    return h264OK_;
}

bool Host::stream2() const {
    std::lock_guard lock(mu_);
    return stream2_;
}

Monitor Host::monitor() const {
    std::lock_guard lock(mu_);
    return mon_;
}

void Host::setMonitor(const Monitor& m, Ticket session) {
    std::lock_guard lock(mu_);
    if (session.pairing == pairing_ && session.session == session_) mon_ = m;
}

std::optional<std::size_t> Host::takeMonitorChoice() {
    std::lock_guard lock(mu_);
    return std::exchange(monPicked_, std::nullopt);
}

}  // namespace zintra::host
