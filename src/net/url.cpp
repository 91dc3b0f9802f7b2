/*
 * Parses a ws or wss address into host, port, request target and Host header value, and rejects
 * fragments, white space, user info, bad ports and empty hosts. The scheme is matched without
 * regard to case and sets secure. The authority runs to the first '/' or '?', and what follows
 * becomes the target.
 */
#include "net/url.hpp"

#include <algorithm>
#include <cctype>

namespace zintra::net {

namespace {

bool validPort(std::string_view port) {
    if (port.empty() || port.size() > 5) return false;
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    // Only digits, and at most five, reach stoi, so it cannot throw; "0" and "70000" fail the
    // range check.
    const int value = std::stoi(std::string(port));
    return value > 0 && value <= 65535;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // Only text is lowered, so prefix must be given in lower case.
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

}  // namespace

Result<WsUrl> parseWsUrl(std::string_view url) {
    WsUrl out;
    if (startsWithNoCase(url, "wss://")) {
        out.secure = true;
        url.remove_prefix(6);
    } else if (startsWithNoCase(url, "ws://")) {
        url.remove_prefix(5);
    } else {
        return Error{"url: scheme must be ws or wss"};
    }
    if (url.find('#') != std::string_view::npos) return Error{"url: fragment not allowed"};
    if (url.find_first_of(" \t\r\n") != std::string_view::npos) return Error{"url: white space"};

    // Example: "host:8080?x=1" splits into authority "host:8080" and rest "?x=1".
    const auto authorityEnd = url.find_first_of("/?");
    std::string_view authority = url.substr(0, authorityEnd);
    std::string_view rest = authorityEnd == std::string_view::npos ? std::string_view() : url.substr(authorityEnd);
    if (authority.find('@') != std::string_view::npos) return Error{"url: user info not allowed"};

    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return Error{"url: bad ipv6 literal"};
        // "[::1]:9000" gives host "::1" and port "9000"; "[::1]x" is a bad authority.
        out.host = std::string(authority.substr(1, close - 1));
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return Error{"url: bad authority"};
            port = after.substr(1);
            if (!validPort(port)) return Error{"url: bad port"};
        }
    } else {
        // rfind takes the last colon: an unbracketed "a:b:80" keeps "a:b" as the host and "80" as
        // the port.
        const auto colon = authority.rfind(':');
        if (colon != std::string_view::npos) {
            port = authority.substr(colon + 1);
            authority = authority.substr(0, colon);
            if (!validPort(port)) return Error{"url: bad port"};
        }
        out.host = std::string(authority);
    }
    if (out.host.empty()) return Error{"url: missing host"};

    const std::string_view defaultPort = out.secure ? "443" : "80";
    out.port = std::string(port.empty() ? defaultPort : port);
    const bool ipv6 = out.host.find(':') != std::string::npos;
    // Built by appending: GCC 12 at -O3 reports a false -Wrestrict for
    // "literal" + std::string here.
    out.hostHeader.clear();
    if (ipv6) out.hostHeader.append(1, '[');
    out.hostHeader.append(out.host);
    if (ipv6) out.hostHeader.append(1, ']');
    if (out.port != defaultPort) out.hostHeader.append(1, ':').append(out.port);

    out.target.clear();
    if (rest.empty() || rest.front() == '?') out.target.append(1, '/');
    out.target.append(rest);
    return out;
}

}  // namespace zintra::net
