#pragma once
// Hands an accepted socket to a new HttpSession, plain or over TLS. Each kind
// is compiled in a file of its own (session_plain.cpp, session_tls.cpp): each
// instantiates the whole of Beast's HTTP and WebSocket server code for its
// stream, and apart they build in parallel and each in less memory.

#include "relay/address_limits.hpp"
#include "relay/relay_context.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

namespace zintra::relay {

// onlyBridge: the connection is over its address's limits and is closed
// unless its request is another instance's bridge. forwardedFor: it comes
// from a trusted balancer, whose X-Forwarded-For names the client.
void startPlainSession(boost::asio::ip::tcp::socket socket, RelayContext& context, ConnectionSlot slot,
                       bool onlyBridge, bool forwardedFor);
// tls: the certificate in force when the connection was accepted.
void startTlsSession(boost::asio::ip::tcp::socket socket, RelayContext& context, boost::asio::ssl::context& tls,
                     ConnectionSlot slot, bool onlyBridge, bool forwardedFor);

}  // namespace zintra::relay
