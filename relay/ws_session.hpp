#pragma once
// WsSession: one accepted WebSocket connection (plain or TLS), following
// Beast's asynchronous server examples. It reads whole messages and hands
// them to the hub, and writes what the hub queues for it through a
// QueuedWriter (one message at a time from a bounded queue). Everything runs
// on the connection's strand, and every handler is shielded: an exception
// ends this connection, never the process. What may wait on the shared state
// (its join and leave, a notify's request) goes to the server's rules thread,
// in that order (toRules); its binary messages as a host or viewer are
// forwarded right here.
//
// A session that came over a bridge from another instance stands for that
// instance's client: it joins with the client's address key, and its probes
// travel as text ("ping N", answered "pong N" once the client itself
// answered), since the other instance's WebSocket answers real pings on its
// own.

#include "relay/address_limits.hpp"
#include "relay/cluster/bridge_protocol.hpp"
#include "relay/close_codes.hpp"
#include "relay/join_request.hpp"
#include "relay/metrics.hpp"
#include "relay/outgoing_queue.hpp"
#include "relay/peer.hpp"
#include "relay/queued_writer.hpp"
#include "relay/relay_context.hpp"
#include "relay/shielded.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

namespace zintra::relay {

namespace beast = boost::beast;
namespace asio = boost::asio;
namespace websocket = beast::websocket;
namespace http = beast::http;

template <class Stream>
class WsSession final : public Peer, public std::enable_shared_from_this<WsSession<Stream>> {
public:
    // bridgedSource: set for a bridge from another instance, the address key of its client.
    WsSession(Stream&& stream, RelayContext& context, ConnectionSlot slot, Result<JoinRequest> request,
              std::optional<std::string> bridgedSource = std::nullopt)
        : ws_(std::move(stream)),
          context_(context),
          slot_(std::move(slot)),
          request_(std::move(request)),
          writer_(context.config.maxQueueBytes, bridgedSource ? Writer::Pings::text : Writer::Pings::control,
                  {[this] { return std::shared_ptr<void>(this->shared_from_this()); },
                   [this]() noexcept { bump(metrics().errors), drop(); },
                   [this](std::uint64_t ping) { pingWritten(ping); }}),
          bridged_(bridgedSource.has_value()),
          source_(bridgedSource ? std::move(*bridgedSource) : slot_.key()) {
        writer_.attach(ws_);
    }

    void start(http::request<http::empty_body> upgrade) {
        const auto& config = context_.config;
        ws_.set_option(websocket::stream_base::timeout{config.handshakeTimeout, config.idleTimeout, true});
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& response) { response.set(http::field::server, "zintra-relay"); }));
        readLimit_ = readLimit();
        ws_.read_message_max(0);  // enforced in onRead
        ws_.auto_fragment(false);
        ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
            if (kind == websocket::frame_type::pong) onPong(std::string_view(payload.data(), payload.size()));
        });
        ws_.async_accept(upgrade, [self = this->shared_from_this()](beast::error_code ec) {
            self->shielded([&] { self->onAccept(ec); });
        });
    }

    void sendText(SharedBytes text) override { post([text](WsSession& s) { s.enqueue({Kind::text, text}); }); }
    void sendBinary(SharedBytes data) override {
        metrics().forwarded(data->size());
        post([data](WsSession& s) { s.enqueue({Kind::binary, data}); });
    }
    void close(std::uint16_t status, std::string_view reason) override {
        post([status, why = std::string(reason)](WsSession& s) { s.requestClose(status, why); });
    }
    void abort() override { post([](WsSession& s) { s.drop(); }); }
    void probe(std::chrono::milliseconds wait, std::function<void(bool)> done) override {
        post([wait, done = std::move(done)](WsSession& s) mutable { s.startProbe(wait, std::move(done)); });
    }

