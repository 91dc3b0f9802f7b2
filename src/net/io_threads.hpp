#pragma once
// IoThreads: an Asio io_context and the threads that run it. Connections are
// created on it and run their handlers on its threads; it must outlive them.
// Blocking calls of a connection must not be made from these threads.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <thread>
#include <vector>

namespace zintra::net {

class IoThreads {
public:
    explicit IoThreads(unsigned threads = 1);
    ~IoThreads();
    IoThreads(const IoThreads&) = delete;
    IoThreads& operator=(const IoThreads&) = delete;

    boost::asio::io_context& context() { return io_; }

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

}  // namespace zintra::net
