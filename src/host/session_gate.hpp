#pragma once
// Binds what a session does to the pairing and the session it was made for.
// A record publishes its current pairing and session whenever either starts
// or ends; from then on nothing made for an older one happens:
//  - an effect on the desktop (a capture, an injected input, a clipboard
//    write) runs only while its ticket is current, and drain() waits for
//    one that had already started, so that once an end has been published
//    and drained no effect of the ended session runs any more. Each is
//    short: long work (typing a text, reading the clipboard from another
//    program) is cut into effects or done outside the gate, stopped with
//    the session and checked against it before anything is sent;
//  - a message is written only while its ticket is current, checked at the
//    moment of writing without a lock (a write can last 30 s: nobody waits
//    for one).
//
// The gate's own lock is held only around one effect and never together with
// the record's locks.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

namespace zintra::host {

// What an effect or a message belongs to: a pairing and, for the work of one
// session, that session (0: the pairing's own messages and the viewer's input,
// which belong to whichever session of the pairing runs).
struct Ticket {
    std::uint64_t pairing = 0;
    std::uint64_t session = 0;
};

class SessionGate {
public:
    // The record's current pairing and running session (0: none). Takes no lock.
    void publish(std::uint64_t pairing, std::uint64_t session) {
        session_.store(0);
        pairing_.store(pairing);
        session_.store(session);
    }
    // Returns once no effect that started before the last publish runs any more.
    void drain() { std::unique_lock lock(mu_); }

    // For the moment of writing.
    bool current(Ticket t) const {
        return pairing_.load() == t.pairing && (t.session == 0 || session_.load() == t.session);
    }
    // Current, with a session running.
    bool live(Ticket t) const { return current(t) && session_.load() != 0; }

    // Runs fn only while `t` is live; false when it did not run.
    template <typename Fn>
    bool run(Ticket t, Fn&& fn) {
        std::shared_lock lock(mu_);
        if (!live(t)) return false;
        fn();
        return true;
    }

private:
    std::shared_mutex mu_;
    std::atomic<std::uint64_t> pairing_{0};
    std::atomic<std::uint64_t> session_{0};
};

}  // namespace zintra::host
