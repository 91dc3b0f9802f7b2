// The WebSocket client (net::Connection) against a fake server on loopback
// that answers with the input's bytes: either the whole handshake response
// (first byte even), or a proper 101 response followed by the input as
// frames (first byte odd). The client dials, reads until the connection
// fails (writing once after the first message when the second byte says
// so) and closes. A successful read is never over the read limit; once a
// read has failed, the next fails too. The server thread is joined before
// the next input.
#include "fuzz_input.hpp"
#include "net/connection.hpp"
#include "net/io_threads.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include <strings.h>

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr std::size_t kReadLimit = 4096;
constexpr int kMaxReads = 64;

void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "ws_client: %s\n", what);
    std::abort();
}

// Sec-WebSocket-Accept for the client's key: base64 of SHA-1 over key and the fixed GUID.
std::string acceptFor(const std::string& key) {
    const std::string joined = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
    SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest.data());
    std::array<unsigned char, 4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1> out{};
    const int n = EVP_EncodeBlock(out.data(), digest.data(), SHA_DIGEST_LENGTH);
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n));
}

std::string headerValue(const std::string& request, const std::string& name) {
    std::istringstream lines(request);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() > name.size() + 1 && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0 &&
            line[name.size()] == ':') {
            std::string value = line.substr(name.size() + 1);
            while (!value.empty() && (value.front() == ' ')) value.erase(value.begin());
            while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
            return value;
        }
    }
    return "";
}

// One loopback listener for the whole run; each input is served on a thread of its own.
struct FakeServer {
    asio::io_context io;
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};

    void serveOnce(bool framesOnly, std::string_view payload) {
        tcp::socket socket(io);
        acceptor.accept(socket);
        boost::system::error_code ec;
        asio::streambuf request(16 * 1024);
        const std::size_t headerEnd = asio::read_until(socket, request, "\r\n\r\n", ec);
        std::string head(asio::buffers_begin(request.data()), asio::buffers_begin(request.data()) + headerEnd);
        std::string response;
        if (framesOnly) {
            response = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Accept: " +
                       acceptFor(headerValue(head, "Sec-WebSocket-Key")) + "\r\n\r\n";
        }
        response.append(payload);
        asio::write(socket, asio::buffer(response), ec);
        socket.shutdown(tcp::socket::shutdown_send, ec);
        // Takes whatever the client sends (pongs, a close frame) until it closes.
        std::array<char, 4096> sink{};
        while (!ec) socket.read_some(asio::buffer(sink), ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FakeServer server;
    static zintra::net::IoThreads io(1);
    if (size < 2) return 0;
    const bool framesOnly = (data[0] & 1) != 0;
    const bool writeAfterFirst = (data[1] & 1) != 0;
    const auto payload = zintra::fuzz::text(data + 2, size - 2);

    std::jthread serving([&] { server.serveOnce(framesOnly, payload); });
    const std::string url = "ws://127.0.0.1:" + std::to_string(server.acceptor.local_endpoint().port()) + "/zintra/ws";
    auto dialed = zintra::net::Connection::dial(io, url, {.timeout = 5s});
    if (dialed) {
        auto& connection = **dialed;
        connection.setReadLimit(kReadLimit);
        bool failed = false;
        for (int i = 0; i < kMaxReads && !failed; ++i) {
            auto message = connection.read();
            if (!message) {
                failed = true;
                require(!connection.read(), "a read succeeded after one failed");
                break;
            }
            require(message->data.size() <= kReadLimit, "message over the read limit");
            if (i == 0 && writeAfterFirst) (void)connection.writeBinary("answer", 1s);
        }
        connection.closeNow();
    }
    // Also when the dial failed early: the server still ends once the socket closes.
    return 0;
}
