#include "fakes.hpp"

namespace zintra::host::testing {

void Pipe::push(RelayMessage m) {
    {
        std::lock_guard lock(mu_);
        if (closed_) return;
        items_.push_back(std::move(m));
    }
    cv_.notify_all();
}

std::optional<RelayMessage> Pipe::pop(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return !items_.empty() || closed_; });
    if (items_.empty()) return std::nullopt;
    auto m = std::move(items_.front());
    items_.pop_front();
    return m;
}

void Pipe::close(std::string reason) {
    {
        std::lock_guard lock(mu_);
        if (!closed_) closed_ = std::move(reason);
    }
    cv_.notify_all();
}

bool Pipe::closed() const {
    std::lock_guard lock(mu_);
    return closed_.has_value();
}

std::optional<std::vector<std::uint8_t>> RelayEnd::nextBinary(std::chrono::milliseconds timeout) {
    auto m = fromHost->pop(timeout);
    if (!m) return std::nullopt;
    return std::vector<std::uint8_t>(m->data.begin(), m->data.end());
}

Result<RelayMessage> FakeLink::read() {
    Pipe& in = *end_->toHost;
    std::unique_lock lock(in.mu_);
    in.cv_.wait(lock, [&] { return !in.items_.empty() || in.closed_; });
    if (!in.items_.empty()) {
        auto m = std::move(in.items_.front());
        in.items_.pop_front();
        return m;
    }
    return makeError(*in.closed_);
}

Result<void> FakeLink::writeBinary(std::string_view data, std::chrono::milliseconds) {
    if (end_->fromHost->closed()) return makeError("closed");
    end_->fromHost->push({false, std::string(data)});
    return {};
}

void FakeLink::closeNow() {
    end_->toHost->close("use of closed network connection");
    end_->fromHost->close("closed");
}

Result<std::unique_ptr<RelayLink>> FakeDialer::dial(const std::string& url, std::chrono::milliseconds) {
    std::shared_ptr<RelayEnd> end;
    {
        std::lock_guard lock(mu_);
        urls_.push_back(url);
        if (!plan_.empty()) {
            end = plan_.front();
            plan_.pop_front();
        }
        if (end) {
            end->url = url;
            connected_.push_back(end);
        }
    }
    cv_.notify_all();
    if (!end) return makeError("dial failed");
    return std::unique_ptr<RelayLink>(std::make_unique<FakeLink>(end));
}

void FakeDialer::failNext(int count) {
    std::lock_guard lock(mu_);
    for (int i = 0; i < count; ++i) plan_.push_back(nullptr);
}

std::shared_ptr<RelayEnd> FakeDialer::acceptNext() {
    auto end = std::make_shared<RelayEnd>();
    std::lock_guard lock(mu_);
    plan_.push_back(end);
    return end;
}

std::shared_ptr<RelayEnd> FakeDialer::waitConnected(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, timeout, [&] { return connected_.size() > n; })) return nullptr;
    return connected_[n];
}

std::vector<std::string> FakeDialer::urls() const {
    std::lock_guard lock(mu_);
    return urls_;
}

void FakeUi::setStatus(StatusKind kind, const std::string& text) {
    record("status " + std::to_string(static_cast<int>(kind)) + " " + text);
}

bool FakeUi::askConsent(const std::string&, const std::string& question, std::stop_token stop) {
    std::unique_lock lock(mu_);
    lines_.push_back("consent " + question);
    cv_.notify_all();
    cv_.wait(lock, stop, [&] { return !answers_.empty(); });
    if (answers_.empty()) return false;
    bool yes = answers_.front();
    answers_.pop_front();
    return yes;
}

void FakeUi::queueAnswer(bool yes) {
    std::lock_guard lock(mu_);
    answers_.push_back(yes);
    cv_.notify_all();
}

void FakeUi::answer(bool yes) { queueAnswer(yes); }

void FakeUi::record(std::string line) {
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
    cv_.notify_all();
}

bool FakeUi::waitFor(const std::string& line, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
}

bool FakeUi::waitForPrefix(const std::string& prefix, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
        return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.starts_with(prefix); });
    });
}

std::vector<std::string> FakeUi::lines() const {
    std::lock_guard lock(mu_);
    return lines_;
}

int FakeUi::count(const std::string& prefix) const {
    std::lock_guard lock(mu_);
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(),
                                          [&](const std::string& l) { return l.starts_with(prefix); }));
}

std::uint32_t FakeClipboard::sequenceNumber() {
    std::lock_guard lock(mu_);
    return seq_;
}

std::optional<std::string> FakeClipboard::readText() {
    std::lock_guard lock(mu_);
    return text_;
}

bool FakeClipboard::writeText(std::string_view utf8) {
    std::lock_guard lock(mu_);
    text_ = std::string(utf8);
    ++seq_;
    return true;
}

void FakeClipboard::userCopies(std::string text) {
    std::lock_guard lock(mu_);
    text_ = std::move(text);
    ++seq_;
}

}  // namespace zintra::host::testing
