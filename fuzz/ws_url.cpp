// The WebSocket URL parser on an arbitrary text; an accepted URL has a host,
// a port and a target that starts with "/".
#include "fuzz_input.hpp"
#include "net/url.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto url = zintra::net::parseWsUrl(zintra::fuzz::text(data, size));
    if (url && (url->host.empty() || url->port.empty() || url->target.empty() || url->target[0] != '/')) std::abort();
    return 0;
}
