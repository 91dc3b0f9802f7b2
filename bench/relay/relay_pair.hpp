#pragma once
// One room as its clients see it: a host and a viewer WebSocket on the
// bench's io_context, each on the relay instance it is given (one instance,
// or two sharing a Redis). Once open, the host streams one payload to the
// viewer, as many times as asked, with at most `window` messages sent and
// not yet delivered; the viewer counts what arrives. Both keep a read
// pending, so the relay's keep-alive pings are answered between runs.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

namespace zintra::bench {

// A room id: prefix (five characters) and seven URL-safe characters from n.
inline std::string roomId(std::string_view prefix, int n) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string id(prefix);
    for (int i = 0; i < 7; ++i) {
        id.push_back(kAlphabet[n % 64]);
        n /= 64;
    }
    return id;
}

class RelayPair : public std::enable_shared_from_this<RelayPair> {
public:
    using tcp = boost::asio::ip::tcp;

    struct Totals {
        long long messages = 0;  // delivered to viewers
        long long bytes = 0;
        int ready = 0;
        int failed = 0;
    };

    RelayPair(boost::asio::io_context& io, tcp::endpoint hostRelay, tcp::endpoint viewerRelay, std::string room,
              const std::string& payload, Totals& totals, long long window = 1)
        : host_(io),
          viewer_(io),
          hostRelay_(hostRelay),
          viewerRelay_(viewerRelay),
          room_(std::move(room)),
          payload_(payload),
          totals_(totals),
          window_(window) {}

    // The host binds, then the viewer joins by link; done once the viewer
    // was told it joined and the host that it has a peer (or on a failure,
    // counted in totals).
    void open(std::function<void()> done) {
        done_ = std::move(done);
        connect(host_, hostRelay_, "role=host&room=" + room_, [self = shared_from_this()] {
            self->readOne(self->host_, [self] {  // code
                self->connect(self->viewer_, self->viewerRelay_, "role=viewer&room=" + self->room_, [self] {
                    self->readOne(self->viewer_, [self] {  // joined
                        self->readOne(self->host_, [self] {  // peer
                            ++self->totals_.ready;
                            self->hostDrain();
                            self->viewerRead();
                            self->finish();
                        });
                    });
                });
            });
        });
    }

    // count more messages from host to viewer.
    void send(long long count) {
        quota_ = count > std::numeric_limits<long long>::max() - quota_ ? std::numeric_limits<long long>::max()
                                                                         : quota_ + count;
        pump();
    }

    // Nothing leaves after the message being written.
    void stop() { quota_ = 0; }

private:
    using Stream = boost::beast::websocket::stream<boost::beast::tcp_stream>;

    template <typename Next>
    void connect(Stream& ws, tcp::endpoint relay, const std::string& query, Next next) {
        boost::beast::get_lowest_layer(ws).async_connect(
            relay, [this, &ws, query, next, self = shared_from_this()](boost::beast::error_code ec) {
                if (ec) return fail();
                boost::beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true));
                ws.auto_fragment(false);
                ws.write_buffer_bytes(64 * 1024);
                ws.binary(true);
                ws.async_handshake("127.0.0.1", "/zintra/ws?" + query, [this, next, self](boost::beast::error_code hec) {
                    if (hec) return fail();
                    next();
                });
            });
    }

    template <typename Next>
    void readOne(Stream& ws, Next next) {
        ws.async_read(buffer_, [this, next, self = shared_from_this()](boost::beast::error_code ec, std::size_t) {
            if (ec) return fail();
            buffer_.consume(buffer_.size());
            next();
        });
    }

    void fail() {
        ++totals_.failed;
        finish();
    }

    void finish() {
        if (auto done = std::move(done_)) {
            done_ = nullptr;
            done();
        }
    }

    // The host only streams; whatever the relay tells it is dropped.
    void hostDrain() {
        host_.async_read(buffer_, [self = shared_from_this()](boost::beast::error_code ec, std::size_t n) {
            if (ec) return;
            self->buffer_.consume(n);
            self->hostDrain();
        });
    }

    void viewerRead() {
        viewer_.async_read(inbound_, [self = shared_from_this()](boost::beast::error_code ec, std::size_t n) {
            if (ec) return;
            if (!self->viewer_.got_text()) {
                ++self->totals_.messages;
                self->totals_.bytes += static_cast<long long>(n);
                ++self->delivered_;
            }
            self->inbound_.consume(n);
            self->pump();
            self->viewerRead();
        });
    }

    void pump() {
        if (writing_ || quota_ <= 0 || sent_ - delivered_ >= window_) return;
        writing_ = true;
        --quota_;
        ++sent_;
        host_.async_write(boost::asio::buffer(payload_),
                          [self = shared_from_this()](boost::beast::error_code ec, std::size_t) {
                              self->writing_ = false;
                              if (!ec) self->pump();
                          });
    }

    Stream host_;
    Stream viewer_;
    tcp::endpoint hostRelay_;
    tcp::endpoint viewerRelay_;
    std::string room_;
    const std::string& payload_;
    Totals& totals_;
    const long long window_;
    boost::beast::flat_buffer buffer_;
    boost::beast::flat_buffer inbound_;
    std::function<void()> done_;
    long long quota_ = 0;
    long long sent_ = 0;
    long long delivered_ = 0;
    bool writing_ = false;
};

}  // namespace zintra::bench
