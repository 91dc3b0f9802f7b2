/*
 * Turns peer addresses into counting keys and tracks open connections per key and in total under
 * one mutex. An IPv4 address, or an IPv4-mapped IPv6 one, keys as dotted IPv4; any other IPv6
 * address keys as its /64 prefix. Each granted acquire returns a movable slot whose release gives
 * its count back.
 */
#include "relay/address_limits.hpp"

#include <cstdio>

namespace zintra::relay {

std::string addressKey(const boost::asio::ip::address& address) {
    if (address.is_v4()) return address.to_v4().to_string();
    const auto v6 = address.to_v6();
    if (v6.is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
    const auto bytes = v6.to_bytes();
    char text[40];
    // Only the first eight bytes are printed, so 2001:db8:1:2::9 keys as
    // "2001:0db8:0001:0002::/64".
    std::snprintf(text, sizeof text, "%02x%02x:%02x%02x:%02x%02x:%02x%02x::/64", bytes[0], bytes[1], bytes[2],
                  bytes[3], bytes[4], bytes[5], bytes[6], bytes[7]);
    return text;
}

ConnectionSlot& ConnectionSlot::operator=(ConnectionSlot&& other) noexcept {
    if (this != &other) {
        // Gives back this slot's own count before taking over the other's.
        release();
        owner_ = other.owner_;
        key_ = std::move(other.key_);
        other.owner_ = nullptr;
    }
    return *this;
}

void ConnectionSlot::release() {
    if (owner_ != nullptr) owner_->release(key_);
    owner_ = nullptr;
}

std::optional<ConnectionSlot> ConnectionCounter::acquire(const std::string& key, bool capPerKey) {
    std::lock_guard lock(mu_);
    if (total_ >= maxTotal_) return std::nullopt;
    auto& count = perKey_[key];
    if (capPerKey && count >= maxPerKey_) {
        // The zero entry made above is dropped on refusal, so refused keys leave no entry behind.
        if (count == 0) perKey_.erase(key);
        return std::nullopt;
    }
    ++count;
    ++total_;
    return ConnectionSlot(this, key);
}

std::size_t ConnectionCounter::total() const {
    std::lock_guard lock(mu_);
    return total_;
}

void ConnectionCounter::release(const std::string& key) {
    std::lock_guard lock(mu_);
    --total_;
    auto it = perKey_.find(key);
    // A key leaves the map when its count reaches zero.
    if (it != perKey_.end() && --it->second == 0) perKey_.erase(it);
}

}  // namespace zintra::relay
