#pragma once
// Refusals are many and alike under a flood, so the log gets one line per
// interval that counts them by limit, rather than one per refusal (those
// only at --log-level debug).

#include "relay/metrics.hpp"

#include <array>
#include <optional>
#include <string>

namespace zintra::relay {

class RefusalSummary {
public:
    // The refusals since the last call, as "limit=count ..." in a line of
    // text; none when there were none.
    std::optional<std::string> since(const Metrics& metrics);

private:
    std::array<std::uint64_t, static_cast<std::size_t>(Refusal::count)> refusals_{};
    std::uint64_t tooMany_ = 0;
    std::uint64_t slowReaders_ = 0;
};

}  // namespace zintra::relay
