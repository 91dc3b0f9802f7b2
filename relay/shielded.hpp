#pragma once
// The rule for every Asio handler in the relay: nothing it throws may leave
// it. shielded() runs the handler's work; on an exception it reports it and
// runs onFailure (which must not throw), typically dropping that one
// connection, so one bad connection never ends the process with every
// session on it.

#include <cstdio>
#include <exception>

namespace zintra::relay {

template <typename Work, typename OnFailure>
void shielded(Work&& work, OnFailure&& onFailure) noexcept {
    try {
        work();
        return;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zintra-relay: connection dropped after an error: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "zintra-relay: connection dropped after an unknown error\n");
    }
    onFailure();
}

}  // namespace zintra::relay
