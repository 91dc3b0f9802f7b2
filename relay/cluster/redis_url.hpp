#pragma once
// Where a relay instance finds the Redis it shares with the others, read from
// a redis://[:PASSWORD@]HOST:PORT[/DB] address (rediss:// for TLS).

#include "util/result.hpp"

#include <cstdint>
#include <string>

namespace zintra::relay {

struct RedisEndpoint {
    std::string host;
    std::uint16_t port = 6379;
    std::string password;  // empty: no AUTH
    unsigned db = 0;
    bool tls = false;
    bool operator==(const RedisEndpoint&) const = default;
};

// Pure parsing; says nothing about whether the server is there. A password
// may carry %XX escapes (for ':', '@' or '/'); IPv6 hosts go in brackets.
Result<RedisEndpoint> parseRedisUrl(const std::string& url);

}  // namespace zintra::relay
