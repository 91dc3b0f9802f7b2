#include "xvfb.hpp"

#include <signal.h>

#include <cstdio>

namespace zintra::x11test {

Xvfb::Xvfb(const std::string& size, const std::vector<std::string>& extra) {
    std::vector<std::string> argv{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", size, "-nolisten", "tcp",
                                  "-noreset"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    server_ = std::make_unique<platform::testing::ChildProcess>(argv);
    if (!server_->started()) return;
    if (auto line = server_->readLine(std::chrono::seconds(20)); line && !line->empty()) display_ = ":" + *line;
}

void Xvfb::stop() {
    if (!server_) return;
    server_->signal(SIGTERM);
    server_->wait();
    server_.reset();
}

std::string run(const std::string& display, const std::string& command, int* status) {
    std::string out;
    FILE* p = popen(("DISPLAY=" + display + " " + command).c_str(), "r");
    if (!p) {
        if (status) *status = -1;
        return out;
    }
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int st = pclose(p);
    if (status) *status = st;
    return out;
}

}  // namespace zintra::x11test
