#pragma once
// QueuedWriter: the write side of one WebSocket, for client sessions and
// bridges alike. Messages go out one at a time and in order from an
// OutgoingQueue bounded in bytes; a message that would take the queue over
// its budget is not queued and the connection is dropped (its reader is too
// slow for what is sent to it). A close asked for goes out once everything
// queued before it has, and nothing is queued after it. Pings travel in the
// queue, as control frames, or as texts ("ping N") where the far end's
// WebSocket would answer control pings on its own (a bridge).
//
// The owner keeps the stream and the writer; every write's completion holds
// what hooks.keepAlive gives (the owner's shared pointer) and runs shielded,
// hooks.onFailure ending the connection should it throw. Not thread-safe:
// the connection's strand owns it.

#include "relay/cluster/bridge_protocol.hpp"
#include "relay/outgoing_queue.hpp"
#include "relay/shielded.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace zintra::relay {

template <class WebSocket>
class QueuedWriter {
public:
    using Item = OutgoingQueue::Item;
    using Kind = OutgoingQueue::Kind;
    enum class Pings : std::uint8_t { control, text };
    enum class Pushed : std::uint8_t {
        queued,
        closing,   // the connection is closing, dropped or ended: nothing more goes out
        overflow,  // over the byte budget: the connection was dropped
    };

    struct Hooks {
        std::function<std::shared_ptr<void>()> keepAlive;
        std::function<void()> onFailure;                  // must not throw
        std::function<void(std::uint64_t)> pingWritten;  // ping N is on its way (optional)
    };

    QueuedWriter(std::size_t maxBytes, Pings pings, Hooks hooks)
        : queue_(maxBytes), pings_(pings), hooks_(std::move(hooks)) {}
    QueuedWriter(const QueuedWriter&) = delete;
    QueuedWriter& operator=(const QueuedWriter&) = delete;

    // Writes start once the stream is ready for them; until then messages wait.
    void attach(WebSocket& ws) {
        ws_ = &ws;
        writeNext();
    }

    Pushed push(Item item) {
        if (closeRequested_ || dropped_ || stopped_) return Pushed::closing;
        if (!queue_.push(std::move(item))) {
            drop();
            return Pushed::overflow;
        }
        writeNext();
        return Pushed::queued;
    }

    // False when a close was asked for already or the connection was dropped.
    bool requestClose(boost::beast::websocket::close_reason reason) {
        if (closeRequested_ || dropped_) return false;
        closeRequested_ = true;
        closeReason_ = std::move(reason);
        writeNext();
        return true;
    }

    // Ends the connection at once: nothing queued goes out.
    void drop() noexcept {
        if (dropped_) return;
        dropped_ = true;
        queue_.clear();
        if (ws_ == nullptr) return;
        boost::beast::error_code ignored;
        boost::beast::get_lowest_layer(*ws_).socket().close(ignored);
    }

    // The connection ended (its reader saw to that): what is queued is let go.
    void stop() noexcept {
        stopped_ = true;
        queue_.clear();
    }

    bool closing() const { return closeRequested_; }
    bool dropped() const { return dropped_; }
    std::size_t queuedBytes() const { return queue_.bytes(); }

private:
    void writeNext() {
        if (ws_ == nullptr || writing_ || stopped_) return;
        if (queue_.empty()) {
            if (closeRequested_ && !closeSent_ && !dropped_) {
                closeSent_ = true;
                ws_->async_close(closeReason_, [keep = hooks_.keepAlive()](boost::beast::error_code) {});
            }
            return;
        }
        writing_ = true;
        const Item& next = queue_.front();
        if (next.kind == Kind::ping && pings_ == Pings::text) {
            pingText_ = std::string(kBridgePing) + std::to_string(next.ping);
            ws_->text(true);
            ws_->async_write(boost::asio::buffer(pingText_), completion(nullptr));
        } else if (next.kind == Kind::ping) {
            pingText_ = std::to_string(next.ping);
            ws_->async_ping(boost::beast::websocket::ping_data(pingText_.c_str()), completion(nullptr));
        } else {
            ws_->text(next.kind == Kind::text);
            ws_->async_write(boost::asio::buffer(*next.data), completion(next.data));
        }
    }

    // inFlight: the bytes being written, kept until the write is done even
    // when the queue is let go meanwhile.
    auto completion(SharedBytes inFlight) {
        return [this, keep = hooks_.keepAlive(), inFlight = std::move(inFlight)](boost::beast::error_code ec, auto&&...) {
            relay::shielded([&] { onWritten(ec); }, [this]() noexcept { hooks_.onFailure(); });
        };
    }

    void onWritten(boost::beast::error_code ec) {
        writing_ = false;
        if (!queue_.empty()) {
            if (queue_.front().kind == Kind::ping && hooks_.pingWritten) hooks_.pingWritten(queue_.front().ping);
            queue_.pop();
        }
        if (ec) return queue_.clear();  // the read side ends the connection
        writeNext();
    }

    WebSocket* ws_ = nullptr;
    OutgoingQueue queue_;
    const Pings pings_;
    const Hooks hooks_;
    std::string pingText_;  // the payload of the ping being written
    boost::beast::websocket::close_reason closeReason_;
    bool writing_ = false;
    bool closeRequested_ = false;
    bool closeSent_ = false;
    bool dropped_ = false;
    bool stopped_ = false;
};

}  // namespace zintra::relay
