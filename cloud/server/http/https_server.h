#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "cloud/server/http/client_address.h"
#include "cloud/server/http/router.h"

namespace norvale::server::http {

// One answered request, as the access log and the metrics see it: never a
// token, a query or a body.
struct RequestRecord {
    std::string method;  // a method of HTTP's own, "-" when none was read, else "(autre)"
    std::string route;   // the route's path, "(inconnue)" or "(invalide)"
    int status = 0;
    std::chrono::duration<double> duration{};
    std::string client;  // the client's address (see ClientAddress); empty for malformed HTTP
};

// What the metrics and the access log are told of a request's method: the
// client chooses it, so anything but HTTP's own methods is one value, and a
// stream of made-up ones neither grows the metrics nor fills the log.
std::string RecordedMethod(std::string method);

struct ServerSettings {
    std::string host = "127.0.0.1";
    unsigned short port = 0;         // 0: the system picks a free port
    std::filesystem::path certFile;  // PEM chain, leaf first
    std::filesystem::path keyFile;   // PEM private key
    int ioThreads = 2;               // network
    int handlerThreads = 4;          // routes: database reads, password hashing
    // Whether routes marked Runs::Inline run on the network thread. Only
    // when the database is embedded: a read across the network would hold
    // up every connection of that thread.
    bool inlineRoutes = true;
    std::chrono::milliseconds handshakeTimeout{10'000};
    std::chrono::milliseconds idleTimeout{30'000};  // waiting for (the head of) the next request
    std::chrono::milliseconds readTimeout{15'000};  // the rest of a request once its head arrived
    std::chrono::milliseconds writeTimeout{15'000};
    std::size_t bodyLimit = std::size_t{64} * 1024;
    std::size_t headerLimit = std::size_t{16} * 1024;
    std::size_t maxConnections = 20'000;
    // Connections from one peer address at most (0: no cap), so that one
    // machine cannot take every connection the server has.
    std::size_t maxConnectionsPerAddress = 0;
    // Reverse proxies whose X-Forwarded-For names the client (see
    // ClientAddress); the connection caps above still count their peers.
    TrustedProxies trustedProxies;
    // How long a stop waits for requests under way before it closes them.
    std::chrono::milliseconds stopGrace{5'000};
    // How long a request to this path waits before its route runs; empty (no
    // wait) in service. Tests slow chosen routes down with it to order races.
    std::function<std::chrono::milliseconds(const std::string& path)> routeDelay;
    // Called once per answer written (or failed to write), on a network thread.
    std::function<void(const RequestRecord&)> onAnswered;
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

    // Connections open now.
    std::size_t OpenConnections() const;

    // The first half of a stop: no new connection, no new request (one that
    // arrives answers 503), requests under way finish (at most the stop
    // grace) and the route threads are joined. Connections stay open, so
    // writes committed after this are still answered.
    void Quiesce();
    // Quiesces, waits at most `drain` for the answers still owed, then closes
    // every connection and joins the threads. Idempotent.
    void Stop(std::chrono::milliseconds drain = std::chrono::seconds(2));

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A small plain-HTTP listener for the operator's scrapers (metrics): one
// GET path answered with text from `page`, anything else 404, one request per
// connection. Meant for a private address: it has no TLS and no sign-in, so it
// never shares the public listener.
class PlainTextListener {
public:
    PlainTextListener(std::string host, unsigned short port, std::string path, std::function<std::string()> page);
    ~PlainTextListener();
    PlainTextListener(const PlainTextListener&) = delete;
    PlainTextListener& operator=(const PlainTextListener&) = delete;

    // Binds (throws std::runtime_error in French) and serves on its own thread.
    void Start();
    unsigned short Port() const;
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace norvale::server::http
