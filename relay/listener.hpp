#pragma once
// Listener: accepts TCP connections and starts an HttpSession for each. The
// public listener applies the per-address limits before anything else is
// spent on a connection; the cluster listener (--cluster-listen) applies none
// and takes only bridges, each first holding a place of its own pool.

#include "relay/relay_context.hpp"
#include "relay/session_start.hpp"
#include "util/result.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>

namespace zintra::relay {

class ConnectionSlot;

// Starts the HTTP session of an admitted connection, over TLS when the relay
// has a certificate.
void startSession(boost::asio::ip::tcp::socket socket, RelayContext& context, ConnectionSlot slot, Door door);

class Listener : public std::enable_shared_from_this<Listener> {
public:
    enum class Entrance : std::uint8_t { clients, cluster };

    Listener(boost::asio::io_context& io, RelayContext& context, Entrance entrance = Entrance::clients);

    Result<void> open(const boost::asio::ip::tcp::endpoint& endpoint);
    std::uint16_t port() const;
    void run();
    void stop();  // from any thread

private:
    void accept();
    void onAccept(boost::system::error_code ec, boost::asio::ip::tcp::socket socket);
    void acceptFromBalancer(boost::asio::ip::tcp::socket socket, const boost::asio::ip::address& balancer);

    boost::asio::io_context& io_;
    RelayContext& context_;
    const Entrance entrance_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer retry_;
};

}  // namespace zintra::relay
