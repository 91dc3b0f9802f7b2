#pragma once
// NetRelayDialer: host::RelayDialer over net::Connection. The dialer owns the
// Asio threads; every link it hands out shares them, so the threads live
// until the dialer and the last link are gone.

#include <chrono>
#include <memory>
#include <string>

#include "host/platform.hpp"

namespace zintra::net {
class IoThreads;
}

namespace zintra::platform {

class NetRelayDialer : public host::RelayDialer {
public:
    // extraRootsPem: certificates trusted for wss next to the system's roots.
    explicit NetRelayDialer(std::string extraRootsPem = {});
    ~NetRelayDialer() override;
    NetRelayDialer(const NetRelayDialer&) = delete;
    NetRelayDialer& operator=(const NetRelayDialer&) = delete;

    Result<std::unique_ptr<host::RelayLink>> dial(const std::string& url,
                                                  std::chrono::milliseconds timeout) override;

private:
    std::shared_ptr<net::IoThreads> io_;
    std::string extraRootsPem_;
};

}  // namespace zintra::platform
