#pragma once
// The balancers (--trusted-proxies CIDR[,CIDR...]) whose word on a client's
// address is taken, and the client an X-Forwarded-For header names: the
// right-most address in it that is not itself a trusted proxy (each proxy
// appends the peer it saw, so everything left of that could be forged).

#include "util/result.hpp"

#include <boost/asio/ip/address.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zintra::relay {

class TrustedProxies {
public:
    TrustedProxies() = default;  // trusts no one
    // "10.0.0.0/8,::1,192.168.1.7/32": an address without a prefix length is one host.
    static Result<TrustedProxies> parse(std::string_view list);

    bool empty() const { return ranges_.empty(); }
    // IPv4-mapped IPv6 addresses count as their IPv4 address.
    bool contains(const boost::asio::ip::address& address) const;
    std::string describe() const;  // the ranges as given, comma-separated

private:
    struct Range {
        boost::asio::ip::address network;
        unsigned prefix = 0;
    };
    std::vector<Range> ranges_;
};

// The client an X-Forwarded-For value names, with trusted proxies skipped
// from the right; none when the header is empty, holds only trusted
// proxies, or its right-most untrusted entry is not an address.
std::optional<boost::asio::ip::address> forwardedClient(std::string_view forwardedFor, const TrustedProxies& trusted);

}  // namespace zintra::relay
