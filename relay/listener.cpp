#include "relay/listener.hpp"

#include "relay/client_admission.hpp"
#include "relay/log.hpp"
#include "relay/metrics.hpp"
#include "relay/proxy_reader.hpp"
#include "relay/session_start.hpp"
#include "relay/shielded.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

namespace zintra::relay {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

Listener::Listener(asio::io_context& io, RelayContext& context, Entrance entrance)
    : io_(io),
      context_(context),
      entrance_(entrance),
      acceptor_(asio::make_strand(io)),
      retry_(acceptor_.get_executor()) {}

Result<void> Listener::open(const tcp::endpoint& endpoint) {
    error_code ec;
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Error{"listen on " + endpoint.address().to_string() + ":" + std::to_string(endpoint.port()) + ": " + ec.message()};
    return {};
}

std::uint16_t Listener::port() const {
    error_code ec;
    return acceptor_.local_endpoint(ec).port();
}

void Listener::run() {
    asio::post(acceptor_.get_executor(), [self = shared_from_this()] { self->accept(); });
}

void Listener::stop() {
    asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
        error_code ignored;
        self->acceptor_.close(ignored);
        self->retry_.cancel();
    });
}

void Listener::accept() {
    acceptor_.async_accept(asio::make_strand(io_), [self = shared_from_this()](error_code ec, tcp::socket socket) {
        // The loop goes on before anything else is done, so a failure below
        // costs only this one connection.
        shielded([&] { self->onAccept(ec, std::move(socket)); }, [] {});
    });
}

void Listener::onAccept(error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (ec) {
        // Out of descriptors or the like: pause instead of spinning.
        retry_.expires_after(std::chrono::milliseconds(50));
        retry_.async_wait([self = shared_from_this()](error_code waitEc) {
            if (!waitEc) self->accept();
        });
        return;
    }
    accept();

    error_code peerEc;
    const auto peer = socket.remote_endpoint(peerEc);
    if (peerEc) return;
    bump(metrics().accepted);
    socket.set_option(tcp::no_delay(true), peerEc);
    // Only the cluster's bridges are taken there, each proven before it is counted.
    if (entrance_ == Entrance::cluster) return startSession(std::move(socket), context_, ConnectionSlot(), Door::cluster);
    if (context_.config.trustedProxies.contains(peer.address())) return acceptFromBalancer(std::move(socket), peer.address());

    std::optional<ConnectionSlot> slot = admitClient(context_, peer.address());
    // Over its address's limits a connection is closed as it goes, unless it
    // may be another instance's bridge: that one gets to show its request.
    const bool onlyBridge = !slot;
    if (onlyBridge && context_.bridgeCandidates != nullptr) slot = context_.bridgeCandidates->acquire(addressKey(peer.address()));
    if (!slot) return;
    startSession(std::move(socket), context_, std::move(*slot), onlyBridge ? Door::overLimits : Door::client);
}

// A trusted balancer's connection counts under the balancer's address only
// towards the total until it names its client: in a PROXY header, read here
// first, or else in each request's X-Forwarded-For.
void Listener::acceptFromBalancer(tcp::socket socket, const asio::ip::address& balancer) {
    auto slot = context_.connections.acquire(addressKey(balancer), false);
    if (!slot) {
        metrics().refused(Refusal::totalConnections);
        return;
    }
    readProxyHeader(std::move(socket), context_.config.proxyHeaderTimeout,
                    [&context = context_, slot = std::make_shared<ConnectionSlot>(std::move(*slot)),
                     balancer](tcp::socket connection, ProxyHeader header) mutable {
                        if (header.status == ProxyHeaderStatus::invalid) {
                            // One that ended before saying anything (a port probe) is no refusal.
                            if (header.error.starts_with(kConnectionEnded)) return;
                            metrics().refused(Refusal::proxyHeader);
                            logLine(LogLevel::warn, "closed a connection from balancer %s: PROXY header %s",
                                    balancer.to_string().c_str(), header.error.c_str());
                            return;
                        }
                        if (header.status == ProxyHeaderStatus::absent) {
                            return startSession(std::move(connection), context, std::move(*slot), Door::forwarded);
                        }
                        if (!header.source) return startSession(std::move(connection), context, std::move(*slot), Door::client);
                        auto client = admitClient(context, *header.source);
                        if (!client) return;
                        startSession(std::move(connection), context, std::move(*client), Door::client);
                    });
}

void startSession(tcp::socket socket, RelayContext& context, ConnectionSlot slot, Door door) {
    if (auto* tls = context.tls.load(std::memory_order_acquire); tls != nullptr) {
        startTlsSession(std::move(socket), context, *tls, std::move(slot), door);
    } else {
        startPlainSession(std::move(socket), context, std::move(slot), door);
    }
}

}  // namespace zintra::relay
