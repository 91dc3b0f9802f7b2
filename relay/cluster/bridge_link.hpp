#pragma once
// BridgeLink: the client side of a bridge, owned by the instance the client
// reached. It dials the room's instance, joins there as the client, and then
// forwards: the client's binary messages out; every message back to the
// client as it came, and the far end's close status as the client's own. A
// far end that goes away without closing (its instance died) is reported to
// the hub, which tells a viewer its host is gone; a host is dropped, as its
// own connection would have been, and reconnects.
//
// BridgeLinks is the hub's dialer: it makes one BridgeLink per client.

#include "relay/cluster/bridge.hpp"
#include "relay/hub.hpp"
#include "relay/outgoing_queue.hpp"
#include "relay/peer.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <cstddef>
#include <memory>
#include <string>

namespace zintra::relay {

struct BridgeSettings {
    std::size_t maxMessage = 1u << 20;     // largest message taken from the far end
    std::size_t maxQueueBytes = 4u << 20;  // queued towards the far end before the bridge is dropped
    std::chrono::seconds dialTimeout{5};   // TCP and WebSocket handshakes
    std::chrono::seconds idleTimeout{10};  // silence (pinged at half) before the far end counts as gone
};

class BridgeLink final : public Bridge, public std::enable_shared_from_this<BridgeLink> {
public:
    struct Setup {
        std::shared_ptr<Peer> client;
        JoinRequest request;
        std::string source;
        BridgeTarget target;
        bool announced = false;
        std::string secret;
    };
    BridgeLink(boost::asio::io_context& io, Hub& hub, BridgeSettings settings, Setup setup);

    void start();
    void sendBinary(SharedBytes data) override;
    void close() override;

private:
    using Stream = boost::beast::websocket::stream<boost::beast::tcp_stream>;
    template <typename F>
    void post(F f);
    template <typename F>
    void shielded(F&& work) noexcept;
    void resolve();
    void onResolved(boost::beast::error_code ec, boost::asio::ip::tcp::resolver::results_type results);
    void onConnected(boost::beast::error_code ec);
    void onHandshake(boost::beast::error_code ec);
    void read();
    void onRead(boost::beast::error_code ec);
    void fromFarText(const std::string& text);
    void enqueue(OutgoingQueue::Item item);
    void writeNext();
    void failed();
    void lost();
    void end();

    Hub& hub_;
    const BridgeSettings settings_;
    Setup setup_;
    boost::asio::strand<boost::asio::io_context::executor_type> strand_;
    boost::asio::ip::tcp::resolver resolver_;
    Stream ws_;
    boost::beast::flat_buffer buffer_;
    OutgoingQueue queue_;
    bool open_ = false;
    bool writing_ = false;
    bool closing_ = false;  // the client left
    bool ended_ = false;
    bool toldHost_ = false;  // the client was told its room has a host
};

class BridgeLinks final : public BridgeDialer {
public:
    BridgeLinks(boost::asio::io_context& io, Hub& hub, BridgeSettings settings)
        : io_(io), hub_(hub), settings_(settings) {}
    // Null when this instance has no cluster secret yet (Redis not reached since it started).
    std::shared_ptr<Bridge> open(const std::shared_ptr<Peer>& client, const JoinRequest& request,
                                 const std::string& source, const BridgeTarget& target, bool announced) override;

private:
    boost::asio::io_context& io_;
    Hub& hub_;
    const BridgeSettings settings_;
};

}  // namespace zintra::relay
