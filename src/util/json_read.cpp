/*
 * Parses one JSON object with nlohmann's callback parser. It keeps, in input order, only top-level
 * members whose values are strings, booleans or integers that fit std::int64_t. text, integer and
 * boolean then look members up by name through last. A parse error, a non-object top level or a
 * leading byte-order mark leaves valid_ false and no members.
 */
#include "util/json_read.hpp"

#include <limits>
#include <nlohmann/json.hpp>

#include "util/utf.hpp"

namespace zintra::util {

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    // Only A-Z are folded, so every other byte, including non-ASCII ones, must match exactly.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

JsonObject JsonObject::parse(std::string_view text) {
    using json = nlohmann::json;
    JsonObject result;
    // The decoder skips a byte-order mark; a JSON text may not start with one.
    if (text.starts_with("\xEF\xBB\xBF")) return result;

    // The parser reads this UTF-8-repaired copy, so string values come from it rather than from
    // the raw input.
    const std::string clean = toValidUtf8(text);
    bool topIsObject = false;
    std::string pendingKey;
    std::vector<std::pair<std::string, Scalar>> members;

    // Only the top-level members are kept; nested values are parsed for
    // syntax and dropped at once, so deep or large input stays cheap.
    auto onEvent = [&](int depth, json::parse_event_t event, json& parsed) -> bool {
        // Depth 0 sees the top-level value's own events; only an object_start there marks the text
        // as an object.
        if (depth == 0) {
            if (event == json::parse_event_t::object_start) topIsObject = true;
            return true;
        }
        // When the top level is not an object, every deeper event is refused and topIsObject stays
        // false.
        if (depth > 1 || !topIsObject) return false;
        switch (event) {
            case json::parse_event_t::key:
                pendingKey = parsed.get<std::string>();
                return true;
            case json::parse_event_t::value: {
                Scalar v;
                if (parsed.is_string()) {
                    v = parsed.get<std::string>();
                } else if (parsed.is_boolean()) {
                    v = parsed.get<bool>();
                } else if (parsed.is_number_integer() && !parsed.is_number_unsigned()) {
                    v = parsed.get<std::int64_t>();
                } else if (parsed.is_number_unsigned()) {
                    const auto u = parsed.get<std::uint64_t>();
                    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                        v = static_cast<std::int64_t>(u);
                    }
                }
                members.emplace_back(std::move(pendingKey), std::move(v));
                // Returning false drops the value from the tree being built, once its copy has
                // been recorded in members.
                return false;
            }
            case json::parse_event_t::object_start:
            case json::parse_event_t::array_start:
                return false;  // composite members never fill a scalar field
            default:
                return false;
        }
    };

    try {
        // This is a strict parse: trailing data or comments throw and end in the catch below.
        const json discarded = json::parse(clean, onEvent, /*allow_exceptions=*/true, /*ignore_comments=*/false);
        (void)discarded;
    } catch (const json::exception&) {
        return result;
    }
    if (!topIsObject) return result;
    result.valid_ = true;
    result.members_ = std::move(members);
    return result;
}

template <typename T>
T JsonObject::last(std::string_view name) const {
    // The default T{} is the answer for a missing or wrongly typed member: "", 0 or false.
    T value{};
    for (const auto& [key, scalar] : members_) {
        if (!equalsIgnoringAsciiCase(key, name)) continue;
        // Later matches overwrite earlier ones. For {"Name":"a","name":5,"NAME":"b"}, text("name")
        // is "b" and integer("name") is 5.
        if (const T* v = std::get_if<T>(&scalar)) value = *v;
    }
    return value;
}

std::string JsonObject::text(std::string_view name) const { return last<std::string>(name); }
std::int64_t JsonObject::integer(std::string_view name) const { return last<std::int64_t>(name); }
bool JsonObject::boolean(std::string_view name) const { return last<bool>(name); }

}  // namespace zintra::util
