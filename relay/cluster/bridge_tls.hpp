#pragma once
// TLS for bridges: an instance that serves TLS dials the others over TLS
// too, and takes only a peer whose certificate chains to the cluster's CA
// file (--cluster-ca, else its own certificate) and names the host the peer
// is advertised at.

#include "util/result.hpp"

#include <boost/asio/ssl/context.hpp>

#include <string>

typedef struct ssl_st SSL;

namespace zintra::relay {

// A client context for bridges that trusts the certificates in caFile: any
// of them may be the anchor (an instance's own chain file works as it is).
Result<void> configureBridgeTls(boost::asio::ssl::context& context, const std::string& caFile);

// Asks the TLS connection ssl for a certificate naming host (a DNS name or
// an IP address), and sends host as its server name unless it is an address.
Result<void> expectPeerName(SSL* ssl, const std::string& host);

}  // namespace zintra::relay
