// The footer names the viewer page's address the program actually uses.

#include "platform/win32/site_footer.hpp"

#include <gtest/gtest.h>

namespace zintra::platform::win32 {
namespace {

TEST(SiteFooter, NamesTheSiteInUse) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://relay.example.org/zintra/", "relay.example.org/zintra"},
        {"http://127.0.0.1:41234/zintra/", "127.0.0.1:41234/zintra"},
        {"https://[::1]:8443/zintra", "[::1]:8443/zintra"},
        {"help.example.com/zintra/", "help.example.com/zintra"},
    };
    for (const auto& [site, footer] : cases) EXPECT_EQ(siteFooter(site), footer) << site;
}

}  // namespace
}  // namespace zintra::platform::win32
