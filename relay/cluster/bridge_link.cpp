/*
 * The client side of a bridge: one object per client, built on a plain or TLS WebSocket. Public
 * calls and handlers run on the link's strand through post or shielded, so the flags and the
 * stream are touched by one handler at a time, and a throw drops the socket. Control goes from
 * resolve to connect, then an optional TLS handshake with a peer-name check, then a signed
 * WebSocket upgrade, and ends in a read loop with the QueuedWriter attached. A failed step redials
 * after a pause, up to the attempt limit. end() marks the link finished, and failed() or lost()
 * then hands the client back to the hub on its rules thread.
 */
#include "relay/cluster/bridge_link.hpp"

#include "relay/cluster/bridge_protocol.hpp"
#include "relay/cluster/bridge_tls.hpp"
#include "relay/control_messages.hpp"
#include "relay/outgoing_queue.hpp"
#include "relay/queued_writer.hpp"
#include "relay/shielded.hpp"
#include "util/json_read.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <optional>
#include <type_traits>

namespace zintra::relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

using PlainStream = websocket::stream<beast::tcp_stream>;
using TlsStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// "HOST:PORT" or "[V6]:PORT" into host and port.
std::pair<std::string, std::string> splitAddress(const std::string& address) {
    // rfind takes the last colon, so the colons inside brackets stay with the host: "[::1]:443"
    // gives host "::1" and port "443". With no colon the whole text is the host and the port is
    // empty.
    const auto colon = address.rfind(':');
    if (colon == std::string::npos) return {address, ""};
    std::string host = address.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return {host, address.substr(colon + 1)};
}

// Wall time rather than the steady clock: the receiving instance checks this stamp against its own
// Unix time.
long long wallMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The far end's greeting, {"T":"joined",...,"Host":bool}: whether it is one, and with a host.
struct Greeting {
    bool is = false;
    bool withHost = false;
};
Greeting readGreeting(const std::string& text) {
    const auto json = util::JsonObject::parse(text);
    // Text that is not valid JSON, or whose T is not "joined", counts as no greeting.
    if (!json.valid() || json.text("T") != "joined") return {};
    return {true, json.boolean("Host")};
}

// One client's bridge over Stream: plain or TLS WebSocket.
template <typename Stream>
class BridgeLink final : public Bridge, public std::enable_shared_from_this<BridgeLink<Stream>> {
public:
    // Picks the TLS-only steps at compile time.
    static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;
    struct Setup {
        std::shared_ptr<Peer> client;
        JoinRequest request;
        std::string source;
        BridgeTarget target;
        bool announced = false;
        std::string secret;
    };
    // The writer's callbacks call shared_from_this, which works only once make_shared has built
    // the link, so they must not run inside this constructor.
    BridgeLink(asio::io_context& io, Hub& hub, BridgeSettings settings, Setup setup, asio::ssl::context* tls)
        : hub_(hub),
          settings_(settings),
          setup_(std::move(setup)),
          tls_(tls),
          strand_(asio::make_strand(io)),
          resolver_(strand_),
          redial_(strand_),
          writer_(settings.maxQueueBytes, Writer::Pings::text,
                  {[this] { return std::shared_ptr<void>(this->shared_from_this()); }, [this]() noexcept { dropSocket(); },
                   {}}) {}

    // Needs the link to be owned by a shared_ptr already, as openLink does before calling it.
    void start() {
        post([](BridgeLink& link) { link.dial(); });
    }
    void sendBinary(SharedBytes data) override {
        post([data = std::move(data)](BridgeLink& self) { self.enqueue({OutgoingQueue::Kind::binary, data}); });
    }
    void close() override {
        post([](BridgeLink& self) {
            if (self.closing_ || self.ended_) return;
            self.closing_ = true;
            self.redial_.cancel();
            // While dialling, every step checks closing_ and ends through dialFailed and failed(),
            // which reports nothing to the hub because the client left; onHandshake closes at once
            // instead.
            if (!self.open_) return;  // the dial finishes first, then closes
            self.writer_.requestClose(websocket::close_code::normal);  // once what is queued went out
        });
    }

private:
    using Writer = QueuedWriter<Stream>;

    template <typename F>
    void post(F f) {
        // The captured shared pointer keeps the link alive until the handler runs, even when the
        // hub has let go of it.
        asio::post(strand_,
                   [self = this->shared_from_this(), f = std::move(f)]() mutable { self->shielded([&] { f(*self); }); });
    }
    // Whatever a handler throws ends this bridge, as its dropping would.
    template <typename F>
    void shielded(F&& work) noexcept {
        relay::shielded(std::forward<F>(work), [this]() noexcept { dropSocket(); });
    }
    void dropSocket() {
        // Closing the TCP socket makes pending reads, writes and handshakes finish with an error,
        // which their handlers then act on.
        if (!ws_) return;
        beast::error_code ignored;
        beast::get_lowest_layer(*ws_).socket().close(ignored);
    }

