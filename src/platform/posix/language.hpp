#pragma once
// The interface language of zintra on Linux: French when the locale that
// governs messages names French.

#include <optional>
#include <string_view>

namespace zintra::platform {

struct LocaleVariables {
    std::optional<std::string_view> lcAll, lcMessages, lang;
};

// The first of LC_ALL, LC_MESSAGES and LANG that is set and not empty
// decides; French when its language part is "fr" ("fr", "fr_CA",
// "fr_FR.UTF-8", "fr@euro").
bool frenchInterface(const LocaleVariables& v);

LocaleVariables localeFromEnvironment();

}  // namespace zintra::platform
