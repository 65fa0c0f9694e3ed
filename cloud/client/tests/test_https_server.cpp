/*
 * Runs a small TLS server inside the test process: an accept thread hands each connection to its
 * own thread, which handshakes, reads one request, records it, asks the handler for a Script and
 * plays it back. The handler, the recorded requests, the connection list and the stop flag are
 * shared between those threads and the test under one mutex. Stop sets the flag and wakes the
 * scripted waits, then joins the accept thread before the connection threads, so the list can no
 * longer grow while it is emptied.
 */
#include "cloud/client/tests/test_https_server.h"

#include <algorithm>
#include <csignal>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "common/ascii.h"

namespace norvale::cloud::testing {

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool WriteAll(SSL* ssl, std::string_view data) {
    while (!data.empty()) {
        const int n = SSL_write(ssl, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)));
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads one request: headers up to the blank line, then Content-Length bytes.
std::optional<SeenRequest> ReadRequest(SSL* ssl) {
    std::string data;
    char buffer[16384];
    std::size_t headerEnd = std::string::npos;
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        // The size is checked before each read, so up to 65536 + 16384 = 81920 bytes can be held
        // before a head without a blank line is given up.
        if (data.size() > 65536) return std::nullopt;
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) return std::nullopt;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    SeenRequest request;
    std::string_view head(data.data(), headerEnd);
    const auto lineEnd = head.find("\r\n");
    const std::string_view requestLine = head.substr(0, lineEnd);
    const auto s1 = requestLine.find(' ');
    // For "GET /api/parc HTTP/1.1", s1 is 3 and s2 is 13, so the target is the 9 characters from
    // index 4. Without any space, s1 + 1 wraps to 0 and this search finds nothing either, so the
    // check below rejects the line.
    const auto s2 = requestLine.find(' ', s1 + 1);
    if (s1 == std::string_view::npos || s2 == std::string_view::npos) return std::nullopt;
    request.method = std::string(requestLine.substr(0, s1));
    request.target = std::string(requestLine.substr(s1 + 1, s2 - s1 - 1));
    std::size_t contentLength = 0;
    std::string_view rest = lineEnd == std::string_view::npos ? std::string_view{} : head.substr(lineEnd + 2);
    while (!rest.empty()) {
        const auto end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string name = AsciiLower(Trim(line.substr(0, colon)));
        std::string value(Trim(line.substr(colon + 1)));
        if (name == "content-length") contentLength = std::stoul(value);
        request.headers.emplace_back(std::move(name), std::move(value));
    }
    // The read that found the blank line may already hold the start of the body, and those bytes
    // count toward Content-Length. Without that header the length stays 0 and nothing more is
    // read.
    request.body = data.substr(headerEnd + 4);
    while (request.body.size() < contentLength) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) return std::nullopt;
        request.body.append(buffer, static_cast<std::size_t>(n));
    }
    request.tlsVersion = SSL_get_version(ssl);
    return request;
}

}  // namespace

bool SeenRequest::HasHeader(std::string_view lowerName) const {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return h.first == lowerName; });
}

std::string SeenRequest::Header(std::string_view lowerName) const {
    for (const auto& [name, value] : headers)
        if (name == lowerName) return value;
    return {};
}

TestHttpsServer::TestHttpsServer(const test_support::TestCertificateAuthority& pki) : TestHttpsServer(pki, Options{}) {}

TestHttpsServer::TestHttpsServer(const test_support::TestCertificateAuthority& pki, Options options) {
    // A client that hangs up mid-answer must not kill the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (ctx_ == nullptr) throw std::runtime_error("test server: SSL_CTX");
    if (options.minTlsVersion != 0) SSL_CTX_set_min_proto_version(ctx_, options.minTlsVersion);
    if (options.maxTlsVersion != 0) SSL_CTX_set_max_proto_version(ctx_, options.maxTlsVersion);
    // The destructor does not run when this constructor throws, so each failure path from here on
    // releases by hand what has been acquired so far.
    if (SSL_CTX_use_certificate_file(ctx_, pki.CertFile().c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, pki.KeyFile().c_str(), SSL_FILETYPE_PEM) != 1) {
        SSL_CTX_free(ctx_);
        throw std::runtime_error("test server: certificate");
    }

    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t length = sizeof addr;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 64) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        if (listenFd_ >= 0) ::close(listenFd_);
        SSL_CTX_free(ctx_);
        throw std::runtime_error("test server: socket");
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

TestHttpsServer::~TestHttpsServer() {
    Stop();
    SSL_CTX_free(ctx_);
}

std::string TestHttpsServer::Origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

void TestHttpsServer::Answer(Script script) {
    Handle([script = std::move(script)](const SeenRequest&) { return script; });
}

