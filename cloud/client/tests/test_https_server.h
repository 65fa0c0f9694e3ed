#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "test_support/test_certificate_authority.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace norvale::cloud::testing {

// What the server answers to one request.
struct Script {
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool sendContentLength = true;  // otherwise the end of the body is the end of the connection
    std::chrono::milliseconds delayBeforeHeaders{0};
    bool stallBeforeHeaders = false;  // never answer (until the server stops)
    // Send this many body bytes, then hang until the server stops (the stated
    // length stays the full body's).
    std::optional<std::size_t> stallAfterBytes;
    // Send the body in pieces of this size with this pause between them.
    std::size_t pieceSize = 0;
    std::chrono::milliseconds piecePause{0};
};

struct SeenRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;
    std::string tlsVersion;  // "TLSv1.2"

    bool HasHeader(std::string_view lowerName) const;
    std::string Header(std::string_view lowerName) const;  // empty when absent
};

// A scriptable HTTPS/1.1 server on 127.0.0.1 and an ephemeral port, one
// thread per connection, one request per connection. It counts connections
// and records every request, so tests can prove that nothing was sent.
class TestHttpsServer {
public:
    struct Options {
        int minTlsVersion = 0;  // OpenSSL TLS1_x_VERSION; 0: library default
        int maxTlsVersion = 0;
    };

    explicit TestHttpsServer(const test_support::TestCertificateAuthority& pki);
    TestHttpsServer(const test_support::TestCertificateAuthority& pki, Options options);
    ~TestHttpsServer();
    TestHttpsServer(const TestHttpsServer&) = delete;
    TestHttpsServer& operator=(const TestHttpsServer&) = delete;

    std::uint16_t Port() const { return port_; }
    std::string Origin() const;  // "https://127.0.0.1:<port>"

    void Answer(Script script);  // the same answer to every request
    void Handle(std::function<Script(const SeenRequest&)> handler);

    int Connections() const;
    std::vector<SeenRequest> Requests() const;

    // Ends every connection, stalled ones included, and joins the threads.
    void Stop();

private:
    struct Connection {
        int fd = -1;
        bool closed = false;
        std::thread thread;
    };

    void AcceptLoop();
    void Serve(Connection* connection);
    bool WaitUnlessStopped(std::chrono::milliseconds duration);  // false once stopping
    void WaitForStop();

    SSL_CTX* ctx_ = nullptr;
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptor_;

    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::function<Script(const SeenRequest&)> handler_;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::vector<SeenRequest> requests_;
    int connectionCount_ = 0;
};

}  // namespace norvale::cloud::testing
