#pragma once
// WsSession: one accepted WebSocket connection (plain or TLS), following
// Beast's asynchronous server examples. It reads whole messages and hands
// them to the hub, and writes what the hub queues for it, one message at a
// time from a bounded queue. Everything runs on the connection's strand.

#include "relay/address_limits.hpp"
#include "relay/close_codes.hpp"
#include "relay/join_request.hpp"
#include "relay/peer.hpp"
#include "relay/relay_context.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <deque>
#include <memory>

namespace zintra::relay {

namespace beast = boost::beast;
namespace asio = boost::asio;
namespace websocket = beast::websocket;
namespace http = beast::http;

template <class Stream>
class WsSession final : public Peer, public std::enable_shared_from_this<WsSession<Stream>> {
public:
    WsSession(Stream&& stream, RelayContext& context, ConnectionSlot slot, Result<JoinRequest> request)
        : ws_(std::move(stream)),
          context_(context),
          slot_(std::move(slot)),
          request_(std::move(request)),
          probeTimer_(ws_.get_executor()) {}

    void start(http::request<http::empty_body> upgrade) {
        const auto& config = context_.config;
        ws_.set_option(websocket::stream_base::timeout{config.handshakeTimeout, config.idleTimeout, true});
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& response) { response.set(http::field::server, "zintra-relay"); }));
        readLimit_ = readLimit();
        ws_.read_message_max(0);  // enforced in onRead
        ws_.auto_fragment(false);
        ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::pong) settleProbe(true);
        });
        ws_.async_accept(upgrade, [self = this->shared_from_this()](beast::error_code ec) { self->onAccept(ec); });
    }

    void sendText(SharedBytes text) override { post([text](WsSession& s) { s.enqueue(text, true); }); }
    void sendBinary(SharedBytes data) override { post([data](WsSession& s) { s.enqueue(data, false); }); }
    void close(std::uint16_t status, std::string_view reason) override {
        post([status, why = std::string(reason)](WsSession& s) { s.requestClose(status, why); });
    }
    void abort() override { post([](WsSession& s) { s.drop(); }); }
    void probe(std::chrono::milliseconds wait, std::function<void(bool)> done) override {
        post([wait, done = std::move(done)](WsSession& s) mutable { s.startProbe(wait, std::move(done)); });
    }

private:
    struct Outgoing {
        SharedBytes data;
        bool text;
    };

    template <typename F>
    void post(F f) {
        asio::post(ws_.get_executor(), [self = this->shared_from_this(), f = std::move(f)]() mutable { f(*self); });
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
        if (!request_) {
            requestClose(close_code::kBadRequest, request_.message());
        } else if (request_->role == Role::viewer && request_->mode == JoinMode::code &&
                   !context_.codeLookups.allow(slot_.key(), context_.clock())) {
            requestClose(close_code::kTooMany, "too many code look-ups");
        } else {
            context_.hub.join(this->shared_from_this(), *request_);
        }
        doRead();
    }

    // Reads frame by frame and enforces the size limit here rather than in
    // Beast: its own limit ends the connection while the client is still
    // sending, so the 1009 close frame can be lost to a reset. Here the
    // closing handshake drains the rest of the message instead.
    void doRead() {
        ws_.async_read_some(buffer_, kReadChunk,
                            [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
    }

    void onRead(beast::error_code ec) {
        if (ec) return finish();
        if (closeRequested_ || dropped_) {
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
        } else if (ws_.got_text()) {
            // Hosts, viewers and notify speak binary only; helper pages only listen.
            if (!request_ || request_->role != Role::helper) requestClose(close_code::kUnsupportedData, "binary only");
        } else {
            context_.hub.onBinary(*this, std::make_shared<const std::string>(beast::buffers_to_string(buffer_.data())));
        }
        buffer_.consume(buffer_.size());
        if (buffer_.capacity() > kKeptReadBuffer) buffer_ = beast::flat_buffer();
        doRead();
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
        context_.hub.leave(*this);
        settleProbe(false);
        queue_.clear();
        queuedBytes_ = 0;
    }

    void enqueue(const SharedBytes& data, bool text) {
        if (closeRequested_ || dropped_ || finished_) return;
        if (queuedBytes_ + data->size() > context_.config.maxQueueBytes) return drop();  // too slow a reader
        queuedBytes_ += data->size();
        queue_.push_back(Outgoing{data, text});
        if (!writing_) writeNext();
    }

    void writeNext() {
        if (queue_.empty()) {
            if (closeRequested_ && !closeSent_ && !dropped_) sendClose();
            return;
        }
        writing_ = true;
        ws_.text(queue_.front().text);
        ws_.async_write(asio::buffer(*queue_.front().data),
                        [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->onWrite(ec); });
    }

    void onWrite(beast::error_code ec) {
        writing_ = false;
        if (!queue_.empty()) {
            queuedBytes_ -= queue_.front().data->size();
            queue_.pop_front();
        }
        if (ec) {
            queue_.clear();
            queuedBytes_ = 0;
            return;
        }
        writeNext();
    }

    void requestClose(std::uint16_t status, const std::string& reason) {
        if (closeRequested_ || dropped_) return;
        closeRequested_ = true;
        closeReason_ = websocket::close_reason(static_cast<websocket::close_code>(status), reason);
        if (!writing_) writeNext();
    }

    void sendClose() {
        closeSent_ = true;
        ws_.async_close(closeReason_, [self = this->shared_from_this()](beast::error_code) {});
    }

    void drop() {
        if (dropped_) return;
        dropped_ = true;
        queue_.clear();
        queuedBytes_ = 0;
        beast::get_lowest_layer(ws_).close();
    }

    void startProbe(std::chrono::milliseconds wait, std::function<void(bool)> done) {
        if (finished_ || dropped_ || closeRequested_ || probeDone_) return done(false);
        probeDone_ = std::move(done);
        probeTimer_.expires_after(wait);
        probeTimer_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
            if (!ec) self->settleProbe(false);
        });
        ws_.async_ping({}, [](beast::error_code) {});
    }

    void settleProbe(bool alive) {
        if (!probeDone_) return;
        auto done = std::move(probeDone_);
        probeDone_ = nullptr;
        probeTimer_.cancel();
        done(alive);
    }

    // A read buffer that grew past this (a large message) is given back.
    static constexpr std::size_t kKeptReadBuffer = 256 * 1024;
    static constexpr std::size_t kReadChunk = 64 * 1024;

    websocket::stream<Stream> ws_;
    RelayContext& context_;
    ConnectionSlot slot_;
    Result<JoinRequest> request_;
    asio::steady_timer probeTimer_;
    std::function<void(bool)> probeDone_;
    beast::flat_buffer buffer_;
    std::size_t readLimit_ = 0;
    std::deque<Outgoing> queue_;
    std::size_t queuedBytes_ = 0;
    bool writing_ = false;
    bool closeRequested_ = false;
    bool closeSent_ = false;
    bool dropped_ = false;
    bool finished_ = false;
    websocket::close_reason closeReason_;
    TimePoint windowStart_{};
    unsigned windowCount_ = 0;
};

}  // namespace zintra::relay
