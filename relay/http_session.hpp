#pragma once
// HttpSession: one accepted connection before it becomes a WebSocket. Runs
// the TLS handshake when the relay has a certificate, answers page requests
// (keep-alive), and hands an upgrade at /zintra/ws to a WsSession, and one
// at /zintra/bridge proven with the cluster's secret to a bridged WsSession.
// A connection of the cluster listener takes a place in its unproven pool
// until it shows that bridge, and gets nothing but a close otherwise. Files go
// out in pieces of kPiece bytes, each download holding one piece of the
// server's file budget while it runs; when the budget is spent, 503. The
// program under /zintra/download/ goes out stamped for this relay and the
// helper the link names (relay/download_stamp.hpp).

#include "relay/address_limits.hpp"
#include "relay/cluster/bridge_protocol.hpp"
#include "relay/byte_budget.hpp"
#include "relay/client_admission.hpp"
#include "relay/health.hpp"
#include "relay/download_stamp.hpp"
#include "relay/join_request.hpp"
#include "relay/pages.hpp"
#include "relay/relay_context.hpp"
#include "relay/session_start.hpp"
#include "relay/shielded.hpp"
#include "relay/ws_session.hpp"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>
#include <type_traits>

namespace zintra::relay {

template <class Stream>
class HttpSession final : public std::enable_shared_from_this<HttpSession<Stream>> {
    static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

public:
    HttpSession(Stream&& stream, RelayContext& context, ConnectionSlot slot, Door door)
        : stream_(std::move(stream)), context_(context), slot_(std::move(slot)), door_(door) {}

    void start() {
        if (door_ == Door::cluster) {
            // One deadline for the TLS handshake and the bridge request together.
            beast::get_lowest_layer(stream_).expires_after(context_.config.clusterRequestTimeout);
            unproven_ = context_.cluster->unproven.admit(
                [weak = this->weak_from_this(), executor = beast::get_lowest_layer(stream_).get_executor()] {
                    asio::post(executor, [weak] {
                        if (auto self = weak.lock()) self->abandon();
                    });
                });
        }
        if constexpr (kTls) {
            if (door_ != Door::cluster) beast::get_lowest_layer(stream_).expires_after(context_.config.handshakeTimeout);
            stream_.async_handshake(asio::ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
                if (!ec) self->shielded([&] { self->readRequest(); });
            });
        } else {
            readRequest();
        }
    }

private:
    static constexpr std::uint32_t kHeaderLimit = 8 * 1024;
    static constexpr std::size_t kPiece = 64 * 1024;

