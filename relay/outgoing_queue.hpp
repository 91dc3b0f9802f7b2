#pragma once
// OutgoingQueue: what one connection still has to write, in order, with the
// memory it holds counted. Each entry costs its payload plus what keeping it
// costs (queue slot, shared buffer, allocator), so a flood of empty messages
// is bounded as firmly as a few large ones. Pings travel in the same queue,
// so a ping is written after everything queued before it. Not thread-safe:
// the connection's strand owns it.

#include "relay/help_store.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>

namespace zintra::relay {

class OutgoingQueue {
public:
    enum class Kind : std::uint8_t { text, binary, ping };
    struct Item {
        Kind kind = Kind::binary;
        SharedBytes data;        // text and binary
        std::uint64_t ping = 0;  // ping: its number, echoed in the pong
    };

    // What an entry costs beyond its payload: the deque slot, the shared
    // buffer's control block and string header, and allocator rounding.
    static constexpr std::size_t kEntryOverhead = 128;

    explicit OutgoingQueue(std::size_t maxBytes) : maxBytes_(maxBytes) {}

    // False (and nothing queued) when the entry would take the queue over its cap.
    bool push(Item item);
    bool empty() const { return items_.empty(); }
    const Item& front() const { return items_.front(); }
    void pop();
    void clear();
    std::size_t bytes() const { return bytes_; }

    static std::size_t cost(const Item& item);

private:
    const std::size_t maxBytes_;
    std::deque<Item> items_;
    std::size_t bytes_ = 0;
};

inline std::size_t OutgoingQueue::cost(const Item& item) {
    return kEntryOverhead + (item.data ? item.data->size() : 0);
}

inline bool OutgoingQueue::push(Item item) {
    const std::size_t c = cost(item);
    if (bytes_ + c > maxBytes_) return false;
    bytes_ += c;
    items_.push_back(std::move(item));
    return true;
}

inline void OutgoingQueue::pop() {
    bytes_ -= cost(items_.front());
    items_.pop_front();
}

inline void OutgoingQueue::clear() {
    items_.clear();
    bytes_ = 0;
}

}  // namespace zintra::relay
