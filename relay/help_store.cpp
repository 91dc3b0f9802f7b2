/*
 * Keeps help requests keyed by an increasing sequence number, with per-channel and per-source
 * indexes of those numbers and a set of sources ordered by bytes held. add first drops expired
 * entries, then frees room under each cap in turn, then stores. remove is the one place that
 * undoes all four indexes together, which keeps them consistent.
 */
#include "relay/help_store.hpp"

#include <algorithm>

namespace zintra::relay {

bool HelpStore::add(const std::string& channel, SharedBytes request, TimePoint now, const std::string& source) {
    expire(now);
    const std::size_t size = cost(request);
    // A request larger than the whole store, or any cap of zero, can never be kept.
    if (size > limits_.maxBytes || limits_.maxPerChannel == 0 || limits_.maxPerSource == 0) return false;

    if (auto it = sources_.find(source); it != sources_.end() && it->second.seqs.size() >= limits_.maxPerSource) {
        // seqs is ordered, so begin() is that source's oldest request.
        remove(*it->second.seqs.begin());  // a source at its cap gives up its own oldest
    }
    if (auto it = channels_.find(channel); it != channels_.end() && it->second.size() >= limits_.maxPerChannel) {
        if (!makeRoomInChannel(it->second, source)) return false;
    }
    if (bytes_ + size > limits_.maxBytes && !makeRoomInStore(source, size)) return false;

    const std::uint64_t seq = nextSeq_++;
    entries_.emplace(seq, Entry{channel, source, now, std::move(request)});
    channels_[channel].insert(seq);
    auto& use = sources_[source];
    // The pair is keyed on bytes, so it is removed before the bytes change and reinserted after;
    // for a new source the erase finds nothing.
    sourcesByBytes_.erase({use.bytes, source});
    use.seqs.insert(seq);
    use.bytes += size;
    sourcesByBytes_.insert({use.bytes, source});
    bytes_ += size;
    return true;
}

// The source holding most of the channel (counting the newcomer's request)
// gives up its oldest request there; on a tie the newcomer is that source.
bool HelpStore::makeRoomInChannel(const std::set<std::uint64_t>& channel, const std::string& source) {
    std::unordered_map<std::string, std::size_t> held;
    for (auto seq : channel) ++held[entries_.at(seq).source];
    std::string victim = source;
    // The newcomer's count includes the incoming request. With A at 3 and B at 2, newcomer B gives
    // 3; A's 3 is not more, so B loses its own oldest. With everyone at 1 and newcomer C at 0, C
    // wins the tie and nothing is removed.
    std::size_t most = held[source] + 1;
    for (const auto& [who, n] : held) {
        if (n > most) {
            most = n;
            victim = who;
        }
    }
    const std::uint64_t seq = oldestOf(victim, channel);
    // oldestOf answers nextSeq_ when it finds nothing, a number that no stored entry has.
    if (seq == nextSeq_) return false;  // the newcomer holds nothing here: it is the one left out
    remove(seq);
    return true;
}

// Likewise by bytes over the whole store.
bool HelpStore::makeRoomInStore(const std::string& source, std::size_t needed) {
    while (bytes_ + needed > limits_.maxBytes) {
        const auto own = sources_.find(source);
        const std::size_t ownBytes = (own == sources_.end() ? 0 : own->second.bytes) + needed;
        // The newcomer's total includes the request being added, and a tie picks the newcomer.
        const bool newcomerHoldsMost = sourcesByBytes_.empty() || ownBytes >= sourcesByBytes_.rbegin()->first;
        const std::string& victim = newcomerHoldsMost ? source : sourcesByBytes_.rbegin()->second;
        const auto it = sources_.find(victim);
        // The newcomer was chosen but holds nothing, so it is left out. Each pass removes one
        // entry, so the loop ends.
        if (it == sources_.end() || it->second.seqs.empty()) return false;
        remove(*it->second.seqs.begin());
    }
    return true;
}

std::uint64_t HelpStore::oldestOf(const std::string& source, const std::set<std::uint64_t>& within) const {
    for (auto seq : within) {
        if (entries_.at(seq).source == source) return seq;
    }
    return nextSeq_;
}

void HelpStore::remove(std::uint64_t seq) {
    const auto it = entries_.find(seq);
    if (it == entries_.end()) return;
    const Entry& e = it->second;
    const std::size_t size = cost(e.data);
    if (auto ch = channels_.find(e.channel); ch != channels_.end()) {
        ch->second.erase(seq);
        if (ch->second.empty()) channels_.erase(ch);
    }
    if (auto src = sources_.find(e.source); src != sources_.end()) {
        sourcesByBytes_.erase({src->second.bytes, e.source});
        src->second.seqs.erase(seq);
        src->second.bytes -= size;
        if (src->second.seqs.empty()) {
            sources_.erase(src);
        } else {
            sourcesByBytes_.insert({src->second.bytes, e.source});
        }
    }
    bytes_ -= size;
    entries_.erase(it);
}

std::vector<SharedBytes> HelpStore::pending(const std::string& channel, TimePoint now) {
    expire(now);
    std::vector<SharedBytes> out;
    auto it = channels_.find(channel);
    if (it == channels_.end()) return out;
    for (auto seq : it->second) out.push_back(entries_.at(seq).data);
    return out;
}

// Entries are ordered by seq, which follows arrival, so expiry stops at the first entry still
// within the ttl.
void HelpStore::expire(TimePoint now) {
    while (!entries_.empty() && now - entries_.begin()->second.at >= limits_.ttl) remove(entries_.begin()->first);
}

}  // namespace zintra::relay
