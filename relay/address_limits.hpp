#pragma once
// Per-source accounting: the key an address is counted under, and the count
// of open connections per key with an owning slot that gives its place back.

#include <boost/asio/ip/address.hpp>

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace zintra::relay {

// IPv4 addresses (also IPv4-mapped IPv6) count one by one; IPv6 addresses by
// their /64, since one subscriber usually holds a whole /64.
std::string addressKey(const boost::asio::ip::address& address);

class ConnectionCounter;

// One open connection, counted until the slot is destroyed.
class ConnectionSlot {
public:
    ConnectionSlot() = default;
    ConnectionSlot(ConnectionCounter* owner, std::string key) : owner_(owner), key_(std::move(key)) {}
    ConnectionSlot(ConnectionSlot&& other) noexcept : owner_(other.owner_), key_(std::move(other.key_)) {
        other.owner_ = nullptr;
    }
    ConnectionSlot& operator=(ConnectionSlot&& other) noexcept;
    ~ConnectionSlot() { release(); }
    const std::string& key() const { return key_; }

private:
    void release();
    ConnectionCounter* owner_ = nullptr;
    std::string key_;
};

class ConnectionCounter {
public:
    ConnectionCounter(std::size_t maxTotal, std::size_t maxPerKey) : maxTotal_(maxTotal), maxPerKey_(maxPerKey) {}
    // A slot under key, unless the total or key's share is used up; with
    // capPerKey false only the total is checked.
    std::optional<ConnectionSlot> acquire(const std::string& key, bool capPerKey = true);
    std::size_t total() const;

private:
    friend class ConnectionSlot;
    void release(const std::string& key);

    const std::size_t maxTotal_;
    const std::size_t maxPerKey_;
    mutable std::mutex mu_;
    std::size_t total_ = 0;
    std::unordered_map<std::string, std::size_t> perKey_;
};

}  // namespace zintra::relay
