#pragma once
// A relay instance in a process of its own, forked from the bench before the
// bench starts any thread: its memory and CPU time can be read on their own,
// and it runs the same Server as zintra-relay. It ends when its ForkedRelay
// goes (or the bench dies): the child waits on a pipe only the parent holds,
// and holds no other descriptor of the bench's.

#include "relay/allocator_tuning.hpp"
#include "relay/config.hpp"
#include "relay/server.hpp"

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace zintra::bench {

class ForkedRelay {
public:
    // Starts a relay on 127.0.0.1 with config (address and port are set
    // here); false when it could not bind.
    bool start(zintra::relay::RelayConfig config) {
        int portPipe[2];
        int lifePipe[2];
        if (pipe(portPipe) != 0) return false;
        if (pipe(lifePipe) != 0) {
            close(portPipe[0]);
            close(portPipe[1]);
            return false;
        }
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            keepOnly(portPipe[1], lifePipe[0]);
            serve(std::move(config), portPipe[1], lifePipe[0]);
        }
        close(portPipe[1]);
        close(lifePipe[0]);
        life_ = lifePipe[1];
        const bool told = read(portPipe[0], &port_, sizeof port_) == sizeof port_;
        close(portPipe[0]);
        return told && port_ != 0;
    }

    ~ForkedRelay() { stop(); }
    ForkedRelay() = default;
    ForkedRelay(const ForkedRelay&) = delete;
    ForkedRelay& operator=(const ForkedRelay&) = delete;

    void stop() {
        if (life_ >= 0) close(life_);
        life_ = -1;
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }

    // Resident memory in kB, or -1.
    long rssKb() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
        }
        return -1;
    }

    // User and system CPU time used so far, in seconds.
    double cpuSeconds() const {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string text;
        std::getline(stat, text);
        // The fields after the command name (which may hold spaces) start at ") ".
        const auto close = text.rfind(") ");
        if (close == std::string::npos) return 0.0;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        double ticks = 0.0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14 || i == 15) ticks += std::atof(field.c_str());  // utime, stime
        }
        return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

private:
    // A child holds only its own pipes: one that kept an earlier relay's
    // pipe open would keep that relay from ever seeing the bench end.
    static void keepOnly(int first, int second) {
        const auto low = static_cast<unsigned>(std::min(first, second));
        const auto high = static_cast<unsigned>(std::max(first, second));
        if (low > 3) close_range(3, low - 1, 0);
        if (high > low + 1) close_range(low + 1, high - 1, 0);
        close_range(high + 1, ~0u, 0);
    }

    [[noreturn]] static void serve(zintra::relay::RelayConfig config, int portOut, int parentGone) {
        zintra::relay::tuneAllocatorForForwarding();  // as zintra-relay's main() does
        config.address = "127.0.0.1";
        config.port = 0;
        zintra::relay::Server server(config);
        std::uint16_t port = 0;
        if (auto started = server.start(); started) {
            port = server.port();
        } else {
            std::fprintf(stderr, "relay: %s\n", started.message().c_str());
        }
        if (write(portOut, &port, sizeof port) != sizeof port) _exit(1);
        char byte;
        while (read(parentGone, &byte, 1) > 0) {
        }
        server.stop();
        _exit(0);
    }

    pid_t pid_ = -1;
    int life_ = -1;
    std::uint16_t port_ = 0;
};

// Every bench client comes from 127.0.0.1: lifts the per-address limits and
// the message rate, so that only forwarding is measured.
inline zintra::relay::RelayConfig unlimitedLoopbackConfig(unsigned threads) {
    zintra::relay::RelayConfig config;
    config.threads = threads;
    config.connectionsPerMinute = 0;
    config.codeLookupsPerMinute = 0;
    config.maxConnectionsPerAddress = 1000000;
    config.maxConnections = 1000000;
    config.messagesPerSecond = 0;
    config.hub.codeJoinsPerRoomPerMinute = 0;
    return config;
}

}  // namespace zintra::bench
