#include "relay/cluster/redis_tls_tunnel.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

namespace zintra::relay {

struct RedisTlsTunnel::Tls {
    Tls() = default;
    Tls(const Tls&) = delete;
    Tls& operator=(const Tls&) = delete;
    ~Tls() {
        if (ssl != nullptr) SSL_free(ssl);
        if (ctx != nullptr) SSL_CTX_free(ctx);
        if (fd >= 0) close(fd);
    }
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    int fd = -1;
};

namespace {

using Deadline = std::chrono::steady_clock::time_point;

// Bytes either way beyond which the tunnel stops reading until they drain.
constexpr std::size_t kMaxPending = 256u << 10;

int millisLeft(Deadline deadline) {
    using std::chrono::milliseconds;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for events on fd or for wake; false on a stop, a timeout or an error.
bool waitFor(int fd, short events, int wake, Deadline deadline) {
    pollfd fds[2] = {{wake, POLLIN, 0}, {fd, events, 0}};
    const int n = poll(fds, 2, millisLeft(deadline));
    return n > 0 && (fds[0].revents & POLLIN) == 0 && fds[1].revents != 0;
}

std::string openSslReason() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "connection closed";
    std::array<char, 256> text{};
    ERR_error_string_n(code, text.data(), text.size());
    return text.data();
}

// TCP keep-alive as hiredis sets it on its own sockets: a Redis that went
// silently (a listener may wait on it for hours) is noticed within a minute.
void keepAlive(int fd) {
    const int on = 1;
    const int idle = 15;
    const int interval = 5;
    const int probes = 3;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

// A non-blocking TCP connection to host:port, made within the deadline.
Result<int> connectTcp(const RedisEndpoint& endpoint, int wake, Deadline deadline) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(endpoint.port);
    if (const int rc = getaddrinfo(endpoint.host.c_str(), port.c_str(), &hints, &found); rc != 0) {
        return Error{"cannot resolve " + endpoint.host + ": " + gai_strerror(rc)};
    }
    std::string why = "no address";
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        int rc = connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            int error = ETIMEDOUT;
            socklen_t size = sizeof error;
            if (waitFor(fd, POLLOUT, wake, deadline)) getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
            errno = error;
            rc = error == 0 ? 0 : -1;
        }
        if (rc == 0) {
            freeaddrinfo(found);
            keepAlive(fd);
            return fd;
        }
        why = std::strerror(errno);
        close(fd);
    }
    freeaddrinfo(found);
    return Error{"cannot connect: " + why};
}

// The client's TLS settings: TLS 1.2 or later, the peer verified against
// caFile (empty: the system's store) and named as the endpoint's host.
Result<void> configure(RedisTlsTunnel::Tls& tls, const RedisEndpoint& endpoint, const std::string& caFile) {
    tls.ctx = SSL_CTX_new(TLS_client_method());
    if (tls.ctx == nullptr) return Error{openSslReason()};
    SSL_CTX_set_min_proto_version(tls.ctx, TLS1_2_VERSION);
    SSL_CTX_set_mode(tls.ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_verify(tls.ctx, SSL_VERIFY_PEER, nullptr);
    const bool loaded = caFile.empty()
                            ? SSL_CTX_set_default_verify_paths(tls.ctx) == 1
                            : SSL_CTX_load_verify_locations(tls.ctx, caFile.c_str(), nullptr) == 1;
    if (!loaded) {
        return Error{"cannot load CA certificates" + (caFile.empty() ? "" : " from " + caFile) + ": " +
                     openSslReason()};
    }
    tls.ssl = SSL_new(tls.ctx);
    if (tls.ssl == nullptr) return Error{openSslReason()};
    // An address must be among the certificate's IP names, a host name among its DNS names.
    X509_VERIFY_PARAM* param = SSL_get0_param(tls.ssl);
    if (X509_VERIFY_PARAM_set1_ip_asc(param, endpoint.host.c_str()) != 1) {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (X509_VERIFY_PARAM_set1_host(param, endpoint.host.c_str(), 0) != 1) return Error{"bad host name"};
        SSL_set_tlsext_host_name(tls.ssl, endpoint.host.c_str());
    }
    if (SSL_set_fd(tls.ssl, tls.fd) != 1) return Error{openSslReason()};
    return {};
}

Result<void> handshake(RedisTlsTunnel::Tls& tls, int wake, Deadline deadline) {
    while (true) {
        const int rc = SSL_connect(tls.ssl);
        if (rc == 1) return {};
        const int error = SSL_get_error(tls.ssl, rc);
        short events = 0;
        if (error == SSL_ERROR_WANT_READ) events = POLLIN;
        if (error == SSL_ERROR_WANT_WRITE) events = POLLOUT;
        if (events == 0) {
            const long verified = SSL_get_verify_result(tls.ssl);
            if (verified != X509_V_OK) {
                ERR_clear_error();
                return Error{std::string("certificate not accepted: ") + X509_verify_cert_error_string(verified)};
            }
            return Error{"handshake failed: " + openSslReason()};
        }
        if (!waitFor(tls.fd, events, wake, deadline)) return Error{"handshake timed out"};
    }
}

// What a TLS call that did not go through asks for, or -1 when the
// connection is over.
short wantedEvents(SSL* ssl, int rc) {
    switch (SSL_get_error(ssl, rc)) {
        case SSL_ERROR_WANT_READ: return POLLIN;
        case SSL_ERROR_WANT_WRITE: return POLLOUT;
        default: return -1;
    }
}

}  // namespace

