#pragma once
// ByteBudget: a cap on memory that many connections draw from at once (file
// pieces in flight). A Reservation holds its share until destroyed.

#include <atomic>
#include <cstddef>
#include <optional>

namespace zintra::relay {

class ByteBudget {
public:
    class Reservation {
    public:
        Reservation(ByteBudget* owner, std::size_t bytes) : owner_(owner), bytes_(bytes) {}
        Reservation(Reservation&& other) noexcept : owner_(other.owner_), bytes_(other.bytes_) { other.owner_ = nullptr; }
        Reservation& operator=(Reservation&&) = delete;
        ~Reservation() {
            if (owner_ != nullptr) owner_->used_.fetch_sub(bytes_);
        }

    private:
        ByteBudget* owner_;
        std::size_t bytes_;
    };

    explicit ByteBudget(std::size_t cap) : cap_(cap) {}

    // Nothing when taking bytes would go over the cap.
    std::optional<Reservation> reserve(std::size_t bytes) {
        std::size_t used = used_.load();
        do {
            if (bytes > cap_ || used > cap_ - bytes) return std::nullopt;
        } while (!used_.compare_exchange_weak(used, used + bytes));
        return Reservation(this, bytes);
    }

    std::size_t used() const { return used_.load(); }

private:
    const std::size_t cap_;
    std::atomic<std::size_t> used_{0};
};

}  // namespace zintra::relay
