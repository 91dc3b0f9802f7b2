/*
 * Implements Connection's blocking calls on top of an asynchronous Boost.Beast WebSocket client.
 * WsImpl, instantiated for plain TCP or for TLS over TCP, owns the socket, resolver, timers and
 * read buffer, all bound to one strand so its handlers never run concurrently. Each public method
 * hands a start function to onStrand, which posts it to the strand and blocks on a promise until
 * the completion callback fires. Dialing runs resolve, connect, the TLS handshake when secure, and
 * the WebSocket upgrade, in that order. shut() sets closed_ and a reason that pending and later
 * operations report as their error.
 */
#include "net/connection.hpp"

#include "net/trust_store.hpp"
#include "net/url.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <functional>
#include <future>
#include <type_traits>

namespace zintra::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;

// Completion callback of a start method; the thread in onStrand stays blocked until it is invoked.
template <typename T>
using Done = std::function<void(Result<T>)>;

// The strand-side half of a connection. Every method except strand() runs on
// the strand.
class Connection::Impl {
public:
    virtual ~Impl() = default;
    virtual Strand& strand() = 0;
    virtual void startDial(WsUrl url, std::chrono::milliseconds timeout, Done<void> done) = 0;
    virtual void startRead(Done<Message> done) = 0;
    virtual void startWrite(std::string_view data, std::chrono::milliseconds timeout, Done<void> done) = 0;
    virtual void setReadLimit(std::size_t bytes) = 0;
    // The reason given here becomes the error text of pending and later reads, writes and dials.
    virtual void shut(const char* reason) = 0;
};

namespace {

// A read buffer that grew past this is released after the message.
constexpr std::size_t kKeptReadBuffer = 256 * 1024;
// Outgoing frames are masked through a buffer of this size.
constexpr std::size_t kWriteBuffer = 64 * 1024;
// Limit for the peer's side of a closing handshake.
constexpr std::chrono::seconds kCloseTimeout{5};

// NextLayer is beast::tcp_stream for ws and an ssl_stream over it for wss. Every async handler
// captures shared_from_this(), so the object outlives the Connection while any operation is still
// pending.
template <class NextLayer>
class WsImpl final : public Connection::Impl, public std::enable_shared_from_this<WsImpl<NextLayer>> {
    static constexpr bool kTls = !std::is_same_v<NextLayer, beast::tcp_stream>;

public:
    // All I/O objects are constructed on strand_, so their completion handlers run serialized with
    // the posted calls; tls_ is null for plain TCP.
    WsImpl(asio::io_context& io, std::unique_ptr<asio::ssl::context> tls)
        : strand_(asio::make_strand(io)),
          tls_(std::move(tls)),
          ws_(makeStream(strand_, tls_.get())),
          resolver_(strand_),
          dialTimer_(strand_),
          writeTimer_(strand_) {}

    Strand& strand() override { return strand_; }

