#pragma once
// Connection: one WebSocket client connection (ws or wss) with blocking calls.
//
// One Asio strand owns the socket, the TLS object and the WebSocket state;
// every call below posts its work to that strand and waits for the outcome,
// so any thread may call them. One thread may block in read() while others
// write or close: read and write each admit one caller at a time, and
// closeNow() unblocks both. Do not call the blocking methods from the
// IoThreads' own threads.

#include "net/io_threads.hpp"
#include "util/result.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace zintra::net {

enum class MessageKind { text, binary };

struct Message {
    MessageKind kind = MessageKind::binary;
    std::string data;
};

struct DialOptions {
    // Covers resolving, TCP, TLS and the WebSocket opening handshake.
    std::chrono::milliseconds timeout{std::chrono::seconds(20)};
    // Certificates (PEM) trusted in addition to the system's roots.
    std::string extraRootsPem;
};

inline constexpr std::chrono::milliseconds kDefaultWriteTimeout{std::chrono::seconds(30)};

class Connection {
public:
    class Impl;

    // Opens the connection: no subprotocol, no compression, no headers beyond
    // the handshake's own. wss verifies the certificate chain and the host name.
    static Result<std::unique_ptr<Connection>> dial(IoThreads& io, std::string_view url,
                                                    const DialOptions& options = {});

    explicit Connection(std::shared_ptr<Impl> impl);
    ~Connection();  // closes now
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Largest incoming message; a bigger one fails the read and closes the
    // connection with status 1009.
    void setReadLimit(std::size_t bytes);

    // One whole message. When the peer closed the connection the error text
    // is "closed <status>" followed by the peer's reason, if any.
    Result<Message> read();

    // One binary message, whole; fails (and closes the connection) when it
    // cannot be written within the timeout.
    Result<void> writeBinary(std::string_view data, std::chrono::milliseconds timeout = kDefaultWriteTimeout);

    // Closes the socket at once, without the closing handshake; pending and
    // later reads and writes fail. Idempotent.
    void closeNow();

private:
    std::shared_ptr<Impl> impl_;
    std::mutex readMu_;
    std::mutex writeMu_;
};

}  // namespace zintra::net
