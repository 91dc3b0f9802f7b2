#pragma once
// UnprovenPool: the connections of the cluster listener that have not yet
// shown a bridge request signed with the cluster's secret. It holds a fixed
// number of them; a newcomer to a full pool pushes out the oldest, whose
// eviction callback closes it. So strangers that reach the cluster listener
// can hold no place for long: a bridge needs its place only for the few
// milliseconds its handshake takes, a silent connection is the first to go.
// Thread-safe; eviction callbacks run outside the pool's lock.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace zintra::relay {

class UnprovenPool {
    struct Entry;

public:
    // One connection's place, given back when the ticket is destroyed or released.
    class Ticket {
    public:
        Ticket() = default;
        Ticket(Ticket&& other) noexcept : pool_(other.pool_), entry_(std::move(other.entry_)) { other.pool_ = nullptr; }
        Ticket& operator=(Ticket&& other) noexcept;
        ~Ticket() { release(); }

        // Gives the place back: true when the connection still held it,
        // false when it had been evicted meanwhile (and is being closed).
        bool release();

    private:
        friend class UnprovenPool;
        Ticket(UnprovenPool* pool, std::shared_ptr<Entry> entry) : pool_(pool), entry_(std::move(entry)) {}
        UnprovenPool* pool_ = nullptr;
        std::shared_ptr<Entry> entry_;
    };

    explicit UnprovenPool(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

    // A place for a new connection; when the pool is full, its oldest holder
    // is evicted first (evict is what closes this one, should it be pushed out).
    Ticket admit(std::function<void()> evict);

    std::size_t size() const;
    std::size_t capacity() const { return capacity_; }

private:
    struct Entry {
        std::function<void()> evict;
        std::list<std::shared_ptr<Entry>>::iterator place;
        bool held = true;
    };
    bool remove(const std::shared_ptr<Entry>& entry);

    const std::size_t capacity_;
    mutable std::mutex mu_;
    std::list<std::shared_ptr<Entry>> byAge_;  // oldest first
};

}  // namespace zintra::relay
