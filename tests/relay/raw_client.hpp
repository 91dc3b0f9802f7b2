#pragma once
// Clients for the relay's address rules: a TCP connection from a chosen
// loopback address (127.0.0.2, ...: Linux routes all of 127/8 to lo), with
// any bytes first (a PROXY header, forged or not), then plain HTTP or a
// WebSocket with extra request headers.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zintra::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

class RawClient {
public:
    // Connects from source to 127.0.0.1:port and writes prefix; check ok().
    RawClient(const std::string& source, std::uint16_t port, const std::string& prefix = {})
        : stream_(io_) {
        namespace ip = boost::asio::ip;
        boost::system::error_code ec;
        auto& socket = stream_.socket();
        socket.open(ip::tcp::v4(), ec);
        if (!ec) socket.bind({ip::make_address(source), 0}, ec);
        if (!ec) socket.connect({ip::make_address("127.0.0.1"), port}, ec);
        if (!ec && !prefix.empty()) boost::asio::write(socket, boost::asio::buffer(prefix), ec);
        ok_ = !ec;
        stream_.expires_after(std::chrono::seconds(10));
    }
    bool ok() const { return ok_; }

    // "<status> <body>" of a GET, or "closed" when the connection ended unanswered.
    std::string get(const std::string& target, const Headers& headers = {}) {
        namespace http = boost::beast::http;
        http::request<http::empty_body> request(http::verb::get, target, 11);
        request.set(http::field::host, "relay.test");
        for (const auto& [name, value] : headers) request.insert(name, value);
        boost::beast::error_code ec;
        stream_.expires_after(std::chrono::seconds(10));
        http::write(stream_, request, ec);
        if (ec) return "closed";
        http::response<http::string_body> response;
        http::read(stream_, buffer_, response, ec);
        if (ec) return "closed";
        return std::to_string(response.result_int()) + " " + response.body();
    }

    // Upgrades to a WebSocket at target; false when the relay refused or closed.
    bool upgrade(const std::string& target, const Headers& headers = {}) {
        namespace websocket = boost::beast::websocket;
        ws_.emplace(std::move(stream_));
        ws_->set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
            for (const auto& [name, value] : headers) request.insert(name, value);
        }));
        boost::beast::error_code ec;
        ws_->handshake("relay.test", target, ec);
        return !ec;
    }

    // The next text message, or "closed NNNN" once the relay closed the WebSocket.
    std::string read() {
        boost::beast::error_code ec;
        boost::beast::flat_buffer buffer;
        boost::beast::get_lowest_layer(*ws_).expires_after(std::chrono::seconds(10));
        ws_->read(buffer, ec);
        if (ec == boost::beast::websocket::error::closed) return "closed " + std::to_string(ws_->reason().code);
        if (ec) return "error " + ec.message();
        return boost::beast::buffers_to_string(buffer.data());
    }
    // Reads until the close: "closed NNNN".
    std::string closeStatus() {
        for (int i = 0; i < 16; ++i) {
            auto message = read();
            if (message.starts_with("closed") || message.starts_with("error")) return message;
        }
        return "still open";
    }
    bool writeBinary(const std::string& data) {
        boost::beast::error_code ec;
        ws_->binary(true);
        ws_->write(boost::asio::buffer(data), ec);
        return !ec;
    }

private:
    boost::asio::io_context io_;
    boost::beast::tcp_stream stream_;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::websocket::stream<boost::beast::tcp_stream>> ws_;
    bool ok_ = false;
};

// PROXY headers as a balancer writes them.
inline std::string proxyV1(const std::string& client) {
    return "PROXY TCP4 " + client + " 127.0.0.1 40000 443\r\n";
}
inline std::string proxyV2(const std::string& client) {
    std::string out("\r\n\r\n\0\r\nQUIT\n", 12);
    out += '\x21';
    out += '\x11';
    out += std::string("\0\x0c", 2);
    const auto bytes = boost::asio::ip::make_address_v4(client).to_bytes();
    out.append(reinterpret_cast<const char*>(bytes.data()), 4);
    out += std::string("\x7f\0\0\x01\x9c\x40\x01\xbb", 8);
    return out;
}
inline std::string proxyV2Local() { return std::string("\r\n\r\n\0\r\nQUIT\n\x20\0\0\0", 16); }

}  // namespace zintra::testing
