#pragma once
// RulesWorker: one thread of its own for the hub's operations that may wait
// on the shared state (Redis answers within its timeout, or not at all):
// joins, leaves, help requests, probe answers, a bridge's end, the sweep.
// The io threads hand those over and go on reading, writing and forwarding,
// so however long Redis takes, no connection's traffic waits for it.
//
// Operations run one at a time, in the order they were posted: a
// connection that posts its join and then its leave has them run in that
// order, whatever waits in between. Each queued operation owns what it
// needs (the connection's shared pointer), so a connection that has gone by
// the time its leave runs is still there to be cleaned up. The queue holds
// at most a few operations per open connection and one sweep.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace zintra::relay {

class RulesWorker {
public:
    using Operation = std::function<void()>;

    // Starts the thread.
    RulesWorker();
    // stop()
    ~RulesWorker();
    RulesWorker(const RulesWorker&) = delete;
    RulesWorker& operator=(const RulesWorker&) = delete;

    // Queues operation and returns at once; from any thread. Once stopped,
    // the operation is dropped. An operation that throws is reported and the
    // worker goes on.
    void post(Operation operation);
    // Waits for the operation running now (if any) to end and drops the rest
    // unrun, destroying them on the calling thread; later posts are dropped.
    void stop();

private:
    void run();

    std::mutex mu_;
    std::condition_variable wake_;
    std::deque<Operation> queue_;
    bool stopping_ = false;
    std::thread thread_;  // last: started once the rest exists
};

}  // namespace zintra::relay
