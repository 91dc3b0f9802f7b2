#pragma once
// HttpSession: one accepted connection before it becomes a WebSocket. Runs
// the TLS handshake when the relay has a certificate, answers page requests
// (keep-alive), and hands an upgrade at /zintra/ws to a WsSession.

#include "relay/address_limits.hpp"
#include "relay/join_request.hpp"
#include "relay/pages.hpp"
#include "relay/relay_context.hpp"
#include "relay/ws_session.hpp"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>

#include <memory>
#include <optional>
#include <type_traits>

namespace zintra::relay {

template <class Stream>
class HttpSession final : public std::enable_shared_from_this<HttpSession<Stream>> {
    static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

public:
    HttpSession(Stream&& stream, RelayContext& context, ConnectionSlot slot)
        : stream_(std::move(stream)), context_(context), slot_(std::move(slot)) {}

    void start() {
        if constexpr (kTls) {
            beast::get_lowest_layer(stream_).expires_after(context_.config.handshakeTimeout);
            stream_.async_handshake(asio::ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
                if (!ec) self->readRequest();
            });
        } else {
            readRequest();
        }
    }

private:
    static constexpr std::uint32_t kHeaderLimit = 8 * 1024;

    void readRequest() {
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        beast::get_lowest_layer(stream_).expires_after(context_.config.handshakeTimeout);
        http::async_read(stream_, buffer_, *parser_,
                         [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->onRequest(ec); });
    }

    void onRequest(beast::error_code ec) {
        if (ec == http::error::end_of_stream) return shutdown();
        if (ec) return;
        auto request = parser_->release();
        const std::string_view target(request.target().data(), request.target().size());
        const auto question = target.find('?');
        const std::string_view path = target.substr(0, question);

        if (websocket::is_upgrade(request) && path == "/zintra/ws") {
            const std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
            beast::get_lowest_layer(stream_).expires_never();
            std::make_shared<WsSession<Stream>>(std::move(stream_), context_, std::move(slot_), parseJoinQuery(query))
                ->start(std::move(request));
            return;
        }
        respond(request);
    }

    void respond(const http::request<http::empty_body>& request) {
        auto response = std::make_shared<http::response<http::string_body>>();
        response->version(request.version());
        response->set(http::field::server, "zintra-relay");
        response->keep_alive(request.keep_alive());
        if (request.method() != http::verb::get && request.method() != http::verb::head) {
            response->result(http::status::method_not_allowed);
            response->set(http::field::allow, "GET, HEAD");
        } else {
            const std::string_view target(request.target().data(), request.target().size());
            auto page = context_.pages.get(target);
            response->result(page.status);
            if (!page.location.empty()) response->set(http::field::location, page.location);
            if (!page.contentType.empty()) response->set(http::field::content_type, page.contentType);
            response->set(http::field::cache_control, "no-cache");
            response->set("X-Content-Type-Options", "nosniff");
            response->set("Referrer-Policy", "no-referrer");
            response->body() = std::move(page.body);
        }
        response->prepare_payload();
        if (request.method() == http::verb::head) response->body().clear();  // the length stays announced
        const bool keepAlive = response->keep_alive();
        http::async_write(stream_, *response,
                          [self = this->shared_from_this(), response, keepAlive](beast::error_code ec, std::size_t) {
                              if (ec) return;
                              if (keepAlive) return self->readRequest();
                              self->shutdown();
                          });
    }

    void shutdown() {
        if constexpr (kTls) {
            beast::get_lowest_layer(stream_).expires_after(context_.config.handshakeTimeout);
            stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {});
        } else {
            beast::error_code ignored;
            stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
        }
    }

    Stream stream_;
    RelayContext& context_;
    ConnectionSlot slot_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
};

}  // namespace zintra::relay
