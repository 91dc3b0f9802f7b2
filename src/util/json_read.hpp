#pragma once
// Reading JSON objects by the house rules: member names match without regard
// to ASCII letter case, unknown members are ignored, a missing member or one of
// another type leaves the empty value, and among duplicates the last one of the
// right type wins. Text that is not one JSON object (a syntax error, a leading
// byte-order mark, trailing data, another top-level type) yields no members.
// Invalid UTF-8 inside strings reads as U+FFFD. Never throws.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zintra::util {

class JsonObject {
public:
    static JsonObject parse(std::string_view text);

    // True when the text was one well-formed JSON object.
    bool valid() const { return valid_; }

    std::string text(std::string_view name) const;
    std::int64_t integer(std::string_view name) const;
    bool boolean(std::string_view name) const;

private:
    using Scalar = std::variant<std::monostate, std::string, std::int64_t, bool>;

    template <typename T>
    T last(std::string_view name) const;

    bool valid_ = false;
    std::vector<std::pair<std::string, Scalar>> members_;  // input order
};

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace zintra::util
