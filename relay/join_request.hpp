#pragma once
// What a WebSocket client asks for in its query string: its role and the
// room, short code or channel it names.

#include "util/result.hpp"

#include <string>
#include <string_view>

namespace zintra::relay {

enum class Role { host, viewer, helper, notify };
enum class JoinMode { link, code };

struct JoinRequest {
    Role role = Role::host;
    JoinMode mode = JoinMode::link;  // viewers only
    std::string room;                // host; viewer by link
    std::string shortCode;           // host's wish (may be empty); viewer by code
    std::string channel;             // helper, notify
};

// Parses the query part of "/zintra/ws?..." (without the "?"). Unknown keys
// are ignored; a repeated known key is an error. A viewer's code is
// upper-cased; its validity is left to the look-up, so a typo reads as an
// unknown code. A host's short code that is not well formed counts as none.
Result<JoinRequest> parseJoinQuery(std::string_view query);

}  // namespace zintra::relay
