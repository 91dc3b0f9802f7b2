#include "relay/listener.hpp"

#include "relay/session_start.hpp"
#include "relay/shielded.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

namespace zintra::relay {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

Listener::Listener(asio::io_context& io, RelayContext& context)
    : io_(io), context_(context), acceptor_(asio::make_strand(io)), retry_(acceptor_.get_executor()) {}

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
    const std::string key = addressKey(peer.address());
    std::optional<ConnectionSlot> slot;
    if (context_.connectionRate.allow(key, context_.clock())) slot = context_.connections.acquire(key);
    // Over its address's limits a connection is closed as it goes, unless it
    // may be another instance's bridge: that one gets to show its request.
    const bool onlyBridge = !slot;
    if (onlyBridge && context_.bridgeCandidates != nullptr) slot = context_.bridgeCandidates->acquire(key);
    if (!slot) return;
    socket.set_option(tcp::no_delay(true), peerEc);

    if (context_.tls != nullptr) {
        startTlsSession(std::move(socket), context_, std::move(*slot), onlyBridge);
    } else {
        startPlainSession(std::move(socket), context_, std::move(*slot), onlyBridge);
    }
}

}  // namespace zintra::relay