    void readRequest() {
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        if (door_ != Door::cluster) beast::get_lowest_layer(stream_).expires_after(context_.config.handshakeTimeout);
        http::async_read(stream_, buffer_, *parser_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
            self->shielded([&] { self->onRequest(ec); });
        });
    }

    void onRequest(beast::error_code ec) {
        if (ec == http::error::end_of_stream) return shutdown();
        if (ec) return;
        auto request = parser_->release();
        const std::string_view target(request.target().data(), request.target().size());
        const auto question = target.find('?');
        const std::string_view path = target.substr(0, question);

        if (websocket::is_upgrade(request) && path == kBridgePath && takesBridges()) {
            if (auto source = bridgeSource(request, target)) {
                // A bridge carries one client of another instance, which
                // counts that client's address itself: here it counts only
                // towards the bridges through the cluster listener, or the
                // total, whatever address it comes from.
                if (door_ == Door::cluster && !unproven_.release()) return;  // evicted meanwhile: being closed
                auto bridgeSlot = door_ == Door::cluster ? context_.cluster->bridges.acquire(std::string(kBridgePath), false)
                                                         : context_.connections.acquire(std::string(kBridgePath), false);
                if (!bridgeSlot) return;
                slot_ = std::move(*bridgeSlot);
                handedOver_ = true;
                const std::string_view query = target.substr(question + 1);
                beast::get_lowest_layer(stream_).expires_never();
                std::make_shared<WsSession<Stream>>(std::move(stream_), context_, std::move(slot_), parseJoinQuery(query),
                                                    std::move(source))
                    ->start(std::move(request));
                return;
            }
        }
        // Over its address's limits, or on the cluster listener: closed unanswered.
        if (door_ == Door::overLimits || door_ == Door::cluster) return;
        if (door_ == Door::forwarded && !admitForwardedClient(context_, forwardedFor(request), slot_)) return;
        if (websocket::is_upgrade(request) && path == "/zintra/ws") {
            const std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
            beast::get_lowest_layer(stream_).expires_never();
            handedOver_ = true;
            std::make_shared<WsSession<Stream>>(std::move(stream_), context_, std::move(slot_), parseJoinQuery(query))
                ->start(std::move(request));
            return;
        }
        respond(request);  // a bridge without the cluster's proof meets the same 404 as any unknown path
    }

    // Bridges come through the cluster listener when there is one, else
    // through the public listener.
    bool takesBridges() const { return door_ == Door::cluster || context_.cluster == nullptr; }

    // The client's address key of a bridge another instance of the cluster
    // proved it sent; nothing for anyone else.
    std::optional<std::string> bridgeSource(const http::request<http::empty_body>& request, std::string_view target) {
        if (context_.bridgeGate == nullptr || target.find('?') == std::string_view::npos) return std::nullopt;
        const auto secret = context_.hub.clusterSecret();
        if (!secret) return std::nullopt;
        const auto auth = request[kBridgeAuthHeader];
        const auto source = request[kBridgeSourceHeader];
        const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
        if (!context_.bridgeGate->admit(*secret, std::string_view(auth.data(), auth.size()), target,
                                        std::string_view(source.data(), source.size()), now)) {
            return std::nullopt;
        }
        return std::string(source.data(), source.size());
    }

    // Every X-Forwarded-For header of the request, in order, as one list.
    static std::string forwardedFor(const http::request<http::empty_body>& request) {
        std::string all;
        for (auto [it, end] = request.equal_range("X-Forwarded-For"); it != end; ++it) {
            if (!all.empty()) all += ',';
            all.append(it->value().data(), it->value().size());
        }
        return all;
    }

    void respond(const http::request<http::empty_body>& request) {
        auto response = std::make_shared<http::response<http::string_body>>();
        response->version(request.version());
        setCommonFields(*response, request);
        const bool head = request.method() == http::verb::head;
        if (request.method() != http::verb::get && !head) {
            response->result(http::status::method_not_allowed);
            response->set(http::field::allow, "GET, HEAD");
        } else {
            const std::string_view target(request.target().data(), request.target().size());
            auto page = target == "/zintra/healthz" ? healthPage(context_.health) : context_.pages.get(target);
            if (!page.file.empty() && !head) return sendFile(request, std::move(page));
            response->result(page.status);
            if (!page.location.empty()) response->set(http::field::location, page.location);
            if (!page.contentType.empty()) response->set(http::field::content_type, page.contentType);
            if (!page.disposition.empty()) response->set(http::field::content_disposition, page.disposition);
            response->body() = std::move(page.body);
            response->prepare_payload();
            if (!page.file.empty()) response->content_length(page.fileSize);
            if (head) response->body().clear();  // the length stays announced
            return writeWhole(response);
        }
        response->prepare_payload();
        writeWhole(response);
    }

    template <class Message>
    void setCommonFields(Message& response, const http::request<http::empty_body>& request) {
        response.set(http::field::server, "zintra-relay");
        response.keep_alive(request.keep_alive());
        response.set(http::field::cache_control, "no-cache");
        // The origin the page was reached by, checked (a Host that is no
        // HOST[:PORT] names none): the policy names its WebSocket origin.
        const auto host = request[http::field::host];
        const auto origin = stampOrigin(context_.config.publicUrl, kTls, std::string_view(host.data(), host.size()));
        response.set("Content-Security-Policy", contentSecurityPolicy(origin));
        for (const auto& [name, value] : kPageHeaders) response.set(name, value);
    }

    void writeWhole(const std::shared_ptr<http::response<http::string_body>>& response) {
        const bool keepAlive = response->keep_alive();
        http::async_write(stream_, *response,
                          [self = this->shared_from_this(), response, keepAlive](beast::error_code ec, std::size_t) {
                              if (!ec) self->shielded([&] { self->afterResponse(keepAlive); });
                          });
    }

    void afterResponse(bool keepAlive) {
        if (keepAlive) return readRequest();
        shutdown();
    }

    // One file on its way: the open file, what is left of it, and one piece.
    struct FileTransfer {
        struct CloseFile {
            void operator()(std::FILE* f) const { std::fclose(f); }
        };
        std::unique_ptr<std::FILE, CloseFile> file;
        std::uint64_t left = 0;
        ByteBudget::Reservation piece;
        std::uint64_t sent = 0;               // file offset of the next piece
        std::optional<std::uint64_t> stampArea;
        std::string stamp;                    // the area's bytes, when stampArea is set
        std::vector<char> buffer;
        http::response<http::buffer_body> response;
        std::optional<http::response_serializer<http::buffer_body>> serializer;
    };

    void sendFile(const http::request<http::empty_body>& request, PageResponse page) {
        auto reservation = context_.fileBudget.reserve(kPiece);
        std::unique_ptr<std::FILE, typename FileTransfer::CloseFile> file(std::fopen(page.file.c_str(), "rb"));
        if (!reservation || !file) {
            auto busy = std::make_shared<http::response<http::string_body>>();
            busy->version(request.version());
            setCommonFields(*busy, request);
            busy->result(reservation ? http::status::not_found : http::status::service_unavailable);
            if (!reservation) busy->set(http::field::retry_after, "5");
            busy->set(http::field::content_type, "text/plain; charset=utf-8");
            busy->body() = reservation ? "not found\n" : "busy, try again shortly\n";
            busy->prepare_payload();
            return writeWhole(busy);
        }
        transfer_.reset(new FileTransfer{std::move(file), page.fileSize, std::move(*reservation), 0, {}, {}, {}, {}, {}});
        auto& t = *transfer_;
        if (page.stampArea) {
            const auto host = request[http::field::host];
            const auto origin = stampOrigin(context_.config.publicUrl, kTls, std::string_view(host.data(), host.size()));
            const std::string_view target(request.target().data(), request.target().size());
            if (auto area = origin ? stampAreaFor(*origin, target) : std::nullopt) {
                t.stampArea = page.stampArea;
                t.stamp = std::move(*area);
            }
        }
        t.buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, std::max<std::uint64_t>(1, page.fileSize))));
        t.response.version(request.version());
        t.response.result(page.status);
        setCommonFields(t.response, request);
        t.response.set(http::field::content_type, page.contentType);
        if (!page.disposition.empty()) t.response.set(http::field::content_disposition, page.disposition);
        t.response.content_length(page.fileSize);
        t.response.body().data = nullptr;
        t.response.body().more = true;
        t.serializer.emplace(t.response);
        http::async_write_header(stream_, *t.serializer, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
            if (!ec) self->shielded([&] { self->sendPiece(); });
        });
    }

    void sendPiece() {
        auto& t = *transfer_;
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(t.buffer.size(), t.left));
        const std::size_t got = want == 0 ? 0 : std::fread(t.buffer.data(), 1, want, t.file.get());
        if (got != want) return abandon();  // the file shrank under us: the announced length cannot be kept
        if (t.stampArea && !overlayStamp(std::span<char>(t.buffer.data(), got), t.sent, *t.stampArea, t.stamp)) {
            return abandon();  // the file changed under us: no program goes out with a stamp in the wrong place
        }
        t.sent += got;
        t.left -= got;
        t.response.body().data = t.buffer.data();
        t.response.body().size = got;
        t.response.body().more = t.left > 0;
        http::async_write(stream_, *t.serializer, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec == http::error::need_buffer) ec = {};
            if (!ec) self->shielded([&] { self->pieceSent(); });
        });
    }

    void pieceSent() {
        if (transfer_->left > 0) return sendPiece();
        const bool keepAlive = transfer_->response.keep_alive();
        transfer_.reset();
        afterResponse(keepAlive);
    }

    void abandon() noexcept {
        transfer_.reset();
        if (handedOver_) return;  // the stream belongs to a WebSocket session now
        beast::error_code ignored;
        beast::get_lowest_layer(stream_).socket().close(ignored);
    }

    template <typename F>
    void shielded(F&& work) noexcept {
        relay::shielded(std::forward<F>(work), [this]() noexcept { abandon(); });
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
    const Door door_;
    UnprovenPool::Ticket unproven_;  // the cluster listener's place, until the bridge is proven
    bool handedOver_ = false;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
    std::unique_ptr<FileTransfer> transfer_;
};

}  // namespace zintra::relay
