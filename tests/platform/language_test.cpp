/*
 * Checks frenchInterface over LC_ALL, LC_MESSAGES and LANG: the first variable that is set and
 * non-empty decides, and it picks French only when its language part is fr.
 */
#include "platform/posix/language.hpp"

#include <gtest/gtest.h>

namespace zintra::platform {
namespace {

struct LanguageCase {
    LocaleVariables vars;
    bool french;
};

TEST(Language, TheFirstSetVariableAmongLcAllLcMessagesAndLangDecides) {
    const LanguageCase cases[] = {
        {{std::nullopt, std::nullopt, std::nullopt}, false},
        {{std::nullopt, std::nullopt, "fr_FR.UTF-8"}, true},
        {{std::nullopt, std::nullopt, "fr"}, true},
        {{std::nullopt, std::nullopt, "fr_CA"}, true},
        {{std::nullopt, std::nullopt, "fr@euro"}, true},
        {{std::nullopt, std::nullopt, "en_US.UTF-8"}, false},
        {{std::nullopt, std::nullopt, "frr_DE"}, false},
        {{std::nullopt, std::nullopt, "C"}, false},
        {{std::nullopt, "fr_BE.UTF-8", "en_GB.UTF-8"}, true},
        {{"C.UTF-8", "fr_FR.UTF-8", "fr_FR.UTF-8"}, false},
        {{"", "", "fr_FR.UTF-8"}, true},
        {{"fr_CH", std::nullopt, "de_CH"}, true},
    };
    // Empty strings count as unset, as the "", "", fr_FR case shows. C.UTF-8 in LC_ALL overrides
    // French below it, and frr_DE shows that a mere fr prefix is not enough.
    for (const auto& c : cases) {
        EXPECT_EQ(frenchInterface(c.vars), c.french)
            << c.vars.lcAll.value_or("-") << " " << c.vars.lcMessages.value_or("-") << " " << c.vars.lang.value_or("-");
    }
}

}  // namespace
}  // namespace zintra::platform
