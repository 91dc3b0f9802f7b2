#pragma once
// An ostream whose lines other threads may wait for: the output side of the
// terminal, as a test watches it.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace zintra::platform::testing {

class LineLog : private std::streambuf {
public:
    LineLog() : stream_(this) {}
    std::ostream& stream() { return stream_; }

    std::vector<std::string> lines() const {
        std::lock_guard lock(mu_);
        return split();
    }

    // Waits until the line has been written, at most `limit`.
    bool waitFor(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] {
            for (const auto& l : split()) {
                if (l == line) return true;
            }
            return false;
        });
    }

private:
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) append(std::string(1, traits_type::to_char_type(c)));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        append(std::string(s, static_cast<std::size_t>(n)));
        return n;
    }
    void append(const std::string& s) {
        {
            std::lock_guard lock(mu_);
            text_ += s;
        }
        cv_.notify_all();
    }
    std::vector<std::string> split() const {  // whole lines only
        std::vector<std::string> out;
        std::istringstream in(text_.substr(0, text_.rfind('\n') + 1));
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::string text_;
    std::ostream stream_;
};

}  // namespace zintra::platform::testing
