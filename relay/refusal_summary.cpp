/*
 * Turns the cumulative counters in Metrics into counts since the previous call by remembering the
 * last value read of each. It builds one space-separated line of name=count pairs that lists only
 * the counters that grew, and it updates each remembered value on every call.
 */
#include "relay/refusal_summary.hpp"

#include "relay/close_codes.hpp"

namespace zintra::relay {

std::optional<std::string> RefusalSummary::since(const Metrics& metrics) {
    std::string text;
    const auto add = [&](std::string_view name, std::uint64_t now, std::uint64_t& before) {
        // With before 10 and now 13 this adds "name=3"; a counter that did not grow is left out.
        if (now > before) text += std::string(text.empty() ? "" : " ") + std::string(name) + "=" + std::to_string(now - before);
        before = now;
    };
    for (std::size_t i = 0; i < refusals_.size(); ++i) {
        add(refusalName(static_cast<Refusal>(i)), metrics.refusals[i].load(std::memory_order_relaxed), refusals_[i]);
    }
    // Limits the hub and the connections apply answer 4429; dropped slow readers count too.
    add("rate_or_count_4429", metrics.closes[closeSlot(close_code::kTooMany)].load(std::memory_order_relaxed), tooMany_);
    add("slow_readers", metrics.slowReaders.load(std::memory_order_relaxed), slowReaders_);
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace zintra::relay
