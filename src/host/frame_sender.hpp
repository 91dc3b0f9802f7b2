#pragma once
// The second stream's way out: the loop posts whole messages and goes on
// capturing while a writer task of its own seals and writes them in order
// through Host::send (which drops them once the session is over). The queue
// is bounded: a post waits while it is full, so a stalled connection holds
// the loop back rather than growing memory; the ack window keeps it short.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "host/session_gate.hpp"

namespace zintra::host {

class Host;

class FrameSender {
public:
    static constexpr std::size_t kCapacity = 64;

    FrameSender(Host& host, Ticket session);
    // Writes nothing more: what is queued is dropped.
    ~FrameSender();

    // False once a write failed (the session is over or the link broken) or on stop.
    bool post(std::vector<std::uint8_t> message, std::stop_token stop);
    bool failed() const;

private:
    void write(std::stop_token stop);

    Host& host_;
    const Ticket session_;
    mutable std::mutex mu_;
    std::condition_variable_any cv_;
    std::deque<std::vector<std::uint8_t>> queue_;
    bool failed_ = false;
    std::jthread writer_;  // last: stopped and joined first
};

}  // namespace zintra::host
