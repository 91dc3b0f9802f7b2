#include "relay/help_store.hpp"

#include <algorithm>

namespace zintra::relay {

namespace {
// Bookkeeping per stored request, counted against the memory cap so that a
// flood of tiny requests is bounded too.
constexpr std::size_t kEntryOverhead = 128;
}  // namespace

std::size_t HelpStore::cost(const Entry& e) { return e.data->size() + kEntryOverhead; }

void HelpStore::add(const std::string& channel, SharedBytes request, TimePoint now) {
    expire(now);
    Entry entry{nextSeq_++, now, std::move(request)};
    if (cost(entry) > limits_.maxBytes || limits_.maxPerChannel == 0) return;
    auto& list = channels_[channel];
    bytes_ += cost(entry);
    ++count_;
    order_.push_back(Ref{channel, entry.seq});
    list.push_back(std::move(entry));
    if (list.size() > limits_.maxPerChannel) dropFront(list);
    while (bytes_ > limits_.maxBytes) evictOldest();
    if (order_.size() > 2 * count_ + 64) compactOrder();
}

std::vector<SharedBytes> HelpStore::pending(const std::string& channel, TimePoint now) {
    expire(now);
    std::vector<SharedBytes> out;
    auto it = channels_.find(channel);
    if (it == channels_.end()) return out;
    for (const auto& e : it->second) out.push_back(e.data);
    return out;
}

void HelpStore::expire(TimePoint now) {
    while (!order_.empty()) {
        const Ref& ref = order_.front();
        auto it = channels_.find(ref.channel);
        if (it == channels_.end() || it->second.empty() || it->second.front().seq != ref.seq) {
            order_.pop_front();  // already dropped by the per-channel cap
            continue;
        }
        if (now - it->second.front().at < limits_.ttl) break;
        dropFront(it->second);
        if (it->second.empty()) channels_.erase(it);
        order_.pop_front();
    }
}

void HelpStore::dropFront(std::deque<Entry>& list) {
    bytes_ -= cost(list.front());
    --count_;
    list.pop_front();
}

void HelpStore::evictOldest() {
    while (!order_.empty()) {
        const Ref ref = order_.front();
        order_.pop_front();
        auto it = channels_.find(ref.channel);
        if (it == channels_.end() || it->second.empty() || it->second.front().seq != ref.seq) continue;
        dropFront(it->second);
        if (it->second.empty()) channels_.erase(it);
        return;
    }
}

void HelpStore::compactOrder() {
    std::deque<Ref> live;
    for (const auto& [channel, list] : channels_) {
        for (const auto& e : list) live.push_back(Ref{channel, e.seq});
    }
    std::sort(live.begin(), live.end(), [](const Ref& a, const Ref& b) { return a.seq < b.seq; });
    order_ = std::move(live);
}

}  // namespace zintra::relay
