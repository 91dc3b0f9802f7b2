/*
 * Keeps a bounded, oldest-first list of entries under one mutex. admit appends a new entry, first
 * evicting from the front while the list is full. The Ticket it returns shares the entry and gives
 * it back through remove. Each entry's held flag records whether it is still in the list, so a
 * release after an eviction does not erase the same place twice.
 */
#include "relay/cluster/unproven_pool.hpp"

#include <vector>

namespace zintra::relay {

UnprovenPool::Ticket& UnprovenPool::Ticket::operator=(Ticket&& other) noexcept {
    if (this != &other) {
        release();
        pool_ = other.pool_;
        entry_ = std::move(other.entry_);
        other.pool_ = nullptr;
    }
    return *this;
}

// Returns false for an empty or moved-from ticket, and also when the entry was evicted meanwhile
// (remove sees held false).
bool UnprovenPool::Ticket::release() {
    if (pool_ == nullptr || !entry_) return false;
    const bool held = pool_->remove(entry_);
    pool_ = nullptr;
    entry_.reset();
    return held;
}

UnprovenPool::Ticket UnprovenPool::admit(std::function<void()> evict) {
    auto entry = std::make_shared<Entry>();
    entry->evict = std::move(evict);
    std::vector<std::function<void()>> evicted;
    {
        std::lock_guard lock(mu_);
        // capacity_ is at least 1, so the new entry always fits. With capacity 2 and two holders,
        // a third admit evicts the first.
        while (byAge_.size() >= capacity_) {
            auto oldest = std::move(byAge_.front());
            byAge_.pop_front();
            oldest->held = false;
            evicted.push_back(std::move(oldest->evict));
        }
        entry->place = byAge_.insert(byAge_.end(), entry);
    }
    // Eviction callbacks run after the lock is dropped, so one may release its own ticket, which
    // locks mu_ again, without deadlocking.
    for (auto& close : evicted) {
        if (close) close();
    }
    return Ticket(this, std::move(entry));
}

std::size_t UnprovenPool::size() const {
    std::lock_guard lock(mu_);
    return byAge_.size();
}

bool UnprovenPool::remove(const std::shared_ptr<Entry>& entry) {
    std::lock_guard lock(mu_);
    // place is valid only while held; an evicted entry's iterator was already erased by admit.
    if (!entry->held) return false;
    entry->held = false;
    byAge_.erase(entry->place);
    return true;
}

}  // namespace zintra::relay