    // The timer and the resolve chain race, and whichever finishes first reaches finishDial; its
    // dialDone_ check turns the other into a no-op. On expiry, the timer cancels the resolver and
    // closes the socket, so the step in progress fails and finishDial reports "dial: timeout"
    // instead of that step's error.
    void startDial(WsUrl url, std::chrono::milliseconds timeout, Done<void> done) override {
        url_ = std::move(url);
        dialDone_ = std::move(done);
        dialTimer_.expires_after(timeout);
        dialTimer_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
            if (ec || !self->dialDone_) return;
            self->dialTimedOut_ = true;
            self->resolver_.cancel();
            beast::get_lowest_layer(self->ws_).close();
        });
        resolver_.async_resolve(url_.host, url_.port,
                                [self = this->shared_from_this()](beast::error_code ec, tcp::resolver::results_type results) {
                                    self->onResolved(ec, std::move(results));
                                });
    }

    // The message is copied out of buffer_, which is then emptied. If a large message made the
    // buffer grow past kKeptReadBuffer (say to 1 MiB), it is replaced by an empty buffer so that
    // memory is not held between reads.
    void startRead(Done<Message> done) override {
        if (closed_) return done(closedError());
        ws_.async_read(buffer_, [self = this->shared_from_this(), done = std::move(done)](beast::error_code ec, std::size_t) {
            if (ec) return done(self->readError(ec));
            Message message{self->ws_.got_text() ? MessageKind::text : MessageKind::binary,
                            beast::buffers_to_string(self->buffer_.data())};
            self->buffer_.consume(self->buffer_.size());
            if (self->buffer_.capacity() > kKeptReadBuffer) self->buffer_ = beast::flat_buffer();
            done(std::move(message));
        });
    }

    void startWrite(std::string_view data, std::chrono::milliseconds timeout, Done<void> done) override {
        if (closed_) return done(closedError());
        // Each write gets a sequence number, so a timer armed by an earlier write can never shut
        // the connection during this one.
        const auto seq = ++writeSeq_;
        writing_ = true;
        // expires_after also cancels the previous write's pending wait; that handler then sees an
        // error and returns.
        writeTimer_.expires_after(timeout);
        writeTimer_.async_wait([self = this->shared_from_this(), seq](beast::error_code ec) {
            if (ec || !self->writing_ || self->writeSeq_ != seq) return;
            // Closing the socket makes the pending write fail, and because closed_ is set, its
            // done receives "write: timeout".
            self->shut("write: timeout");
        });
        ws_.async_write(asio::buffer(data.data(), data.size()),
                        [self = this->shared_from_this(), done = std::move(done)](beast::error_code ec, std::size_t) {
                            self->writing_ = false;
                            self->writeTimer_.cancel();
                            if (!ec) return done(Result<void>());
                            if (self->closed_) return done(self->closedError());
                            done(Error{"write: " + ec.message()});
                        });
    }

    void setReadLimit(std::size_t bytes) override { ws_.read_message_max(bytes); }

    // Only the first reason is kept. The socket is closed without a WebSocket closing handshake,
    // and shutdown and close errors are ignored. The dial timer is left running; its handler is
    // still guarded by dialDone_.
    void shut(const char* reason) override {
        if (closed_) return;
        closed_ = true;
        closeReason_ = reason;
        resolver_.cancel();
        writeTimer_.cancel();
        auto& lowest = beast::get_lowest_layer(ws_);
        beast::error_code ignored;
        lowest.socket().shutdown(tcp::socket::shutdown_both, ignored);
        lowest.close();
    }

