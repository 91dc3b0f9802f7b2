/*
 * Runs a Beast WebSocket client on a private io_context, so connecting, the handshake, reading and
 * writing advance only while pump() or the destructor polls it. The constructor queues a ping and
 * starts the TCP connect. onConnected then performs the handshake and starts two chains: read,
 * which re-arms itself after each message, and writeNext/onWritten, which send the outgoing deque
 * one entry at a time. The control callback counts pongs against the pings counted at enqueue.
 * finish records only the first way the connection ended, and logs nothing once leaving_ is set.
 */
#include "pumped_client.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/error.hpp>

namespace zintra::relay::model {

namespace websocket = boost::beast::websocket;
using boost::system::error_code;

PumpedClient::PumpedClient(const boost::asio::ip::tcp::endpoint& relay, std::string query)
    : ws_(io_), query_(std::move(query)) {
    // Beast calls this during a read, so pongs are counted only while the read loop is running and
    // being pumped.
    ws_.control_callback([this](websocket::frame_type kind, boost::beast::string_view) {
        if (kind == websocket::frame_type::pong) ++pongs_;
    });
    // writeNext holds this ping until the handshake completes, so it is the first frame the server
    // sees after the join.
    outgoing_.push_back({Outgoing::Kind::ping, {}});
    ++pings_;
    boost::beast::get_lowest_layer(ws_).async_connect(relay, [this](const error_code& ec) { onConnected(ec); });
}

PumpedClient::~PumpedClient() {
    abort();
    // A poll that ran out of work leaves the context stopped, and a stopped context runs nothing
    // until restarted; this poll runs the handlers that abort cancelled.
    io_.restart();
    io_.poll();
}

void PumpedClient::pump() {
    io_.restart();
    io_.poll();
}

void PumpedClient::onConnected(const error_code& ec) {
    if (ec) return finish(ec);
    ws_.async_handshake("127.0.0.1", "/zintra/ws?" + query_, [this](const error_code& handshakeEc) {
        if (handshakeEc) return finish(handshakeEc);
        opened_ = true;
        // The read starts before any write, so pongs answering the queued pings can be counted.
        read();
        writeNext();
    });
}

void PumpedClient::read() {
    ws_.async_read(buffer_, [this](const error_code& ec, std::size_t) {
        if (ec) return finish(ec);
        if (!leaving_) {
            // For example, a binary message "ab" is logged as "binary:ab".
            log_.push_back((ws_.got_text() ? "" : "binary:") + boost::beast::buffers_to_string(buffer_.data()));
        }
        // Emptying the buffer keeps the next message from being appended to this one.
        buffer_.consume(buffer_.size());
        read();
    });
}

void PumpedClient::finish(const error_code& ec) {
    // Connect, handshake and read errors all reach here; only the first counts.
    if (ended_) return;
    ended_ = true;
    if (leaving_) return;
    // A server close with 4009 ends the read with websocket::error::closed and logs "close 4009";
    // every other error logs "dropped".
    log_.push_back(ec == websocket::error::closed ? "close " + std::to_string(ws_.reason().code) : "dropped");
}

void PumpedClient::sendBinary(std::string data) {
    outgoing_.push_back({Outgoing::Kind::binary, std::move(data)});
    outgoing_.push_back({Outgoing::Kind::ping, {}});
    ++pings_;
    writeNext();
}

void PumpedClient::sendText(std::string data) {
    outgoing_.push_back({Outgoing::Kind::text, std::move(data)});
    writeNext();
}

void PumpedClient::close() {
    // Set at once, so messages that arrive before the close completes are not logged.
    leaving_ = true;
    outgoing_.push_back({Outgoing::Kind::close, {}});
    writeNext();
}

void PumpedClient::abort() {
    if (leaving_ && ended_) return;
    leaving_ = true;
    outgoing_.clear();
    error_code ignored;
    // Closing the socket fails the pending operations; their handlers reach finish, which logs
    // nothing because leaving_ is set.
    boost::beast::get_lowest_layer(ws_).socket().close(ignored);
}

void PumpedClient::writeNext() {
    // Beast allows one pending write at a time, and nothing may be written before the handshake or
    // after the end.
    if (!opened_ || writing_ || ended_ || outgoing_.empty()) return;
    writing_ = true;
    // The entry stays at the front until onWritten pops it, so data outlives async_write;
    // push_back on a deque keeps references to existing elements valid.
    const Outgoing& next = outgoing_.front();
    if (next.kind == Outgoing::Kind::ping) {
        ws_.async_ping({}, [this](const error_code& ec) { onWritten(ec); });
        return;
    }
    if (next.kind == Outgoing::Kind::close) {
        ws_.async_close(websocket::close_code::normal, [this](const error_code& ec) { onWritten(ec); });
        return;
    }
    ws_.binary(next.kind == Outgoing::Kind::binary);
    ws_.async_write(boost::asio::buffer(next.data), [this](const error_code& ec, std::size_t) { onWritten(ec); });
}

void PumpedClient::onWritten(const error_code& ec) {
    writing_ = false;
    // abort may clear the queue while a write is pending, so its handler can find nothing to pop.
    if (!outgoing_.empty()) outgoing_.pop_front();
    if (ec) return;  // the read side tells how the connection ended
    writeNext();
}

}  // namespace zintra::relay::model