    // Each attempt starts on a fresh stream: a failed TLS session is not reused.
    void dial() {
        // A link that is closing or ended reaches failed(), which only ends it.
        if (closing_ || ended_) return failed();
        ++attempts_;
        if constexpr (kTls) {
            ws_.emplace(strand_, *tls_);
        } else {
            ws_.emplace(strand_);
        }
        const auto [host, port] = splitAddress(setup_.target.address);
        resolver_.async_resolve(host, port, [self = this->shared_from_this()](beast::error_code ec, auto results) {
            self->shielded([&] { self->onResolved(ec, results); });
        });
    }
    void onResolved(beast::error_code ec, const tcp::resolver::results_type& results) {
        if (ec || closing_) return dialFailed();
        auto& socket = beast::get_lowest_layer(*ws_);
        // This deadline covers the connect and the TLS handshake; upgrade() clears it and hands
        // timing over to the WebSocket options.
        socket.expires_after(settings_.dialTimeout);
        socket.async_connect(results, [self = this->shared_from_this()](beast::error_code e, const tcp::endpoint&) {
            self->shielded([&] { self->onConnected(e); });
        });
    }
    void onConnected(beast::error_code ec) {
        if (ec || closing_) return dialFailed();
        beast::get_lowest_layer(*ws_).socket().set_option(tcp::no_delay(true), ec);
        if constexpr (kTls) {
            auto& tls = ws_->next_layer();
            // A name that cannot be set counts as a failed attempt, like a refused connection.
            if (!expectPeerName(tls.native_handle(), splitAddress(setup_.target.address).first)) return dialFailed();
            tls.async_handshake(asio::ssl::stream_base::client, [self = this->shared_from_this()](beast::error_code e) {
                self->shielded([&] { self->onTlsHandshake(e); });
            });
        } else {
            upgrade();
        }
    }
    void onTlsHandshake(beast::error_code ec) {
        if (ec || closing_) return dialFailed();
        upgrade();
    }
    void upgrade() {
        beast::get_lowest_layer(*ws_).expires_never();
        // Handshake limit dialTimeout, idle limit idleTimeout, and keep-alive pings on.
        websocket::stream_base::timeout timeouts{settings_.dialTimeout, settings_.idleTimeout, true};
        ws_->set_option(timeouts);
        // For example "/zintra/bridge?role=viewer&code=ABC". The receiver must compute its MAC
        // over this exact string and the source.
        const std::string target = std::string(kBridgePath) + "?" + bridgeQuery(setup_.request);
        const std::string auth = signBridgeRequest(setup_.secret, target, setup_.source, wallMillis());
        ws_->set_option(websocket::stream_base::decorator([auth, source = setup_.source](websocket::request_type& r) {
            r.set(kBridgeAuthHeader, auth);
            r.set(kBridgeSourceHeader, source);
        }));
        // A message over maxMessage plus 1024 bytes fails the read, which onRead treats as losing
        // the far end.
        ws_->read_message_max(settings_.maxMessage + 1024);
        ws_->auto_fragment(false);
        ws_->async_handshake(setup_.target.address, target, [self = this->shared_from_this()](beast::error_code e) {
            self->shielded([&] { self->onHandshake(e); });
        });
    }
    void onHandshake(beast::error_code ec) {
        // A failed handshake still goes through dialFailed, which sees closing_ and ends the link
        // without a redial.
        if (ec) return dialFailed();
        // From here close() goes through the writer rather than waiting for the dial.
        open_ = true;
        if (closing_) {
            ws_->async_close(websocket::close_code::normal, [self = this->shared_from_this()](beast::error_code) {});
            return end();
        }
        read();
        // Anything queued while dialling goes out from here on.
        writer_.attach(*ws_);
    }

    // Another try after a pause, or the hub hears of it.
    void dialFailed() {
        if (ended_) return;
        dropSocket();
        // With dialAttempts 4, the fourth failure calls failed(): three redials, each redialDelay
        // apart.
        if (closing_ || attempts_ >= settings_.dialAttempts) return failed();
        redial_.expires_after(settings_.redialDelay);
        redial_.async_wait([self = this->shared_from_this()](beast::error_code) {
            self->shielded([&] { self->dial(); });
        });
    }

