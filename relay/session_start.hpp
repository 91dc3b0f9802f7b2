#pragma once
// Hands an accepted socket to a new HttpSession, plain or over TLS. Each kind
// is compiled in a file of its own (session_plain.cpp, session_tls.cpp): each
// instantiates the whole of Beast's HTTP and WebSocket server code for its
// stream, and apart they build in parallel and each in less memory.

#include "relay/address_limits.hpp"
#include "relay/relay_context.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <cstdint>

namespace zintra::relay {

// How a connection came in, which decides what its requests may do.
enum class Door : std::uint8_t {
    client,      // the public listener, within its address's limits
    overLimits,  // the public listener, over its address's limits: closed unless it is a bridge (no --cluster-listen)
    forwarded,   // a trusted balancer without a PROXY header: each request's X-Forwarded-For names the client
    cluster,     // the cluster listener: a bridge within a short deadline, or nothing but a close
};

void startPlainSession(boost::asio::ip::tcp::socket socket, RelayContext& context, ConnectionSlot slot, Door door);
// tls: the certificate in force when the connection was accepted.
void startTlsSession(boost::asio::ip::tcp::socket socket, RelayContext& context, boost::asio::ssl::context& tls,
                     ConnectionSlot slot, Door door);

}  // namespace zintra::relay
