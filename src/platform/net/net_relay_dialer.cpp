/*
 * Adapts net::Connection to host::RelayLink. The dialer owns one IoThreads with a single thread.
 * Each dial passes the timeout and the extra PEM roots to Connection::dial, then wraps the
 * connection in a link that holds a shared pointer to those threads. Reads report whether a
 * message was text, together with its data; writes and closing are passed straight through.
 */
#include "platform/net/net_relay_dialer.hpp"

#include "net/connection.hpp"
#include "net/io_threads.hpp"

namespace zintra::platform {
namespace {

// Each link keeps the IoThreads alive through its shared_ptr, so a link may outlive the dialer
// that made it.
class NetRelayLink final : public host::RelayLink {
public:
    NetRelayLink(std::shared_ptr<net::IoThreads> io, std::unique_ptr<net::Connection> conn)
        : io_(std::move(io)), conn_(std::move(conn)) {}

    void setReadLimit(std::size_t bytes) override { conn_->setReadLimit(bytes); }

    Result<host::RelayMessage> read() override {
        auto m = conn_->read();
        if (!m) return m.error();
        // Any message kind other than text is reported as not text.
        return host::RelayMessage{m->kind == net::MessageKind::text, std::move(m->data)};
    }

    Result<void> writeBinary(std::string_view data, std::chrono::milliseconds timeout) override {
        return conn_->writeBinary(data, timeout);
    }

    void closeNow() override { conn_->closeNow(); }

private:
    // Declared first, so destroyed last: the connection goes before the threads it runs on.
    std::shared_ptr<net::IoThreads> io_;
    std::unique_ptr<net::Connection> conn_;
};

}  // namespace

NetRelayDialer::NetRelayDialer(std::string extraRootsPem)
    : io_(std::make_shared<net::IoThreads>(1)), extraRootsPem_(std::move(extraRootsPem)) {}

NetRelayDialer::~NetRelayDialer() = default;

Result<std::unique_ptr<host::RelayLink>> NetRelayDialer::dial(const std::string& url,
                                                               std::chrono::milliseconds timeout) {
    net::DialOptions options;
    options.timeout = timeout;
    options.extraRootsPem = extraRootsPem_;
    auto conn = net::Connection::dial(*io_, url, options);
    if (!conn) return conn.error();
    return std::unique_ptr<host::RelayLink>(std::make_unique<NetRelayLink>(io_, std::move(*conn)));
}

}  // namespace zintra::platform
