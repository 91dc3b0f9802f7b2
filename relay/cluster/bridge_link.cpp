#include "relay/cluster/bridge_link.hpp"

#include "relay/cluster/bridge_protocol.hpp"
#include "relay/control_messages.hpp"
#include "relay/shielded.hpp"

#include <boost/asio/post.hpp>
#include <boost/beast/http.hpp>

#include <charconv>

namespace zintra::relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// "HOST:PORT" or "[V6]:PORT" into host and port.
std::pair<std::string, std::string> splitAddress(const std::string& address) {
    const auto colon = address.rfind(':');
    if (colon == std::string::npos) return {address, ""};
    std::string host = address.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return {host, address.substr(colon + 1)};
}

long long wallMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool startsWith(const std::string& text, std::string_view head) { return std::string_view(text).starts_with(head); }

}  // namespace

BridgeLink::BridgeLink(asio::io_context& io, Hub& hub, BridgeSettings settings, Setup setup)
    : hub_(hub),
      settings_(settings),
      setup_(std::move(setup)),
      strand_(asio::make_strand(io)),
      resolver_(strand_),
      ws_(strand_),
      queue_(settings.maxQueueBytes) {}

template <typename F>
void BridgeLink::post(F f) {
    asio::post(strand_, [self = shared_from_this(), f = std::move(f)]() mutable { self->shielded([&] { f(*self); }); });
}

// Whatever a handler throws ends this bridge, as its dropping would.
template <typename F>
void BridgeLink::shielded(F&& work) noexcept {
    relay::shielded(std::forward<F>(work), [this]() noexcept {
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
    });
}

void BridgeLink::start() {
    post([](BridgeLink& link) { link.resolve(); });
}

void BridgeLink::resolve() {
    const auto [host, port] = splitAddress(setup_.target.address);
    resolver_.async_resolve(host, port, [self = shared_from_this()](beast::error_code ec, auto results) {
        self->shielded([&] { self->onResolved(ec, results); });
    });
}

void BridgeLink::onResolved(beast::error_code ec, tcp::resolver::results_type results) {
    if (ec || closing_) return failed();
    auto& socket = beast::get_lowest_layer(ws_);
    socket.expires_after(settings_.dialTimeout);
    socket.async_connect(results, [self = shared_from_this()](beast::error_code e, const tcp::endpoint&) {
        self->shielded([&] { self->onConnected(e); });
    });
}

void BridgeLink::onConnected(beast::error_code ec) {
    if (ec || closing_) return failed();
    beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ec);
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeouts{settings_.dialTimeout, settings_.idleTimeout, true};
    ws_.set_option(timeouts);
    const std::string target = std::string(kBridgePath) + "?" + bridgeQuery(setup_.request);
    const std::string auth = signBridgeRequest(setup_.secret, target, setup_.source, wallMillis());
    ws_.set_option(websocket::stream_base::decorator([auth, source = setup_.source](websocket::request_type& request) {
        request.set(kBridgeAuthHeader, auth);
        request.set(kBridgeSourceHeader, source);
    }));
    ws_.read_message_max(settings_.maxMessage + 1024);
    ws_.auto_fragment(false);
    ws_.async_handshake(setup_.target.address, target, [self = shared_from_this()](beast::error_code e) {
        self->shielded([&] { self->onHandshake(e); });
    });
}

void BridgeLink::onHandshake(beast::error_code ec) {
    if (ec) return failed();
    open_ = true;
    if (closing_) {
        ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](beast::error_code) {});
        return end();
    }
    read();
    writeNext();
}

void BridgeLink::read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        self->shielded([&] { self->onRead(ec); });
    });
}

void BridgeLink::onRead(beast::error_code ec) {
    if (ended_) return;
    if (closing_ && ec) return end();
    if (ec == websocket::error::closed) {
        // The far end closed as it would have closed the client: so does the client.
        const auto& reason = ws_.reason();
        setup_.client->close(static_cast<std::uint16_t>(reason.code), std::string(reason.reason.data(), reason.reason.size()));
        return end();
    }
    if (ec) return closing_ ? end() : lost();
    auto data = std::make_shared<const std::string>(beast::buffers_to_string(buffer_.data()));
    const bool text = ws_.got_text();
    buffer_.consume(buffer_.size());
    if (text) {
        fromFarText(*data);
    } else {
        setup_.client->sendBinary(std::move(data));
    }
    read();
}

