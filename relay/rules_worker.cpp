/*
 * Runs posted operations one by one on a thread of its own, in the order they were posted. post()
 * appends under mu_ and wakes the thread, and run() waits until there is work or stopping_, moves
 * the front out and runs it with the lock released, logging anything thrown. stop() sets
 * stopping_, takes the queue and joins the thread.
 */
#include "relay/rules_worker.hpp"

#include "relay/log.hpp"

#include <exception>
#include <utility>

namespace zintra::relay {

RulesWorker::RulesWorker() : thread_([this] { run(); }) {}

RulesWorker::~RulesWorker() { stop(); }

void RulesWorker::post(Operation operation) {
    {
        std::lock_guard lock(mu_);
        if (stopping_) return;
        queue_.push_back(std::move(operation));
    }
    wake_.notify_one();
}

void RulesWorker::stop() {
    std::deque<Operation> dropped;
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        // The dropped operations are destroyed with this local when stop() returns, so on the
        // calling thread.
        dropped.swap(queue_);
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void RulesWorker::run() {
    while (true) {
        Operation next;
        {
            std::unique_lock lock(mu_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            next();
        } catch (const std::exception& e) {
            logLine(LogLevel::error, "a hub operation failed: %s", e.what());
        } catch (...) {
            logLine(LogLevel::error, "a hub operation failed with an unknown error");
        }
    }
}

}  // namespace zintra::relay
