#pragma once
// A helper page that opens while another instance announces a request can
// get that request twice: among the stored requests it is sent on opening,
// and again as the announcement. JoinOverlap remembers for a short while
// what each page was sent on opening, so that such an announcement is not
// sent again. Requests are sealed with fresh nonces, so equal bytes are the
// same request. Not thread-safe: the hub's lock guards it.

#include "relay/clock.hpp"
#include "relay/help_store.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zintra::relay {

class JoinOverlap {
public:
    // Far longer than an announcement takes to arrive.
    static constexpr std::chrono::seconds kWindow{10};

    void opened(const void* page, std::vector<SharedBytes> sent, TimePoint now) {
        if (!sent.empty()) pages_[page] = Entry{std::move(sent), now + kWindow};
    }
    void closed(const void* page) { pages_.erase(page); }
    bool alreadySent(const void* page, const std::string& request, TimePoint now) const {
        const auto it = pages_.find(page);
        if (it == pages_.end() || now >= it->second.until) return false;
        return std::any_of(it->second.sent.begin(), it->second.sent.end(),
                           [&](const SharedBytes& s) { return *s == request; });
    }
    void expire(TimePoint now) {
        std::erase_if(pages_, [&](const auto& entry) { return now >= entry.second.until; });
    }
    void clear() { pages_.clear(); }

private:
    struct Entry {
        std::vector<SharedBytes> sent;
        TimePoint until;
    };
    std::unordered_map<const void*, Entry> pages_;
};

}  // namespace zintra::relay
