#pragma once
// A stop token that stops when either of two others does.

#include <stop_token>

namespace zintra::host {

// Runs fn with a token that stops when a or b stops, and returns its result.
template <typename Fn>
auto runLinked(std::stop_token a, std::stop_token b, Fn fn) {
    std::stop_source both;
    std::stop_callback onA(a, [&] { both.request_stop(); });
    std::stop_callback onB(b, [&] { both.request_stop(); });
    return fn(both.get_token());
}

}  // namespace zintra::host
