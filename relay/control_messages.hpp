#pragma once
// The relay's own text messages. Rooms and codes come from restricted
// alphabets, so the JSON is written directly.

#include "relay/help_store.hpp"
#include "relay/join_request.hpp"

#include <cstddef>
#include <memory>
#include <string>

namespace zintra::relay::control {

inline SharedBytes text(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

// To the host.
inline SharedBytes code(const std::string& shortCode) { return text(R"({"T":"code","Code":")" + shortCode + "\"}"); }
inline SharedBytes peer(JoinMode mode) {
    return text(mode == JoinMode::code ? R"({"T":"peer","Mode":"code"})" : R"({"T":"peer","Mode":"link"})");
}
// To the host or the viewer.
inline SharedBytes gone() { return text(R"({"T":"gone"})"); }
// To the viewer.
inline SharedBytes joined(const std::string& room, bool host) {
    return text(R"({"T":"joined","Room":")" + room + R"(","Host":)" + (host ? "true" : "false") + "}");
}
inline SharedBytes host() { return text(R"({"T":"host"})"); }
// To a notify connection.
inline SharedBytes online(std::size_t helpers) { return text(R"({"Online":)" + std::to_string(helpers) + "}"); }

}  // namespace zintra::relay::control
