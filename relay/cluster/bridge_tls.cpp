/*
 * Sets up TLS for bridges in two steps. configureBridgeTls prepares a client context once: TLS 1.2
 * or later, with peers verified against the certificates in caFile. expectPeerName then sets, on
 * one connection's SSL, the name or address that the peer's certificate must carry.
 */
#include "relay/cluster/bridge_tls.hpp"

#include <boost/asio/ip/address.hpp>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace zintra::relay {

Result<void> configureBridgeTls(boost::asio::ssl::context& context, const std::string& caFile) {
    boost::system::error_code ec;
    SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
    context.set_verify_mode(boost::asio::ssl::verify_peer, ec);
    if (!ec) context.load_verify_file(caFile, ec);
    if (ec) return Error{"cluster certificates " + caFile + ": " + ec.message()};
    // A chain file names the leaf and its intermediates, not always a root:
    // whichever of its certificates a peer's chain reaches is trusted.
    X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(context.native_handle()), X509_V_FLAG_PARTIAL_CHAIN);
    return {};
}

Result<void> expectPeerName(SSL* ssl, const std::string& host) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    boost::system::error_code ec;
    (void)boost::asio::ip::make_address(host, ec);
    // A host that parses as an IP address is matched against the certificate's address entries and
    // sends no server name. Any other host is matched as a DNS name, with wildcards accepted only
    // as a whole label.
    if (!ec) {
        if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) return Error{"bad peer address " + host};
        return {};
    }
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1 ||
        SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) {
        return Error{"bad peer name " + host};
    }
    return {};
}

}  // namespace zintra::relay
