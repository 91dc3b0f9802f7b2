/*
 * Runs one io_context on the requested number of threads, at least one; a work guard keeps run
 * from returning until destruction stops the context and joins them.
 */
#include "net/io_threads.hpp"

namespace zintra::net {

IoThreads::IoThreads(unsigned threads) : io_(static_cast<int>(threads == 0 ? 1 : threads)), work_(io_.get_executor()) {
    if (threads == 0) threads = 1;
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

IoThreads::~IoThreads() {
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
}

}  // namespace zintra::net
