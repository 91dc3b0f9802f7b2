#pragma once
// The address the window's footer names: the viewer page's address actually
// in use, without its scheme and final slash ("relay.example.org/zintra").

#include <string>
#include <string_view>

namespace zintra::platform::win32 {

std::string siteFooter(std::string_view site);

}  // namespace zintra::platform::win32
