#pragma once
// The hello message's JSON: the shown monitor, the list it was chosen from,
// and what the host is. `stream` is written only for a viewer that asked for
// a later stream (0: the first stream, no member).

#include <cstddef>
#include <string>
#include <vector>

#include "host/monitor.hpp"

namespace zintra::host {

std::string helloJson(const Monitor& m, const std::vector<Monitor>& list, std::size_t index, bool admin,
                      const std::string& os, int stream = 0);

}  // namespace zintra::host
