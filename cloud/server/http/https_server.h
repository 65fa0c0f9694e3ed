#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "cloud/server/http/router.h"

namespace norvale::server::http {

struct ServerSettings {
    std::string host = "127.0.0.1";
    unsigned short port = 0;         // 0: the system picks a free port
    std::filesystem::path certFile;  // PEM chain, leaf first
    std::filesystem::path keyFile;   // PEM private key
    int ioThreads = 2;               // network
    int handlerThreads = 4;          // routes: database reads, password hashing
    std::chrono::milliseconds handshakeTimeout{10'000};
    std::chrono::milliseconds idleTimeout{30'000};  // waiting for (the head of) the next request
    std::chrono::milliseconds readTimeout{15'000};  // the rest of a request once its head arrived
    std::chrono::milliseconds writeTimeout{15'000};
    std::size_t bodyLimit = std::size_t{64} * 1024;
    std::size_t headerLimit = std::size_t{16} * 1024;
    std::size_t maxConnections = 20'000;
    // How long a request to this path waits before its route runs; empty (no
    // wait) in service. Tests slow chosen routes down with it to order races.
    std::function<std::chrono::milliseconds(const std::string& path)> routeDelay;
};

// HTTPS/1.1 with TLS 1.2 and 1.3, keep-alive, per-stage time-outs and size
// limits, serving a Router. The only place that knows Boost.Beast.
class HttpsServer {
public:
    // Loads the certificate and key; throws std::runtime_error (French) when they are unusable.
    HttpsServer(ServerSettings settings, const Router& router);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    // Binds and listens (Port() is known from then on); throws
    // std::runtime_error when the address cannot be bound.
    void Bind();
    // Starts the threads: connections are served from here on.
    void Run();
    void Start() {
        Bind();
        Run();
    }
    unsigned short Port() const;

    // Stops accepting, lets requests under way finish (at most `grace`), then
    // closes every connection and joins the threads. Idempotent.
    void Stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace norvale::server::http
