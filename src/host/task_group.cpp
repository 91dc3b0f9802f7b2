/*
 * Runs each spawned function on its own thread, which marks its list entry done when it returns;
 * spawn first joins and erases finished entries, and stopAndJoin requests stop and then joins
 * every thread.
 */
#include "host/task_group.hpp"

#include <algorithm>

namespace zintra::host {

TaskGroup::~TaskGroup() { stopAndJoin(); }

void TaskGroup::spawn(std::function<void(std::stop_token)> fn) {
    std::lock_guard lock(mu_);
    reapFinished();
    tasks_.emplace_back();
    auto it = std::prev(tasks_.end());
    // A std::list iterator stays valid while other entries are added or erased, so the thread can
    // keep `it`; its entry is erased only after done is set and the thread joined.
    it->thread = std::thread([this, it, fn = std::move(fn), token = stop_.get_token()] {
        fn(token);
        std::lock_guard done(mu_);
        it->done = true;
    });
}

std::size_t TaskGroup::running() {
    std::lock_guard lock(mu_);
    return static_cast<std::size_t>(std::count_if(tasks_.begin(), tasks_.end(), [](const Task& t) { return !t.done; }));
}

void TaskGroup::reapFinished() {
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        if (it->done) {
            it->thread.join();
            it = tasks_.erase(it);
        } else {
            ++it;
        }
    }
}

void TaskGroup::stopAndJoin() {
    stop_.request_stop();
    for (;;) {
        std::list<Task> running;
        {
            std::lock_guard lock(mu_);
            if (tasks_.empty()) return;
            // Joining outside the lock lets finishing tasks take mu_ to set done; the loop repeats
            // because tasks may spawn more while being joined.
            running.splice(running.begin(), tasks_);
        }
        // A task may still touch its list entry when it finishes: keep the
        // entries alive until joined.
        for (auto& t : running) t.thread.join();
    }
}

}  // namespace zintra::host