void TestHttpsServer::Handle(std::function<Script(const SeenRequest&)> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

// Counts accepted TCP connections, so a client that fails the handshake shows up here but not in
// Requests.
int TestHttpsServer::Connections() const {
    std::lock_guard lock(mutex_);
    return connectionCount_;
}

std::vector<SeenRequest> TestHttpsServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void TestHttpsServer::Stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ && !acceptor_.joinable()) return;
        stopping_ = true;
    }
    stopped_.notify_all();
    // Shutting down the listening socket wakes the accept thread out of accept4. The close waits
    // for the join, so the descriptor number cannot be reused while that thread may still pass it
    // to accept4.
    if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
    std::vector<std::unique_ptr<Connection>> connections;
    {
        std::lock_guard lock(mutex_);
        // Wakes threads blocked in a read or a write on their socket.
        for (auto& c : connections_)
            if (!c->closed) ::shutdown(c->fd, SHUT_RDWR);
        // The list is moved out so that the joins run without the mutex: Serve takes it in its
        // finish step, and joining under it would deadlock. The local vector keeps the Connection
        // objects alive until their threads have ended.
        connections.swap(connections_);
    }
    for (auto& c : connections)
        if (c->thread.joinable()) c->thread.join();
}

void TestHttpsServer::AcceptLoop() {
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        // Held until the thread is stored in its Connection, so Stop never meets a half-registered
        // entry.
        std::lock_guard lock(mutex_);
        if (stopping_) {
            if (fd >= 0) ::close(fd);
            return;
        }
        if (fd < 0) continue;
        ++connectionCount_;
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        Connection* raw = connection.get();
        connections_.push_back(std::move(connection));
        raw->thread = std::thread([this, raw] { Serve(raw); });
    }
}

bool TestHttpsServer::WaitUnlessStopped(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    return !stopped_.wait_for(lock, duration, [this] { return stopping_; });
}

void TestHttpsServer::WaitForStop() {
    std::unique_lock lock(mutex_);
    stopped_.wait(lock, [this] { return stopping_; });
}

void TestHttpsServer::Serve(Connection* connection) {
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, connection->fd);
    // SSL_free leaves the descriptor open, since SSL_set_fd does not pass on its ownership. The
    // close and the closed flag share one lock, so Stop cannot shut down a number that the system
    // has already given to another socket.
    auto finish = [&] {
        SSL_free(ssl);
        std::lock_guard lock(mutex_);
        ::close(connection->fd);
        connection->closed = true;
    };
    if (SSL_accept(ssl) != 1) {
        ERR_clear_error();
        finish();
        return;
    }
    std::optional<SeenRequest> request = ReadRequest(ssl);
    if (!request) {
        finish();
        return;
    }
    std::function<Script(const SeenRequest&)> handler;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the answer starts, so a test can see a request whose answer is stalled.
        // The handler is copied here and called without the mutex, so it may itself call Requests
        // or Connections.
        requests_.push_back(*request);
        handler = handler_;
    }
    Script script;
    if (handler) {
        script = handler(*request);
    } else {
        script.status = 404;
        script.reason = "Not Found";
    }

    if (script.stallBeforeHeaders) WaitForStop();
    if (script.delayBeforeHeaders.count() > 0) WaitUnlessStopped(script.delayBeforeHeaders);

    std::string head = "HTTP/1.1 " + std::to_string(script.status) + " " + script.reason + "\r\n";
    for (const auto& [name, value] : script.headers) head += name + ": " + value + "\r\n";
    if (script.sendContentLength) head += "Content-Length: " + std::to_string(script.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";

    bool ok = !script.stallBeforeHeaders && WriteAll(ssl, head);
    std::string_view body = script.body;
    if (ok && script.stallAfterBytes) {
        WriteAll(ssl, body.substr(0, *script.stallAfterBytes));
        WaitForStop();
        ok = false;
    }
    if (ok && script.pieceSize > 0) {
        while (ok && !body.empty()) {
            // A 10-byte body with a pieceSize of 4 goes out as 4, 4 and 2 bytes with two pauses; a
            // stop during a pause ends the loop.
            const std::size_t n = std::min(script.pieceSize, body.size());
            ok = WriteAll(ssl, body.substr(0, n));
            body.remove_prefix(n);
            if (!body.empty()) ok = ok && WaitUnlessStopped(script.piecePause);
        }
    } else if (ok) {
        ok = WriteAll(ssl, body);
    }
    // Sends the TLS close notice, which marks a proper end of the body when no Content-Length was
    // sent. It is skipped after a failed write or a stall.
    if (ok) SSL_shutdown(ssl);
    ERR_clear_error();
    finish();
}

}  // namespace norvale::cloud::testing
