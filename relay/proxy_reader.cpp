#include "relay/proxy_reader.hpp"

#include "relay/shielded.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <memory>

namespace zintra::relay {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// While the bytes so far may still start a header, they are looked at again
// this often (the socket stays readable while they wait, so waiting for
// readability alone would spin).
constexpr std::chrono::milliseconds kRepeek{5};

class ProxyReader : public std::enable_shared_from_this<ProxyReader> {
public:
    ProxyReader(tcp::socket socket, std::chrono::milliseconds deadline, ProxyHeaderDone done)
        : socket_(std::move(socket)),
          timer_(socket_.get_executor()),
          deadline_(socket_.get_executor()),
          latest_(std::chrono::steady_clock::now() + deadline),
          done_(std::move(done)) {}

    void start() {
        // A peer that sends nothing at all is cut off here.
        deadline_.expires_at(latest_);
        deadline_.async_wait([self = shared_from_this()](error_code ec) {
            if (ec || !self->done_) return;
            shielded(
                [&] {
                    error_code ignored;
                    self->socket_.cancel(ignored);
                    self->finish(failed("no header in time"));
                },
                [] {});
        });
        waitReadable();
    }

private:
    void waitReadable() {
        socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
            shielded([&] { self->peek(ec); }, [] {});
        });
    }

    static ProxyHeader failed(std::string why) {
        return {ProxyHeaderStatus::invalid, 0, std::nullopt, std::move(why)};
    }

    void peek(error_code ec) {
        if (ec || !done_) return finish(failed("connection failed"));
        const std::size_t got = socket_.receive(asio::buffer(buffer_), tcp::socket::message_peek, ec);
        if (ec || got == 0) return finish(failed("connection closed"));
        auto header = parseProxyHeader(std::span<const std::uint8_t>(buffer_.data(), got));
        if (header.status == ProxyHeaderStatus::incomplete) {
            if (std::chrono::steady_clock::now() >= latest_) return finish(failed("header unfinished"));
            timer_.expires_after(kRepeek);
            timer_.async_wait([self = shared_from_this()](error_code waitEc) {
                if (!waitEc && self->done_) self->waitReadable();
            });
            return;
        }
        if (header.status == ProxyHeaderStatus::parsed) {
            // Peeked already, so all of it is there to be taken.
            asio::read(socket_, asio::buffer(buffer_.data(), header.length), ec);
            if (ec) return finish(failed("connection failed"));
        }
        finish(std::move(header));
    }

    void finish(ProxyHeader header) {
        if (!done_) return;
        auto done = std::move(done_);
        done_ = nullptr;
        deadline_.cancel();
        timer_.cancel();
        done(std::move(socket_), std::move(header));
    }

    tcp::socket socket_;
    asio::steady_timer timer_;     // the next look at bytes that may start a header
    asio::steady_timer deadline_;  // the end of the wait for the header
    const std::chrono::steady_clock::time_point latest_;
    ProxyHeaderDone done_;
    std::array<std::uint8_t, kMaxProxyHeader> buffer_{};
};

}  // namespace

void readProxyHeader(tcp::socket socket, std::chrono::milliseconds deadline, ProxyHeaderDone done) {
    std::make_shared<ProxyReader>(std::move(socket), deadline, std::move(done))->start();
}

}  // namespace zintra::relay
