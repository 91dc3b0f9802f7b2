/*
 * Decides on a French interface from LC_ALL, LC_MESSAGES and LANG, which are read from the
 * environment as optional views.
 */
#include "platform/posix/language.hpp"

#include <cstdlib>

namespace zintra::platform {
namespace {

std::optional<std::string_view> env(const char* name) {
    const char* v = std::getenv(name);
    // An unset variable gives nullopt; an empty one is kept here and skipped later.
    if (v == nullptr) return std::nullopt;
    return std::string_view(v);
}

}  // namespace

bool frenchInterface(const LocaleVariables& v) {
    for (const auto& value : {v.lcAll, v.lcMessages, v.lang}) {
        // Only the first variable that is set and not empty is examined, so LC_ALL=en_US with
        // LANG=fr_FR gives false.
        if (value && !value->empty()) {
            // "fr", "fr_FR.UTF-8", "fr.UTF-8", "fr@euro"; not "frr_DE" (North Frisian).
            return value->starts_with("fr") && (value->size() == 2 || std::string_view("_.@-").find((*value)[2]) !=
                                                                               std::string_view::npos);
        }
    }
    return false;
}

LocaleVariables localeFromEnvironment() { return {env("LC_ALL"), env("LC_MESSAGES"), env("LANG")}; }

}  // namespace zintra::platform