private:
    // The TLS variant builds the stream over the SSL context, which therefore must exist before
    // ws_ and outlive it.
    static websocket::stream<NextLayer> makeStream(Strand& strand, asio::ssl::context* tls) {
        if constexpr (kTls) {
            return websocket::stream<NextLayer>(strand, *tls);
        } else {
            (void)tls;
            return websocket::stream<NextLayer>(strand);
        }
    }

    Error closedError() const { return Error{closeReason_.empty() ? "connection closed" : closeReason_}; }

    // Checks run in this order: a close frame from the peer first (status 1000 with reason "bye"
    // gives "closed 1000 bye"), then a local shut by its reason, then an over-limit message, then
    // Beast's own message.
    Error readError(beast::error_code ec) const {
        if (ec == websocket::error::closed) {
            const auto& reason = ws_.reason();
            std::string text = "closed " + std::to_string(reason.code);
            if (!reason.reason.empty()) text += " " + std::string(reason.reason.data(), reason.reason.size());
            return Error{text};
        }
        if (closed_) return closedError();
        if (ec == websocket::error::message_too_big) return Error{"read: message too big"};
        return Error{"read: " + ec.message()};
    }

    // Delivers the dial result exactly once. dialDone_ is moved out and then nulled before the
    // call, because a moved-from std::function need not be empty, so a late timer or handler finds
    // it empty and returns. A timeout outranks a shut, which outranks the failed step, e.g. "dial:
    // connect: " followed by the system's message.
    void finishDial(beast::error_code ec, const char* step) {
        if (!dialDone_) return;
        dialTimer_.cancel();
        auto done = std::move(dialDone_);
        dialDone_ = nullptr;
        if (!ec) return done(Result<void>());
        if (dialTimedOut_) return done(Error{"dial: timeout"});
        if (closed_) return done(closedError());
        done(Error{std::string("dial: ") + step + ": " + ec.message()});
    }

    // async_connect on the range tries the resolved endpoints in turn until one accepts.
    void onResolved(beast::error_code ec, tcp::resolver::results_type results) {
        if (ec) return finishDial(ec, "resolve");
        beast::get_lowest_layer(ws_).async_connect(
            results, [self = this->shared_from_this()](beast::error_code connectEc, const tcp::endpoint&) {
                self->onConnected(connectEc);
            });
    }

    void onConnected(beast::error_code ec) {
        if (ec) return finishDial(ec, "connect");
        beast::error_code noDelayEc;
        // Disables Nagle so small frames go out at once; a failure here is ignored.
        beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), noDelayEc);
        if constexpr (kTls) {
            SSL* ssl = ws_.next_layer().native_handle();
            beast::error_code notIp;
            // make_address succeeding means the host is an IP literal.
            asio::ip::make_address(url_.host, notIp);
            bool configured = false;
            if (!notIp) {
                // An address: check it against the certificate's IP entries; no SNI.
                configured = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), url_.host.c_str()) == 1;
            } else {
                // A host name is sent as SNI and is also set as the name the certificate must
                // match during verification.
                configured = SSL_set_tlsext_host_name(ssl, url_.host.c_str()) == 1 &&
                             SSL_set1_host(ssl, url_.host.c_str()) == 1;
            }
            // A setup failure is reported as "dial: tls: " with the invalid-argument message.
            if (!configured) return finishDial(asio::error::invalid_argument, "tls");
            ws_.next_layer().async_handshake(asio::ssl::stream_base::client,
                                             [self = this->shared_from_this()](beast::error_code tlsEc) {
                                                 if (tlsEc) return self->finishDial(tlsEc, "tls");
                                                 self->startUpgrade();
                                             });
        } else {
            startUpgrade();
        }
    }

    void startUpgrade() {
        // Only the handshake's own headers: drop Beast's User-Agent.
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::request_type& request) { request.erase(http::field::user_agent); }));
        // No Beast handshake or idle timeout while dialing, because the dial timer already bounds
        // this step.
        ws_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                       websocket::stream_base::none(), false});
        // Each message goes out as a single frame, and every write is binary.
        ws_.auto_fragment(false);
        ws_.write_buffer_bytes(kWriteBuffer);
        ws_.binary(true);
        ws_.async_handshake(url_.hostHeader, url_.target, [self = this->shared_from_this()](beast::error_code ec) {
            if (!ec) {
                // Once the connection is open, only the closing handshake is bounded, by
                // kCloseTimeout; Beast never times out an idle connection.
                self->ws_.set_option(websocket::stream_base::timeout{kCloseTimeout, websocket::stream_base::none(), false});
            }
            self->finishDial(ec, "handshake");
        });
    }

    Strand strand_;
    std::unique_ptr<asio::ssl::context> tls_;  // before ws_, which refers to it
    websocket::stream<NextLayer> ws_;
    tcp::resolver resolver_;
    asio::steady_timer dialTimer_;
    asio::steady_timer writeTimer_;
    beast::flat_buffer buffer_;
    WsUrl url_;
    // Non-null only while a dial is pending.
    Done<void> dialDone_;
    // Set by the dial timer so that finishDial can tell a timeout from the error the timeout
    // caused.
    bool dialTimedOut_ = false;
    // writing_ and writeSeq_ let the write timer ignore expiries that belong to writes already
    // finished or superseded.
    bool writing_ = false;
    std::uint64_t writeSeq_ = 0;
    // Set once by shut() and never cleared.
    bool closed_ = false;
    std::string closeReason_;
};

