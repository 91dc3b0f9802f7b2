#pragma once
// The metrics endpoint (--metrics-listen): plain HTTP on an address of its
// own, answering GET /metrics with the Prometheus text of the counters and
// anything else with 404. Meant for a scraper on a private network: it says
// nothing about rooms beyond counts.

#include "relay/metrics.hpp"
#include "util/result.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <memory>

namespace zintra::relay {

class MetricsEndpoint : public std::enable_shared_from_this<MetricsEndpoint> {
public:
    using Gauges = std::function<MetricsGauges()>;
    MetricsEndpoint(boost::asio::io_context& io, Gauges gauges);

    Result<void> open(const std::string& hostPort);
    std::uint16_t port() const;
    void run();
    void stop();

private:
    void accept();

    boost::asio::io_context& io_;
    Gauges gauges_;
    boost::asio::ip::tcp::acceptor acceptor_;
};

}  // namespace zintra::relay
