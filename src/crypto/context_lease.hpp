#pragma once
// The OpenSSL context of one operation: the calling thread's own, reused
// across operations. MinGW frees a thread's thread_local storage before it
// runs the destructors of the objects in it, so on Windows each lease makes
// (and frees) a context of its own.

#include <memory>

#include "crypto/fatal.hpp"

namespace zintra::crypto {

template <typename T, T* (*Make)(), void (*Free)(T*)>
class ContextLease {
public:
    // `what` names the context in the fatal message when none can be made.
    explicit ContextLease(const char* what) {
#ifdef _WIN32
        own_.reset(Make());
        ctx_ = own_.get();
#else
        thread_local const Owned ctx(Make());
        ctx_ = ctx.get();
#endif
        if (!ctx_) fatal(what);
    }
    T* get() const { return ctx_; }
    operator T*() const { return ctx_; }  // NOLINT: passed straight to OpenSSL

private:
    struct Release {
        void operator()(T* c) const { Free(c); }
    };
    using Owned = std::unique_ptr<T, Release>;
    Owned own_;
    T* ctx_ = nullptr;
};

}  // namespace zintra::crypto
