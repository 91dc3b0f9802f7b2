#include "host/clean_name.hpp"

#include <algorithm>

#include "printable_ranges.hpp"
#include "util/text.hpp"
#include "util/utf.hpp"

namespace zintra::host {

bool isPrintable(char32_t c) {
    const auto& ranges = generated::kPrintableRanges;
    auto it = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                               [](char32_t v, const auto& range) { return v < range.first; });
    return it != std::begin(ranges) && c <= std::prev(it)->second;
}

std::string cleanName(std::string_view name, std::string_view fallback) {
    std::string kept;
    while (!name.empty()) {
        const auto r = util::decodeUtf8(name);
        if (isPrintable(r.rune)) util::appendUtf8(kept, r.rune);
        name.remove_prefix(r.size);
    }
    std::string_view trimmed = util::trimSpace(kept);
    std::string out;
    int count = 0;
    while (!trimmed.empty() && count < 40) {
        const auto r = util::decodeUtf8(trimmed);
        out.append(trimmed.substr(0, r.size));
        trimmed.remove_prefix(r.size);
        ++count;
    }
    return out.empty() ? std::string(fallback) : out;
}

}  // namespace zintra::host
