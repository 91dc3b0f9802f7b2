/*
 * Turns a WebSocket query string into a JoinRequest. split cuts it at '&' and '=' into the five
 * known fields, refusing a key given twice; parseJoinQuery then checks what each role needs and
 * copies the values into owned strings.
 */
#include "relay/join_request.hpp"

#include "relay/ids.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

namespace zintra::relay {

namespace {

// Checked before any splitting, so a long query costs no parsing.
constexpr std::size_t kMaxQuery = 512;

struct Fields {
    // Views into the caller's query, valid only while it lives, which is why parseJoinQuery copies
    // each value into a std::string.
    std::optional<std::string_view> role, room, shortCode, code, channel;
};

Result<void> assign(std::optional<std::string_view>& field, std::string_view value) {
    // "role=host&role=host" is refused even though both values agree.
    if (field) return Error{"repeated key"};
    field = value;
    return {};
}

Result<Fields> split(std::string_view query) {
    if (query.size() > kMaxQuery) return Error{"query too long"};
    Fields f;
    while (!query.empty()) {
        const auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        // Empty pairs, as from "&&" or a trailing '&', are skipped.
        if (pair.empty()) continue;
        const auto eq = pair.find('=');
        const std::string_view key = pair.substr(0, eq);
        // A key with no '=' gets an empty value that still counts as given: "room" alone fails as
        // "bad room".
        const std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        Result<void> set;
        if (key == "role") set = assign(f.role, value);
        else if (key == "room") set = assign(f.room, value);
        else if (key == "short") set = assign(f.shortCode, value);
        else if (key == "code") set = assign(f.code, value);
        else if (key == "ch") set = assign(f.channel, value);
        // Unknown keys leave set as constructed, which passes, so they are ignored.
        if (!set) return set.error();
    }
    return f;
}

}  // namespace

Result<JoinRequest> parseJoinQuery(std::string_view query) {
    auto fields = split(query);
    if (!fields) return fields.error();
    const Fields& f = *fields;
    if (!f.role) return Error{"missing role"};

    JoinRequest out;
    const std::string_view role = *f.role;
    if (role == "host") {
        if (!f.room || !validId(*f.room)) return Error{"bad room"};
        out.role = Role::host;
        out.room = std::string(*f.room);
        // A host's malformed wish is dropped rather than refused.
        if (f.shortCode && validShortCode(*f.shortCode)) out.shortCode = std::string(*f.shortCode);
    } else if (role == "viewer") {
        out.role = Role::viewer;
        // A viewer must name exactly one of room and code.
        if (f.room && f.code) return Error{"room and code both given"};
        if (f.room) {
            if (!validId(*f.room)) return Error{"bad room"};
            out.mode = JoinMode::link;
            out.room = std::string(*f.room);
        } else if (f.code) {
            // Only the length is bounded here; the letters themselves are not checked.
            if (f.code->size() > 16) return Error{"bad code"};
            out.mode = JoinMode::code;
            out.shortCode = std::string(*f.code);
            std::transform(out.shortCode.begin(), out.shortCode.end(), out.shortCode.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        } else {
            return Error{"missing room or code"};
        }
    } else if (role == "helper" || role == "notify") {
        if (!f.channel || !validId(*f.channel)) return Error{"bad channel"};
        out.role = role == "helper" ? Role::helper : Role::notify;
        out.channel = std::string(*f.channel);
    } else {
        return Error{"unknown role"};
    }
    return out;
}

}  // namespace zintra::relay
