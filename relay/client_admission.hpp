#pragma once
// Admitting a client under its address's limits (--connections-per-minute,
// --max-connections-per-address, --max-connections), counted and logged when
// refused. The listener admits a client by the peer's address, or by the
// address a trusted balancer names in its PROXY header; a page request from
// a trusted balancer without one moves its connection to the client
// X-Forwarded-For names.

#include "relay/address_limits.hpp"
#include "relay/relay_context.hpp"

#include <boost/asio/ip/address.hpp>

#include <optional>
#include <string_view>

namespace zintra::relay {

// A slot for a new connection from address, or none (counted and logged)
// when one of its limits is reached.
std::optional<ConnectionSlot> admitClient(RelayContext& context, const boost::asio::ip::address& address);

// On a connection from a trusted balancer that sent no PROXY header: moves
// slot to the client forwardedFor names (unless it is there already); false
// when that client is over its limits, and the connection is to be closed.
// A header naming no client leaves the slot as it is.
bool admitForwardedClient(RelayContext& context, std::string_view forwardedFor, ConnectionSlot& slot);

}  // namespace zintra::relay