private:
    using Kind = OutgoingQueue::Kind;
    using Writer = QueuedWriter<websocket::stream<Stream>>;

    // An open probe: its ping's number, the answer it waits for, and its deadline.
    struct Probe {
        std::function<void(bool)> done;
        std::chrono::milliseconds wait;
        std::chrono::steady_clock::time_point latest;  // however long the ping waits to be written
        std::unique_ptr<asio::steady_timer> timer;
    };

    // A ping may wait behind messages already queued; its pong gets the full
    // wait from when the ping could be written, but never more than this many
    // waits from when it was asked for.
    static constexpr int kMaxProbeStretch = 4;

    template <typename F>
    void post(F f) {
        asio::post(ws_.get_executor(), [self = this->shared_from_this(), f = std::move(f)]() mutable {
            self->shielded([&] { f(*self); });
        });
    }

    // Hands a hub operation to the rules thread, holding this connection until
    // it has run; one that throws ends this connection only.
    template <typename F>
    void toRules(F f) {
        context_.rules.post([self = this->shared_from_this(), f = std::move(f)]() mutable {
            relay::shielded([&] { f(*self); }, [&]() noexcept {
                bump(metrics().errors);
                relay::shielded([&] { self->abort(); }, [] {});
            });
        });
    }

    // Runs a handler's work; whatever it throws ends this connection only.
    template <typename F>
    void shielded(F&& work) noexcept {
        relay::shielded(std::forward<F>(work), [this]() noexcept { bump(metrics().errors), drop(); });
    }

    ConnectionKind kind() const {
        if (bridged_) return ConnectionKind::bridged;
        return request_ ? static_cast<ConnectionKind>(request_->role) : ConnectionKind::refused;  // same order as Role
    }

    std::size_t readLimit() const {
        constexpr std::size_t kListenerLimit = 1024;  // helper pages and refused clients send nothing useful
        if (!request_) return kListenerLimit;
        switch (request_->role) {
            case Role::notify: return std::min(context_.config.maxMessage, context_.config.maxHelpRequest);
            case Role::helper: return kListenerLimit;
            default: return context_.config.maxMessage;
        }
    }

    void onAccept(beast::error_code ec) {
        if (ec) return;
        accepted_ = true, metrics().connectionOpened(kind()), context_.live.add(this->shared_from_this());
        if (!request_) {
            requestClose(close_code::kBadRequest, request_.message());
        } else {
            toRules([request = *request_, arrival = bridged_ ? Hub::Arrival::bridge : Hub::Arrival::client](
                        WsSession& s) { s.context_.hub.join(s.shared_from_this(), request, s.source_, arrival); });
        }
        doRead();
    }

    // Reads frame by frame and enforces the size limit here rather than in
    // Beast: its own limit ends the connection while the client is still
    // sending, so the 1009 close frame can be lost to a reset. Here the
    // closing handshake drains the rest of the message instead.
    void doRead() {
        ws_.async_read_some(buffer_, kReadChunk, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
            self->shielded([&] { self->onRead(ec); });
        });
    }

    void onRead(beast::error_code ec) {
        if (ec) return finish();
        if (writer_.closing() || writer_.dropped()) {
            buffer_.consume(buffer_.size());  // closing: whatever comes is dropped
            return doRead();
        }
        if (buffer_.size() > readLimit_) {
            buffer_.consume(buffer_.size());
            requestClose(close_code::kTooBig, "message too big");
            return doRead();
        }
        if (!ws_.is_message_done()) return doRead();

        if (!withinMessageRate()) {
            requestClose(close_code::kTooMany, "too many messages");
        } else if (ws_.got_text() && bridged_) {
            onBridgeText(beast::buffers_to_string(buffer_.data()));
        } else if (ws_.got_text()) {
            // Hosts, viewers and notify speak binary only; helper pages only listen.
            if (!request_ || request_->role != Role::helper) requestClose(close_code::kUnsupportedData, "binary only");
        } else if (request_ && request_->role == Role::notify) {
            // Its help request is kept in the shared state: after its join, on the rules thread.
            toRules([data = std::make_shared<const std::string>(beast::buffers_to_string(buffer_.data()))](
                        WsSession& s) { s.context_.hub.onBinary(s, data); });
        } else {
            context_.hub.onBinary(*this, std::make_shared<const std::string>(beast::buffers_to_string(buffer_.data())));
        }
        buffer_.consume(buffer_.size());
        if (buffer_.capacity() > kKeptReadBuffer) buffer_ = beast::flat_buffer();
        doRead();
    }

    // "pong N": the bridged client answered ping N.
    void onBridgeText(std::string_view text) {
        if (!text.starts_with(kBridgePong)) return;
        onPong(text.substr(kBridgePong.size()));
    }

    bool withinMessageRate() {
        const unsigned limit = context_.config.messagesPerSecond;
        if (limit == 0) return true;
        const auto now = context_.clock();
        if (now - windowStart_ >= std::chrono::seconds(1)) {
            windowStart_ = now;
            windowCount_ = 0;
        }
        return ++windowCount_ <= limit;
    }

    void finish() {
        if (finished_) return;
        finished_ = true;
        if (accepted_) metrics().connectionClosed(kind()), context_.live.remove(*this);
        toRules([](WsSession& s) { s.context_.hub.leave(s); });
        settleAllProbes();
        writer_.stop();
    }

    void enqueue(OutgoingQueue::Item item) {
        if (writer_.push(std::move(item)) == Writer::Pushed::overflow) bump(metrics().slowReaders);  // too slow a reader
    }

    void requestClose(std::uint16_t status, const std::string& reason) {
        if (writer_.requestClose(websocket::close_reason(static_cast<websocket::close_code>(status), reason))) {
            metrics().closeSent(status);
        }
    }

    void drop() noexcept { writer_.drop(); }

    void startProbe(std::chrono::milliseconds wait, std::function<void(bool)> done) {
        if (finished_ || writer_.dropped() || writer_.closing()) return done(false);
        const std::uint64_t ping = ++lastPing_;
        if (writer_.push({Kind::ping, nullptr, ping}) != Writer::Pushed::queued) return done(false);
        Probe probe{std::move(done), wait, std::chrono::steady_clock::now() + kMaxProbeStretch * wait, nullptr};
        if (wait.count() > 0) {
            probe.timer = std::make_unique<asio::steady_timer>(ws_.get_executor());
            probe.timer->expires_at(probe.latest);
            armProbeTimer(ping, *probe.timer);
        }
        probes_.emplace(ping, std::move(probe));
    }

    void armProbeTimer(std::uint64_t ping, asio::steady_timer& timer) {
        timer.async_wait([self = this->shared_from_this(), ping](beast::error_code ec) {
            if (!ec) self->shielded([&] { self->settleProbe(ping, false); });
        });
    }

    // The ping is on its way: its pong gets the probe's full wait from now.
    void pingWritten(std::uint64_t ping) {
        const auto it = probes_.find(ping);
        if (it == probes_.end() || !it->second.timer) return;
        const auto deadline = std::min(it->second.latest, std::chrono::steady_clock::now() + it->second.wait);
        if (it->second.timer->expires_at(deadline) > 0) armProbeTimer(ping, *it->second.timer);
    }

    // A pong answers its own ping and every earlier one. Beast's idle pings
    // carry no number and are ignored here.
    void onPong(std::string_view payload) {
        std::uint64_t ping = 0;
        const auto* end = payload.data() + payload.size();
        const auto [ptr, ec] = std::from_chars(payload.data(), end, ping);
        if (ec != std::errc() || ptr != end) return;
        while (!probes_.empty() && probes_.begin()->first <= ping) settleProbe(probes_.begin()->first, true);
    }

    void settleProbe(std::uint64_t ping, bool alive) {
        const auto it = probes_.find(ping);
        if (it == probes_.end()) return;
        auto probe = std::move(it->second);
        probes_.erase(it);
        if (probe.timer) probe.timer->cancel();
        probe.done(alive);
    }

    void settleAllProbes() {
        while (!probes_.empty()) settleProbe(probes_.begin()->first, false);
    }

    // A read buffer that grew past this (a large message) is given back.
    static constexpr std::size_t kKeptReadBuffer = 256 * 1024;
    static constexpr std::size_t kReadChunk = 64 * 1024;

    websocket::stream<Stream> ws_;
    RelayContext& context_;
    ConnectionSlot slot_;
    Result<JoinRequest> request_;
    beast::flat_buffer buffer_;
    std::size_t readLimit_ = 0;
    Writer writer_;
    std::map<std::uint64_t, Probe> probes_;
    std::uint64_t lastPing_ = 0;
    bool finished_ = false;
    bool accepted_ = false;
    TimePoint windowStart_{};
    unsigned windowCount_ = 0;
    const bool bridged_;
    const std::string source_;  // the address key the hub counts this client under
};

}  // namespace zintra::relay