Result<std::unique_ptr<RedisTlsTunnel>> RedisTlsTunnel::open(const RedisEndpoint& endpoint, const std::string& caFile,
                                                             std::chrono::milliseconds timeout) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return Error{std::strerror(errno)};
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::unique_ptr<RedisTlsTunnel> tunnel(new RedisTlsTunnel(pair[0], pair[1], wake));
    if (wake < 0 || fcntl(pair[0], F_SETFL, O_NONBLOCK) != 0) return Error{std::strerror(errno)};
    std::promise<Result<void>> started;
    auto outcome = started.get_future();
    // The promise goes with the thread, so that it outlives telling.
    tunnel->thread_ = std::jthread(
        [t = tunnel.get(), endpoint, caFile, timeout, started = std::move(started)](std::stop_token stop) mutable {
            t->run(stop, endpoint, caFile, timeout, started);
        });
    if (auto ok = outcome.get(); !ok) return Error{"redis tls: " + ok.message()};
    return tunnel;
}

RedisTlsTunnel::RedisTlsTunnel(int pumpFd, int clientFd, int wake)
    : pumpFd_(pumpFd), clientFd_(clientFd), wake_(wake) {}

RedisTlsTunnel::~RedisTlsTunnel() {
    thread_.request_stop();
    const std::uint64_t one = 1;
    if (wake_ >= 0) (void)!write(wake_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    for (int fd : {pumpFd_, clientFd_, wake_}) {
        if (fd >= 0) close(fd);
    }
}

int RedisTlsTunnel::takeClientFd() { return std::exchange(clientFd_, -1); }

void RedisTlsTunnel::run(const std::stop_token& stop, const RedisEndpoint& endpoint, const std::string& caFile,
                         std::chrono::milliseconds timeout, std::promise<Result<void>>& started) {
    // A peer that has gone makes writes fail with EPIPE rather than end the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    const Deadline deadline = std::chrono::steady_clock::now() + timeout;
    Tls tls;
    Result<void> ready = [&]() -> Result<void> {
        auto fd = connectTcp(endpoint, wake_, deadline);
        if (!fd) return fd.error();
        tls.fd = *fd;
        if (auto ok = configure(tls, endpoint, caFile); !ok) return ok;
        return handshake(tls, wake_, deadline);
    }();
    const bool ok = ready.ok();
    started.set_value(std::move(ready));
    if (ok) pump(tls, stop);
    // Whatever stopped the pump, hiredis reads an end of stream from here on.
    // Its writes still land (unread) rather than raise SIGPIPE in its thread.
    shutdown(pumpFd_, SHUT_WR);
}

void RedisTlsTunnel::pump(Tls& tls, const std::stop_token& stop) {
    std::string toServer;  // read from hiredis, not yet taken by TLS
    std::string toClient;  // read from TLS, not yet written to hiredis
    std::array<char, 16384> chunk{};
    while (!stop.stop_requested()) {
        bool moved = false;
        short tlsEvents = 0;
        short localEvents = 0;
        if (!toServer.empty()) {
            const int n = SSL_write(tls.ssl, toServer.data(), static_cast<int>(toServer.size()));
            if (n > 0) {
                toServer.erase(0, static_cast<std::size_t>(n));
                moved = true;
            } else {
                const short wanted = wantedEvents(tls.ssl, n);
                if (wanted < 0) return;
                tlsEvents |= wanted;
            }
        }
        while (toClient.size() < kMaxPending) {
            const int n = SSL_read(tls.ssl, chunk.data(), static_cast<int>(chunk.size()));
            if (n <= 0) {
                const short wanted = wantedEvents(tls.ssl, n);
                if (wanted < 0) return;  // closed by Redis, or broken
                tlsEvents |= wanted;
                break;
            }
            toClient.append(chunk.data(), static_cast<std::size_t>(n));
            moved = true;
        }
        if (!toClient.empty()) {
            const ssize_t n = send(pumpFd_, toClient.data(), toClient.size(), MSG_NOSIGNAL);
            if (n > 0) {
                toClient.erase(0, static_cast<std::size_t>(n));
                moved = true;
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                localEvents |= POLLOUT;
            } else {
                return;
            }
        }
        if (toServer.size() < kMaxPending) {
            const ssize_t n = recv(pumpFd_, chunk.data(), chunk.size(), 0);
            if (n == 0) return;  // hiredis let go of its end
            if (n > 0) {
                toServer.append(chunk.data(), static_cast<std::size_t>(n));
                moved = true;
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                localEvents |= POLLIN;
            } else {
                return;
            }
        }
        if (moved) continue;
        // A side with nothing to wait for is left out, so that its hang-up
        // does not wake the loop over and over while the other side drains.
        pollfd fds[3] = {{wake_, POLLIN, 0},
                         {tlsEvents != 0 ? tls.fd : -1, tlsEvents, 0},
                         {localEvents != 0 ? pumpFd_ : -1, localEvents, 0}};
        if (poll(fds, 3, -1) < 0 && errno != EINTR) return;
        if ((fds[0].revents & POLLIN) != 0) return;
        // A hang-up or error shows in the next call on that side.
    }
}

}  // namespace zintra::relay
