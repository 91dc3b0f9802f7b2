/*
 * A bounded queue between the capture loop and one writer thread: post blocks while 64 messages
 * wait, the writer sends them in order through Host::send, and the first failed send fails every
 * current and later post.
 */
#include "host/frame_sender.hpp"

#include "host/host.hpp"

namespace zintra::host {

FrameSender::FrameSender(Host& host, Ticket session)
    : host_(host), session_(session), writer_([this](std::stop_token stop) { write(stop); }) {}

FrameSender::~FrameSender() {
    writer_.request_stop();
    cv_.notify_all();
}

bool FrameSender::post(std::vector<std::uint8_t> message, std::stop_token stop) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, stop, [&] { return failed_ || queue_.size() < kCapacity; });
    if (failed_ || stop.stop_requested()) return false;
    queue_.push_back(std::move(message));
    cv_.notify_all();
    return true;
}

bool FrameSender::failed() const {
    std::lock_guard lock(mu_);
    return failed_;
}

void FrameSender::write(std::stop_token stop) {
    for (;;) {
        std::vector<std::uint8_t> message;
        {
            std::unique_lock lock(mu_);
            if (!cv_.wait(lock, stop, [&] { return !queue_.empty(); })) return;
            message = std::move(queue_.front());
            queue_.pop_front();
        }
        // Wakes a post waiting for the slot just freed.
        cv_.notify_all();
        if (!host_.send(message, session_)) {
            std::lock_guard lock(mu_);
            failed_ = true;
            // Queued messages are discarded, and waiting posts wake to see failed_.
            queue_.clear();
            cv_.notify_all();
            return;
        }
    }
}

}  // namespace zintra::host
