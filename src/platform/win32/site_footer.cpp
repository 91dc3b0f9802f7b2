#include "platform/win32/site_footer.hpp"

namespace zintra::platform::win32 {

std::string siteFooter(std::string_view site) {
    if (const auto sep = site.find("://"); sep != std::string_view::npos) site.remove_prefix(sep + 3);
    while (site.ends_with('/')) site.remove_suffix(1);
    return std::string(site);
}

}  // namespace zintra::platform::win32
