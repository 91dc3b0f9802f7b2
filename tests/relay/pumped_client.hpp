#pragma once
// A WebSocket client whose I/O runs only when the test pumps it: a client
// that is not pumped reads nothing and so answers no ping, as a stalled
// browser tab or a frozen host would. Every handler runs on the pumping
// thread; there are no threads of its own.
//
// What the client receives goes into a log, one entry per event:
//   a text message as it is, a binary one as "binary:" and its bytes,
//   "close N" when the server closed the connection with status N,
//   "dropped" when the connection ended without a closing handshake.
// Nothing is logged once the test itself has closed or aborted it.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <deque>
#include <string>
#include <vector>

namespace zintra::relay::model {

class PumpedClient {
public:
    // Starts connecting to the relay's /zintra/ws with that query; the
    // handshake completes as the client is pumped.
    PumpedClient(const boost::asio::ip::tcp::endpoint& relay, std::string query);
    ~PumpedClient();
    PumpedClient(const PumpedClient&) = delete;
    PumpedClient& operator=(const PumpedClient&) = delete;

    // Runs the handlers that are ready, without waiting.
    void pump();

    // Queued, written in order as the client is pumped; a binary message is
    // followed by a ping.
    void sendBinary(std::string data);
    void sendText(std::string data);
    // A closing handshake with status 1000 after what is queued.
    void close();
    // Drops the TCP connection at once.
    void abort();

    const std::vector<std::string>& log() const { return log_; }
    // The connection ended, however.
    bool ended() const { return ended_; }
    // The server's handshake answer has come.
    bool opened() const { return opened_; }
    // The server has answered every ping sent so far. One follows the
    // handshake and each binary message: as the server reads a connection's
    // frames in order, its pong shows that it has taken the join and every
    // message before it.
    bool caughtUp() const { return pongs_ >= pings_; }

private:
    struct Outgoing {
        enum class Kind { binary, text, ping, close } kind;
        std::string data;
    };
    void onConnected(const boost::system::error_code& ec);
    void read();
    void writeNext();
    void onWritten(const boost::system::error_code& ec);
    void finish(const boost::system::error_code& ec);

    boost::asio::io_context io_;
    boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
    boost::beast::flat_buffer buffer_;
    std::string query_;
    std::deque<Outgoing> outgoing_;
    std::vector<std::string> log_;
    bool opened_ = false;
    std::size_t pings_ = 0;
    std::size_t pongs_ = 0;
    bool writing_ = false;
    bool leaving_ = false;  // the test closed or aborted it: nothing more is logged
    bool ended_ = false;
};

}  // namespace zintra::relay::model
