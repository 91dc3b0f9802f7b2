#pragma once
// The threads the host starts (consent questions, senders, session tasks,
// button actions). Each gets the group's stop token next to any of its own;
// the destructor requests stop and joins them all.

#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <thread>

namespace zintra::host {

class TaskGroup {
public:
    TaskGroup() = default;
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Starts fn on a new thread with the group's stop token.
    void spawn(std::function<void(std::stop_token)> fn);
    // Requests stop of every task and waits for all of them. Not to be
    // called from one of the group's own tasks.
    void stopAndJoin();
    std::stop_token token() const { return stop_.get_token(); }
    // Tasks started and not yet finished.
    std::size_t running();

private:
    void reapFinished();  // joins threads that have finished; mu_ held

    struct Task {
        std::thread thread;
        bool done = false;
    };
    std::mutex mu_;
    std::list<Task> tasks_;
    std::stop_source stop_;
};

}  // namespace zintra::host
