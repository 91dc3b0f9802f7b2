#include "relay/cluster/redis_url.hpp"

#include <charconv>
#include <optional>

namespace zintra::relay {

namespace {

// from_chars has to consume the whole text, so "12x", "+1", "-1" and an empty text all give
// nullopt, and so does a number too big for unsigned; a value above max, such as a db of 70000, is
// refused the same way.
std::optional<unsigned> decimal(std::string_view text, unsigned max) {
    unsigned value = 0;
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value > max) return std::nullopt;
    return value;
}

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Each '%' needs two more characters: in "%4" i is 0 and i + 2 is 2, which reaches the
        // size, so decoding fails; "%41" passes.
        if (i + 2 >= text.size()) return std::nullopt;
        unsigned byte = 0;
        const auto* first = text.data() + i + 1;
        // Base 16 takes upper- and lower-case hex, so "%2f" and "%2F" both give '/'; "%4g" stops
        // after one digit and fails.
        auto [ptr, ec] = std::from_chars(first, first + 2, byte, 16);
        if (ec != std::errc() || ptr != first + 2) return std::nullopt;
        out.push_back(static_cast<char>(byte));
        i += 2;
    }
    return out;
}

}  // namespace

Result<RedisEndpoint> parseRedisUrl(const std::string& url) {
    const Error bad{"redis address must look like redis://[:PASSWORD@]HOST:PORT[/DB]"};
    RedisEndpoint out;
    std::string_view rest = url;
    if (rest.starts_with("redis://")) {
        rest.remove_prefix(8);
    } else if (rest.starts_with("rediss://")) {
        rest.remove_prefix(9);
        out.tls = true;
    } else {
        return bad;
    }

    // Splitting at the last '@' keeps any earlier raw '@' in the password: ":p@ss@h:1" gives the
    // password "p@ss" and the rest "h:1".
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
        auto userinfo = rest.substr(0, at);
        rest.remove_prefix(at + 1);
        // Redis before ACLs knows only a password; a user name is not supported.
        if (!userinfo.starts_with(':')) return bad;
        auto password = percentDecoded(userinfo.substr(1));
        // ":@host:1" names an empty password, and that is refused rather than read as no AUTH.
        if (!password || password->empty()) return bad;
        out.password = std::move(*password);
    }

    // The db runs from the first '/' to the end, so "h:1/" (empty) and "h:1/2/3" both fail.
    if (const auto slash = rest.find('/'); slash != std::string_view::npos) {
        auto db = decimal(rest.substr(slash + 1), 65535);
        if (!db) return bad;
        out.db = *db;
        rest = rest.substr(0, slash);
    }

    // The last ':' splits off the port, which is needed for "[::1]:6379". The port must be written
    // out, even though the struct's default is 6379, and port 0 is refused.
    const auto colon = rest.rfind(':');
    if (colon == std::string_view::npos) return bad;
    auto port = decimal(rest.substr(colon + 1), 65535);
    if (!port || *port == 0) return bad;
    out.port = static_cast<std::uint16_t>(*port);
    auto host = rest.substr(0, colon);
    // "[]" is too short to hold a host. A bare IPv6 host without brackets fails on its colons.
    if (host.starts_with('[')) {
        if (!host.ends_with(']') || host.size() < 3) return bad;
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
        return bad;
    }
    // Checked after the brackets are stripped, so this tests the inner host too.
    if (host.empty() || host.find_first_of(" ?#[]") != std::string_view::npos) return bad;
    out.host = std::string(host);
    return out;
}

}  // namespace zintra::relay
