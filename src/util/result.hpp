#pragma once
// Result<T>: a value or an error text, the expected-style return of every
// operation that can fail. Error texts are fixed lower-case English phrases
// that callers may compare ("invalid link", "message too short").

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace zintra {

struct Error {
    std::string message;
    bool operator==(const Error&) const = default;
};

inline Error makeError(std::string message) { return Error{std::move(message)}; }

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(v_); }
    const T& value() const& { assert(ok()); return std::get<0>(v_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Error& error() const { assert(!ok()); return std::get<1>(v_); }
    // The error text, or "" on success.
    std::string message() const { return ok() ? std::string() : error().message; }

private:
    std::variant<T, Error> v_;
};

// Result of an operation that yields nothing but may fail.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT
    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { assert(failed_); return error_; }
    std::string message() const { return failed_ ? error_.message : std::string(); }

private:
    Error error_;
    bool failed_ = false;
};

}  // namespace zintra
