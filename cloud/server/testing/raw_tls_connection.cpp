#include "cloud/server/testing/raw_tls_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace norvale::server::testing {

struct RawTlsConnection::Impl {
    int fd = -1;
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;

    ~Impl() {
        if (ssl) SSL_free(ssl);
        if (ctx) SSL_CTX_free(ctx);
        if (fd >= 0) ::close(fd);
    }
};

RawTlsConnection::RawTlsConnection(unsigned short port, const std::filesystem::path& caFile)
    : impl_(std::make_unique<Impl>()) {
    impl_->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(impl_->fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("connect to the test server failed");
    }
    impl_->ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(impl_->ctx, caFile.c_str(), nullptr);
    SSL_CTX_set_verify(impl_->ctx, SSL_VERIFY_PEER, nullptr);
    impl_->ssl = SSL_new(impl_->ctx);
    SSL_set1_host(impl_->ssl, "127.0.0.1");
    SSL_set_fd(impl_->ssl, impl_->fd);
    if (SSL_connect(impl_->ssl) != 1) throw std::runtime_error("TLS handshake with the test server failed");
}

RawTlsConnection::~RawTlsConnection() = default;

void RawTlsConnection::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        const int n = SSL_write(impl_->ssl, bytes.data(), static_cast<int>(bytes.size()));
        if (n <= 0) throw std::runtime_error("TLS write failed");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

RawTlsConnection::Received RawTlsConnection::ReadUntilClosed(std::chrono::milliseconds limit) {
    Received r;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    for (;;) {
        if (SSL_pending(impl_->ssl) == 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{impl_->fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return r;
        }
        const int n = SSL_read(impl_->ssl, buffer, sizeof buffer);
        if (n > 0) {
            r.bytes.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        const int error = SSL_get_error(impl_->ssl, n);
        if (error == SSL_ERROR_WANT_READ) continue;
        ERR_clear_error();
        r.closed = true;  // close_notify, reset or end of stream
        return r;
    }
}

}  // namespace norvale::server::testing