// Runs start(done) on the strand and waits for done to be called.
template <typename T, typename Start>
Result<T> onStrand(Connection::Impl& impl, Start start) {
    // done must run exactly once: if it never runs, future.get stays blocked, and a second call
    // makes set_value throw.
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    asio::post(impl.strand(), [start = std::move(start), promise]() mutable {
        start([promise](Result<T> result) { promise->set_value(std::move(result)); });
    });
    return future.get();
}

}  // namespace

// Parses the URL, builds the TLS or plain implementation, and blocks until the dial finishes. For
// wss, the context requires TLS 1.2 or newer and verifies the peer chain against the trusted roots
// plus options.extraRootsPem; if loading those roots fails, the dial fails before any network
// work.
Result<std::unique_ptr<Connection>> Connection::dial(IoThreads& io, std::string_view url, const DialOptions& options) {
    auto parsed = parseWsUrl(url);
    if (!parsed) return parsed.error();

    std::shared_ptr<Impl> impl;
    if (parsed->secure) {
        auto tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
        SSL_CTX_set_min_proto_version(tls->native_handle(), TLS1_2_VERSION);
        tls->set_verify_mode(asio::ssl::verify_peer);
        if (auto roots = loadTrustedRoots(tls->native_handle(), options.extraRootsPem); !roots) return roots.error();
        impl = std::make_shared<WsImpl<beast::ssl_stream<beast::tcp_stream>>>(io.context(), std::move(tls));
    } else {
        impl = std::make_shared<WsImpl<beast::tcp_stream>>(io.context(), nullptr);
    }

    auto opened = onStrand<void>(*impl, [impl, target = std::move(parsed).value(), timeout = options.timeout](Done<void> done) mutable {
        impl->startDial(std::move(target), timeout, std::move(done));
    });
    // A failed dial may leave the socket open or a resolve pending, so shut releases them before
    // the error is returned; pending handlers keep impl alive until they complete.
    if (!opened) {
        (void)onStrand<void>(*impl, [impl](Done<void> done) {
            impl->shut("connection closed");
            done(Result<void>());
        });
        return opened.error();
    }
    return std::make_unique<Connection>(std::move(impl));
}

Connection::Connection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Pending handlers hold their own shared_ptr to the Impl, so it outlives this object until they
// complete.
Connection::~Connection() { closeNow(); }

// Waits until the limit is set on the strand, so it applies to any read started after this
// returns.
void Connection::setReadLimit(std::size_t bytes) {
    (void)onStrand<void>(*impl_, [impl = impl_, bytes](Done<void> done) {
        impl->setReadLimit(bytes);
        done(Result<void>());
    });
}

// readMu_ stops a second thread from starting another async_read while one is outstanding.
Result<Message> Connection::read() {
    std::lock_guard lock(readMu_);
    return onStrand<Message>(*impl_, [impl = impl_](Done<Message> done) { impl->startRead(std::move(done)); });
}

// writeMu_ serializes writers: a write starts only after the previous one has finished, not merely
// started.
Result<void> Connection::writeBinary(std::string_view data, std::chrono::milliseconds timeout) {
    std::lock_guard lock(writeMu_);
    // data stays alive: this call waits until the write has completed or failed.
    return onStrand<void>(*impl_, [impl = impl_, data, timeout](Done<void> done) {
        impl->startWrite(data, timeout, std::move(done));
    });
}

// Closing the socket makes a read or write blocked in another thread fail with "connection
// closed", and later calls fail at once through closed_.
void Connection::closeNow() {
    (void)onStrand<void>(*impl_, [impl = impl_](Done<void> done) {
        impl->shut("connection closed");
        done(Result<void>());
    });
}

}  // namespace zintra::net