// The relay's own messages pass as they are, except a probe of the client
// and, for a client that was told it joined already, the far end's greeting.
void BridgeLink::fromFarText(const std::string& text) {
    if (startsWith(text, kBridgePing)) {
        std::weak_ptr<BridgeLink> weak = shared_from_this();
        const std::string number = text.substr(kBridgePing.size());
        setup_.client->probe(std::chrono::milliseconds::zero(), [weak, number](bool alive) {
            auto self = weak.lock();
            if (!self || !alive) return;
            self->post([number](BridgeLink& link) {
                link.enqueue({OutgoingQueue::Kind::text, control::text(std::string(kBridgePong) + number)});
            });
        });
        return;
    }
    const bool greeting = startsWith(text, R"({"T":"joined")");
    const bool withHost = greeting ? text.find(R"("Host":true)") != std::string::npos : text == *control::host();
    if (withHost) toldHost_ = true;
    if (text == *control::gone()) toldHost_ = false;
    if (greeting && setup_.announced) {
        setup_.announced = false;
        if (withHost) setup_.client->sendText(control::host());
        return;
    }
    setup_.client->sendText(std::make_shared<const std::string>(text));
}

void BridgeLink::sendBinary(SharedBytes data) {
    post([data = std::move(data)](BridgeLink& self) { self.enqueue({OutgoingQueue::Kind::binary, data}); });
}

void BridgeLink::close() {
    post([](BridgeLink& self) {
        if (self.closing_ || self.ended_) return;
        self.closing_ = true;
        if (!self.open_) return;  // the dial finishes first, then closes
        if (!self.writing_) self.writeNext();
    });
}

void BridgeLink::enqueue(OutgoingQueue::Item item) {
    if (closing_ || ended_) return;
    if (!queue_.push(std::move(item))) {
        // The far end takes messages slower than the client sends them: drop
        // the bridge, as a client reading too slowly is dropped.
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
        return;
    }
    if (open_ && !writing_) writeNext();
}

void BridgeLink::writeNext() {
    if (!open_ || writing_ || ended_) return;
    if (queue_.empty()) {
        if (closing_) {
            ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](beast::error_code) {});
            writing_ = true;  // nothing more goes out
        }
        return;
    }
    writing_ = true;
    const auto& next = queue_.front();
    ws_.text(next.kind == OutgoingQueue::Kind::text);
    ws_.async_write(asio::buffer(*next.data), [self = shared_from_this()](beast::error_code ec, std::size_t) {
        self->shielded([&] {
            self->writing_ = false;
            if (!self->queue_.empty()) self->queue_.pop();
            if (ec) return self->queue_.clear();  // the read side reports the loss
            self->writeNext();
        });
    });
}

// The room's instance could not be reached: the hub places the client again.
void BridgeLink::failed() {
    if (ended_) return;
    const bool left = closing_;
    auto client = setup_.client;
    end();
    if (!left) hub_.bridgeFailed(client, this, setup_.request, setup_.target.instance, setup_.announced);
}

void BridgeLink::lost() {
    if (ended_) return;
    auto client = setup_.client;
    end();
    if (setup_.request.role == Role::viewer) {
        hub_.bridgeLost(client, this, setup_.request, setup_.target.instance, toldHost_);
    } else {
        client->abort();
    }
}

void BridgeLink::end() {
    ended_ = true;
    queue_.clear();
    setup_.client.reset();
}

std::shared_ptr<Bridge> BridgeLinks::open(const std::shared_ptr<Peer>& client, const JoinRequest& request,
                                          const std::string& source, const BridgeTarget& target, bool announced) {
    auto secret = hub_.clusterSecret();
    if (!secret) return nullptr;
    auto link = std::make_shared<BridgeLink>(
        io_, hub_, settings_, BridgeLink::Setup{client, request, source, target, announced, std::move(*secret)});
    link->start();
    return link;
}

}  // namespace zintra::relay
