/*
 * Serves the metrics text over plain HTTP. The endpoint owns a listening acceptor on a strand,
 * accepts connections one after another and hands each to a Scrape, which reads requests and
 * writes answers until the peer stops keeping the connection alive or an I/O error or timeout ends
 * it. Both classes stay alive through shared_from_this captures in their pending handlers, so the
 * endpoint must be owned by a shared_ptr and opened before run(). stop() closes the acceptor,
 * which ends the accept loop.
 */
#include "relay/metrics_endpoint.hpp"

#include "relay/shielded.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <charconv>

namespace zintra::relay {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// One scrape connection: requests answered in turn until it closes.
class Scrape : public std::enable_shared_from_this<Scrape> {
public:
    // Holds its own copy of the gauges callback, called each time a /metrics request is answered.
    Scrape(tcp::socket socket, MetricsEndpoint::Gauges gauges) : stream_(std::move(socket)), gauges_(std::move(gauges)) {}

    void read() {
        // Reset so each request on a keep-alive connection starts from an empty message; buffer_
        // keeps any bytes already read past the previous request.
        request_ = {};
        // Each read gets a fresh 30 second deadline, so an idle or slow client is dropped and the
        // Scrape ends.
        stream_.expires_after(std::chrono::seconds(30));
        http::async_read(stream_, buffer_, request_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            // On a read error or timeout nothing more is queued, so the last shared pointer goes
            // and the socket closes with it.
            if (!ec) shielded([&] { self->answer(); }, [] {});
        });
    }

private:
    void answer() {
        auto response = std::make_shared<http::response<http::string_body>>();
        response->version(request_.version());
        response->keep_alive(request_.keep_alive());
        response->set(http::field::server, "zintra-relay");
        const std::string_view target(request_.target().data(), request_.target().size());
        // Only the path is compared, so "/metrics?x=1" is served; every other method, HEAD
        // included, gets 404.
        if (request_.method() != http::verb::get || target.substr(0, target.find('?')) != "/metrics") {
            response->result(http::status::not_found);
            response->set(http::field::content_type, "text/plain; charset=utf-8");
            response->body() = "not found\n";
        } else {
            response->set(http::field::content_type, "text/plain; version=0.0.4; charset=utf-8");
            response->body() = renderMetrics(metrics(), gauges_());
        }
        response->prepare_payload();
        // The response is captured in the handler so it lives until the write finishes; the next
        // read starts only after it.
        http::async_write(stream_, *response, [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
            if (!ec && response->keep_alive()) self->read();
        });
    }

    beast::tcp_stream stream_;
    MetricsEndpoint::Gauges gauges_;
    beast::flat_buffer buffer_;
    http::request<http::empty_body> request_;
};

}  // namespace

MetricsEndpoint::MetricsEndpoint(asio::io_context& io, Gauges gauges)
    : io_(io), gauges_(std::move(gauges)), acceptor_(asio::make_strand(io)) {}

Result<void> MetricsEndpoint::open(const std::string& hostPort) {
    // Splits at the last colon so "[::1]:9100" keeps its colons in the host, whose brackets are
    // stripped on the next line.
    const auto colon = hostPort.rfind(':');
    std::string host = hostPort.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    unsigned port = 0;
    std::from_chars(hostPort.data() + colon + 1, hostPort.data() + hostPort.size(), port);
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(host, ec);
    if (ec) return Error{"bad metrics address: " + hostPort};
    const tcp::endpoint endpoint(address, static_cast<std::uint16_t>(port));
    acceptor_.open(endpoint.protocol(), ec);
    // Each step runs only if the one before succeeded, and the first error is reported together
    // with the address.
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Error{"metrics listen on " + hostPort + ": " + ec.message()};
    return {};
}

std::uint16_t MetricsEndpoint::port() const {
    boost::system::error_code ec;
    // With an error, as before open(), a default endpoint's port of 0 comes back.
    return acceptor_.local_endpoint(ec).port();
}

void MetricsEndpoint::run() {
    // Posted so the first async_accept starts on the acceptor's strand, the same strand on which
    // stop() closes it.
    asio::post(acceptor_.get_executor(), [self = shared_from_this()] { self->accept(); });
}

void MetricsEndpoint::stop() {
    asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
        boost::system::error_code ignored;
        self->acceptor_.close(ignored);
    });
}

void MetricsEndpoint::accept() {
    // Each accepted socket gets a strand of its own, so handlers of one Scrape never run at the
    // same time.
    acceptor_.async_accept(asio::make_strand(io_), [self = shared_from_this()](boost::system::error_code ec, tcp::socket socket) {
        // After stop() closes the acceptor the loop ends here; other accept errors are skipped and
        // accepting goes on.
        if (ec == asio::error::operation_aborted || !self->acceptor_.is_open()) return;
        if (!ec) shielded([&] { std::make_shared<Scrape>(std::move(socket), self->gauges_)->read(); }, [] {});
        self->accept();
    });
}

}  // namespace zintra::relay