    void read() {
        ws_->async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
            self->shielded([&] { self->onRead(ec); });
        });
    }
    void onRead(beast::error_code ec) {
        if (ended_) return;
        // Once the client has left, any error is the expected end of the close.
        if (closing_ && ec) return end();
        if (ec == websocket::error::closed) {
            // The far end closed as it would have closed the client: so does the client.
            const auto& reason = ws_->reason();
            setup_.client->close(static_cast<std::uint16_t>(reason.code),
                                 std::string(reason.reason.data(), reason.reason.size()));
            return end();
        }
        // Any other error with no close frame means the far end is gone without closing, so lost()
        // hands the client to the hub.
        if (ec) return closing_ ? end() : lost();
        // got_text is read before consume, and the buffer is emptied so the next read starts
        // clean. The copy is shared, so the client can hold it after this.
        auto data = std::make_shared<const std::string>(beast::buffers_to_string(buffer_.data()));
        const bool text = ws_->got_text();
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
    void fromFarText(const std::string& text) {
        // For "ping 17" the number is "17". The weak pointer keeps a pending probe from holding
        // the link alive, and a pong is queued through post only when the client answered alive.
        if (std::string_view(text).starts_with(kBridgePing)) {
            std::weak_ptr<BridgeLink> weak = this->shared_from_this();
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
        const auto greeting = readGreeting(text);
        // A greeting carries Host; otherwise only the plain host message counts as telling the
        // client that a host is there.
        const bool withHost = greeting.is ? greeting.withHost : text == *control::host();
        if (withHost) toldHost_ = true;
        if (text == *control::gone()) toldHost_ = false;
        // The client already saw a joined message, so it gets only the host message, and only the
        // first greeting is taken in.
        if (greeting.is && setup_.announced) {
            setup_.announced = false;
            if (withHost) setup_.client->sendText(control::host());
            return;
        }
        setup_.client->sendText(std::make_shared<const std::string>(text));
    }

    void enqueue(OutgoingQueue::Item item) {
        if (closing_ || ended_) return;
        // The far end takes messages slower than the client sends them: the
        // bridge is dropped, as a client reading too slowly is dropped. While
        // it is still being dialled, the client is: it sent more than a
        // bridge holds before the bridge could carry any of it.
        if (writer_.push(std::move(item)) != Writer::Pushed::overflow) return;
        // Once open, dropping the socket fails the read, and the client is handled by lost().
        if (open_) return dropSocket();
        setup_.client->abort();
    }

    // The room's instance could not be reached: the hub places the client
    // again, on its rules thread (placing may wait on the shared state). The
    // operation holds this link, whose address names it there.
    void failed() {
        if (ended_) return;
        // Read before end(), which clears the client pointer. A client that left has nothing to
        // place again.
        const bool left = closing_;
        auto client = setup_.client;
        end();
        if (left) return;
        hub_.schedule([&hub = hub_, self = this->shared_from_this(), client, request = setup_.request,
                       instance = setup_.target.instance, announced = setup_.announced] {
            hub.bridgeFailed(client, self.get(), request, instance, announced);
        });
    }
    void lost() {
        if (ended_) return;
        auto client = setup_.client;
        end();
        // A host is aborted so that it reconnects itself. A viewer is handed to the hub, with
        // whether it was told of a host.
        if (setup_.request.role != Role::viewer) return client->abort();
        hub_.schedule([&hub = hub_, self = this->shared_from_this(), client, request = setup_.request,
                       instance = setup_.target.instance, toldHost = toldHost_] {
            hub.bridgeLost(client, self.get(), request, instance, toldHost);
        });
    }
    void end() {
        // ended_ makes every later handler return at once. Resetting the client releases the
        // link's hold on the peer.
        ended_ = true;
        writer_.stop();
        setup_.client.reset();
    }

    Hub& hub_;
    const BridgeSettings settings_;
    Setup setup_;
    asio::ssl::context* const tls_;
    asio::strand<asio::io_context::executor_type> strand_;
    tcp::resolver resolver_;
    asio::steady_timer redial_;
    std::optional<Stream> ws_;
    beast::flat_buffer buffer_;
    Writer writer_;  // towards the far end, from when the bridge is open
    unsigned attempts_ = 0;
    bool open_ = false;
    bool closing_ = false;  // the client left
    bool ended_ = false;
    bool toldHost_ = false;  // the client was told its room has a host
};

template <typename Stream>
std::shared_ptr<Bridge> openLink(asio::io_context& io, Hub& hub, const BridgeSettings& settings,
                                 typename BridgeLink<Stream>::Setup setup, asio::ssl::context* tls) {
    // Built by make_shared before start(), since start's post calls shared_from_this.
    auto link = std::make_shared<BridgeLink<Stream>>(io, hub, settings, std::move(setup), tls);
    link->start();
    return link;
}

}  // namespace

std::shared_ptr<Bridge> BridgeLinks::open(const std::shared_ptr<Peer>& client, const JoinRequest& request,
                                          const std::string& source, const BridgeTarget& target, bool announced) {
    auto secret = hub_.clusterSecret();
    // Without the cluster secret no request can be signed, so no bridge is opened.
    if (!secret) return nullptr;
    if (tls_ != nullptr) {
        return openLink<TlsStream>(io_, hub_, settings_, {client, request, source, target, announced, std::move(*secret)},
                                   tls_);
    }
    return openLink<PlainStream>(io_, hub_, settings_, {client, request, source, target, announced, std::move(*secret)},
                                 nullptr);
}

}  // namespace zintra::relay
