/*
 * Serves HTTP over TLS with coroutines on a few network threads, and one plain-text page over
 * unencrypted HTTP on a thread of its own. Listen accepts sockets and spreads them over the
 * io_contexts; Serve then runs one connection, reading a request, passing it to the router through
 * Handle, writing the answer with Send and reporting it with Record. The calls go Bind, Run, then
 * Quiesce and Stop, which wait on the count of requests in flight. The listener for the plain page
 * has its own Start and Stop and shares no state with the HTTPS server.
 */
#include "cloud/server/http/asio_compat.h"  // first: see the header
//
#include "cloud/server/http/https_server.h"

#include <openssl/ssl.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <condition_variable>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace norvale::server::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Stream = beast::ssl_stream<beast::tcp_stream>;
template <typename T>
using awaitable = asio::awaitable<T>;

namespace {

// Builds the TLS settings once, before any connection exists. An unreadable certificate or key, or
// a key that does not belong to the certificate, throws, so the server object is never built with
// them.
asio::ssl::context MakeTlsContext(const ServerSettings& s) {
    asio::ssl::context ctx(asio::ssl::context::tls_server);
    SSL_CTX* native = ctx.native_handle();
    // The tls_server method negotiates the protocol version, so the lowest one accepted has to be
    // set here.
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    ctx.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_compression |
                    asio::ssl::context::single_dh_use);
    SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    // TLS 1.2: forward-secret AEAD suites only (TLS 1.3 suites are all of that kind).
    SSL_CTX_set_cipher_list(native, "ECDHE+AESGCM:ECDHE+CHACHA20:!aNULL:!eNULL");
    boost::system::error_code ec;
    ctx.use_certificate_chain_file(s.certFile.string(), ec);
    if (ec) throw std::runtime_error("Certificat illisible : " + s.certFile.string() + " (" + ec.message() + ")");
    ctx.use_private_key_file(s.keyFile.string(), asio::ssl::context::pem, ec);
    if (ec) throw std::runtime_error("Clé privée illisible : " + s.keyFile.string() + " (" + ec.message() + ")");
    if (SSL_CTX_check_private_key(native) != 1) {
        throw std::runtime_error("La clé " + s.keyFile.string() + " ne correspond pas au certificat " +
                                 s.certFile.string() + ".");
    }
    return ctx;
}

// Tells a malformed request, which deserves a 400, from a connection that merely ended. The
// bad_target code serves only to get hold of Beast's HTTP error category. The two excluded codes
// belong to that category too but mean that the peer closed, so there is nobody to answer.
// Timeouts and socket errors have other categories and give false.
bool IsProtocolError(const beast::error_code& ec) {
    return ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
           ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

}  // namespace

// Maps a method to one of a fixed set of texts, so a client cannot add new values to the records
// by inventing methods. The match is exact: "GET" is kept, while "get" and "PROPFIND" become
// "(autre)". The "-" stands for a request whose header was never completely read.
std::string RecordedMethod(std::string method) {
    static constexpr std::string_view kKnown[] = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS", "-"};
    for (const std::string_view known : kKnown) {
        if (method == known) return method;
    }
    return "(autre)";
}

// State shared by the coroutines, the handler pool and the thread that starts and stops the
// server. What several threads touch is atomic or has a mutex; the rest is either set before the
// threads start or used by one thread. The router is held by reference and must outlive the
// server.
struct HttpsServer::Impl {
    ServerSettings settings;
    const Router& router;
    asio::ssl::context tls;
    // One io_context per network thread: a connection lives on one context
    // and so on one thread, and needs no strand. Requests reach the handler
    // pool and come back to their connection's context.
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    // Without these guards, run() would return at once on a context that has no connection yet,
    // and its thread would end.
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning;
    std::optional<tcp::acceptor> acceptorOwner;
    // Used by the Listen coroutine alone, so it needs no lock.
    std::size_t nextContext = 0;
    std::unique_ptr<asio::thread_pool> handlers;
    std::vector<std::thread> threads;
    std::atomic<bool> stopping{false};
    std::atomic<std::size_t> connections{0};
    std::mutex inFlightMutex;
    std::condition_variable inFlightDone;
    // Requests between their hand-over to a route and the end of their answer's write. Guarded by
    // inFlightMutex.
    std::size_t inFlight = 0;
    std::mutex peersMutex;
    std::map<std::string, std::size_t> peers;  // open connections per peer address
    // Plain flags, unlike stopping: Quiesce and Stop are meant to be called from one thread, not
    // concurrently.
    bool quiesced = false;
    bool stopped = false;

    // The TLS context is built from the settings member, not from the parameter, which has been
    // moved from by then; settings must therefore stay declared before tls. An ioThreads of 0 or
    // less still gives one context, which the acceptor needs.
    Impl(ServerSettings s, const Router& r) : settings(std::move(s)), router(r), tls(MakeTlsContext(settings)) {
        for (int i = 0; i < std::max(1, settings.ioThreads); ++i) {
            contexts.push_back(std::make_unique<asio::io_context>(1));
        }
        acceptorOwner.emplace(*contexts.front());
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    // Destroying the io_context destroys the suspended connection coroutines,
    // whose frames still use the members above: it goes first.
    ~Impl() {
        // Routes never run (posted after the pool was joined) drop their
        // Reply, which answers through its connection's context: the pool
        // goes while the contexts still exist.
        handlers.reset();
        // The acceptor and the work guards refer to a context, so they go before the contexts do.
        acceptorOwner.reset();
        keepRunning.clear();
        contexts.clear();
    }
    tcp::acceptor& Acceptor() { return *acceptorOwner; }

    awaitable<void> Listen();
    awaitable<void> Serve(tcp::socket socket, std::string remote);
    bool Admit(const std::string& remote);
    void Leave(const std::string& remote);
    void Record(std::string method, std::string route, int status, std::chrono::steady_clock::time_point began,
                std::string client = {}) const;
    awaitable<Response> Handle(Request request);
    awaitable<bool> Send(Stream& stream, Response response, unsigned version, bool keepAlive);
    awaitable<void> Drain(Stream& stream);
};

// After refusing a body, reads and drops what the client is still sending
// (at most 4 MiB, at most a second), so it reads the refusal instead of a
// connection reset.
awaitable<void> HttpsServer::Impl::Drain(Stream& stream) {
    // One deadline for the whole loop, not one for each read: a client that trickles bytes cannot
    // extend it.
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(1));
    std::vector<char> sink(std::size_t{64} * 1024);
    std::size_t total = 0;
    beast::error_code ec;
    // The cap is tested between reads, so the total can pass 4 MiB by less than one 64 KiB buffer.
    while (!ec && total < std::size_t{4} * 1024 * 1024) {
        total += co_await stream.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
    }
}

// Runs on the first context for the life of the server. A failed accept or a refused client never
// ends the loop; only a stop or a closed acceptor does.
awaitable<void> HttpsServer::Impl::Listen() {
    auto& acceptor = Acceptor();
    for (;;) {
        // The socket is tied to its context before it is accepted, which settles the thread its
        // connection will live on. With 3 contexts the sockets go to 0, 1, 2, 0 and so on.
        tcp::socket socket(*contexts[nextContext++ % contexts.size()]);
        beast::error_code ec;
        co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
        // Tested before the error: closing the acceptor makes the pending accept fail, and that
        // must end the loop rather than lead to the pause below.
        if (stopping || !acceptor.is_open()) co_return;
        if (ec) {
            // Out of descriptors and the like: breathe, then go on accepting.
            asio::steady_timer pause(*contexts.front(), std::chrono::milliseconds(50));
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        // This coroutine alone raises the count, so nothing can push it past the limit between
        // this test and the increment below. Connections ending on other threads only make room.
        if (connections.load() >= settings.maxConnections) continue;  // the socket closes here
        // Canonical from here on: a client seen as ::ffff:a.b.c.d on a
        // dual-stack listener is a.b.c.d, for every per-address rule and the log.
        std::string remote = socket.remote_endpoint(ec).address().to_string();
        // The peer can be gone already, in which case the address read above means nothing.
        // Nothing has been counted yet, so there is nothing to undo.
        if (ec) continue;
        if (auto canonical = CanonicalAddress(remote)) remote = std::move(*canonical);
        if (!Admit(remote)) continue;
        ++connections;
        // Taken on its own line because the call below moves the socket, and the order in which
        // arguments are evaluated is not fixed.
        auto executor = socket.get_executor();
        asio::co_spawn(executor, Serve(std::move(socket), std::move(remote)), asio::detached);
    }
}

// Takes a slot for the address, or returns false when its limit is reached. Slots are counted by
// RateKey, so all IPv6 clients of one /64 share them. With a limit of 2, the third connection
// finds open at 2 and is refused without being counted. A limit of 0 means none, but connections
// are still counted, so that Leave always has something to give back.
bool HttpsServer::Impl::Admit(const std::string& remote) {
    std::lock_guard lock(peersMutex);
    auto& open = peers[RateKey(remote)];
    if (settings.maxConnectionsPerAddress > 0 && open >= settings.maxConnectionsPerAddress) return false;
    ++open;
    return true;
}

// Gives back one slot taken by Admit, and must be called once for each success. The entry goes
// when its count reaches 0, so the map holds only addresses that are connected now.
void HttpsServer::Impl::Leave(const std::string& remote) {
    std::lock_guard lock(peersMutex);
    const auto found = peers.find(RateKey(remote));
    if (found != peers.end() && --found->second == 0) peers.erase(found);
}

// Hands one finished exchange to the observer, if there is one. It runs on the connection's
// network thread, so a slow observer delays the other connections of that context.
void HttpsServer::Impl::Record(std::string method, std::string route, int status,
                               std::chrono::steady_clock::time_point began, std::string client) const {
    if (!settings.onAnswered) return;
    RequestRecord record{RecordedMethod(std::move(method)), std::move(route), status,
                         std::chrono::steady_clock::now() - began, std::move(client)};
    try {
        settings.onAnswered(record);
    } catch (...) {
        // An observer never stops a connection.
    }
}

// Suspends the connection until the route has replied, and returns that reply. The route is
// started in one of three ways: after a delay, directly on this thread, or on the handler pool.
awaitable<Response> HttpsServer::Impl::Handle(Request request) {
    auto executor = co_await asio::this_coro::executor;
    // The route runs on the handler pool; its Reply, from whatever thread sends
    // it (a route thread or the database writer), resumes this connection on
    // its own context's thread.
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Response)>(
        [this, executor](auto handler, Request req) {
            // The completion handler can only be moved, while the Reply that holds it is copied
            // into the closures below; sharing it makes those copies possible.
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            // The response is posted even when the route runs inline. The coroutine must not
            // resume inside the initiating call, nor on the thread of whoever replies.
            Reply reply([shared, executor](Response r) {
                asio::post(executor, [shared, r = std::move(r)]() mutable { (*shared)(std::move(r)); });
            });
            const auto delay = settings.routeDelay ? settings.routeDelay(req.path) : std::chrono::milliseconds(0);
            if (delay > std::chrono::milliseconds(0)) {
                // Waits on a timer, not on a handler thread, so other routes keep going.
                auto timer = std::make_shared<asio::steady_timer>(*handlers, delay);
                timer->async_wait([this, timer, req = std::move(req), reply](const boost::system::error_code&) {
                    router.Dispatch(req, reply);
                });
                return;
            }
            // An inline route occupies the network thread until Dispatch returns, and the other
            // connections of that context wait meanwhile.
            if (settings.inlineRoutes && router.RunsInline(req)) {
                router.Dispatch(req, reply);
                return;
            }
            asio::post(*handlers, [this, req = std::move(req), reply]() { router.Dispatch(req, reply); });
        },
        asio::use_awaitable, std::move(request));
}

// Writes one response and returns whether the write succeeded; false covers a timeout as well as a
// lost peer. The caller must then give up the connection, since part of the answer may have gone
// out.
awaitable<bool> HttpsServer::Impl::Send(Stream& stream, Response response, unsigned version, bool keepAlive) {
    bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(response.status), version};
    res.set(bhttp::field::content_type, response.contentType);
    res.set(bhttp::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    // Set after the defaults and with set(), which replaces: a route that supplies its own
    // Cache-Control overrides "no-store".
    for (const auto& [name, value] : response.headers) res.set(name, value);
    res.keep_alive(keepAlive);
    res.body() = std::move(response.body);
    // Works out Content-Length from the body, so it must follow the assignment of the body.
    res.prepare_payload();
    beast::get_lowest_layer(stream).expires_after(settings.writeTimeout);
    beast::error_code ec;
    co_await bhttp::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
}

// Runs one connection from the TLS handshake to its close, one request at a time. Each phase sets
// its own deadline just before it waits: handshake, idle, read, write. Leaving the loop with break
// leads to the TLS shutdown at the end, while co_return skips it.
awaitable<void> HttpsServer::Impl::Serve(tcp::socket socket, std::string remote) {
    // Undoes what Listen counted, however the coroutine ends, a failed handshake or the
    // destruction of its frame included. It is declared before the stream and so destroyed after
    // it: a slot becomes free once the socket is closed, not before.
    struct Departure {
        Impl& impl;
        const std::string& remote;
        ~Departure() {
            impl.Leave(remote);
            --impl.connections;
        }
    } departure{*this, remote};

    beast::error_code ec;
    Stream stream(std::move(socket), tls);
    auto& lowest = beast::get_lowest_layer(stream);
    lowest.expires_after(settings.handshakeTimeout);
    co_await stream.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;

    // Lives outside the loop because a read may bring in bytes of the next request, which the next
    // turn must find here.
    beast::flat_buffer buffer;
    bool peerGone = false;
    for (;;) {
        // A parser handles a single message, so each request gets a new one.
        bhttp::request_parser<bhttp::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(settings.headerLimit));
        parser.body_limit(settings.bodyLimit);
        // Covers both the wait for the next request and the reading of its header.
        lowest.expires_after(settings.idleTimeout);
        co_await bhttp::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        if (!ec) {
            auto& head = parser.get();
            // Such a client holds its body back until it is told to go on; without this answer,
            // both sides would wait until the read deadline.
            if (head[bhttp::field::expect] == "100-continue" && !parser.is_done()) {
                bhttp::response<bhttp::empty_body> proceed{bhttp::status::continue_, head.version()};
                lowest.expires_after(settings.writeTimeout);
                co_await bhttp::async_write(stream, proceed, asio::redirect_error(asio::use_awaitable, ec));
                if (ec) break;
            }
            // A request without a body is complete once its header has been read.
            if (!parser.is_done()) {
                lowest.expires_after(settings.readTimeout);
                co_await bhttp::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
            }
        }
        // The clock starts when the request has been read, so recorded durations cover the route
        // and the writing of the answer but not a slow upload.
        const auto began = std::chrono::steady_clock::now();
        if (ec) {
            // The method can be trusted to be there only once the header is complete; before that,
            // "-" is recorded.
            const std::string method = parser.is_header_done() ? std::string(parser.get().method_string()) : "-";
            if (ec == bhttp::error::body_limit) {
                // Answered as HTTP/1.1 (11), since the request may not have been parsed far enough
                // to know its version, and closed, since the place where the next request starts
                // is unknown.
                co_await Send(stream, Response::Error(413, "Requête trop volumineuse."), 11, false);
                Record(method, "(invalide)", 413, began);
                co_await Drain(stream);
            } else if (ec == bhttp::error::header_limit) {
                co_await Send(stream, Response::Error(431, "En-têtes trop volumineux."), 11, false);
                Record(method, "(invalide)", 431, began);
            } else if (IsProtocolError(ec)) {
                co_await Send(stream, Response::Error(400, "Requête HTTP invalide."), 11, false);
                Record(method, "(invalide)", 400, began);
            }
            // A peer that hung up gets no TLS farewell: it would only be refused.
            peerGone = ec == bhttp::error::end_of_stream || ec == asio::ssl::error::stream_truncated ||
                       ec == asio::error::eof || ec == asio::error::connection_reset;
            break;  // closed, timed out, or answered above
        }

        auto message = parser.release();
        // Decided before the route runs. If a stop begins later, this answer still announces an
        // open connection, and the next request on it gets the 503 below.
        const bool keepAlive = message.keep_alive() && !stopping;
        const unsigned version = message.version();
        Request request;
        request.method = std::string(message.method_string());
        const std::string_view target(message.target().data(), message.target().size());
        // For "/a?b=1" the path is "/a" and the query "b=1". Without a mark, find gives npos and
        // substr takes the whole target.
        const auto mark = target.find('?');
        request.path = std::string(target.substr(0, mark));
        if (mark != std::string_view::npos) request.query = std::string(target.substr(mark + 1));
        request.contentType = std::string(message[bhttp::field::content_type]);
        request.authorization = std::string(message[bhttp::field::authorization]);
        std::string forwardedFor;
        if (!settings.trustedProxies.Empty()) {
            // Every line, in order: a list split over several lines is one list.
            const auto [first, last] = message.equal_range("X-Forwarded-For");
            for (auto line = first; line != last; ++line) {
                if (!forwardedFor.empty()) forwardedFor += ',';
                forwardedFor.append(line->value().data(), line->value().size());
            }
        }
        request.remoteAddress = ClientAddress(remote, forwardedFor, settings.trustedProxies);
        request.body = std::move(message.body());
        // Paths the router does not know share one label, so that arbitrary URLs do not each make
        // a new route in the records.
        std::string route = router.Knows(request.path) ? request.path : "(inconnue)";
        // Copies, because the request itself is moved into Handle before Record needs them.
        std::string method = request.method;
        std::string client = request.remoteAddress;

        if (stopping) {
            // Nothing new starts once a stop began: the client may send it again.
            auto busy = Response::Error(503, "Service en cours d’arrêt. Réessayez dans quelques instants.");
            busy.headers.emplace_back("Retry-After", "2");
            co_await Send(stream, std::move(busy), version, false);
            Record(std::move(method), std::move(route), 503, began, std::move(client));
            break;
        }
        {
            std::lock_guard lock(inFlightMutex);
            ++inFlight;
        }
        Response response = co_await Handle(std::move(request));
        // Read now, since the next statement moves the response away.
        const int status = response.status;
        const bool sent = co_await Send(stream, std::move(response), version, keepAlive);
        // A status of 0 records that the answer could not be written, whatever the route had
        // decided.
        Record(std::move(method), std::move(route), sent ? status : 0, began, std::move(client));
        {
            // Counted until the answer is written: a stop waits for it.
            std::lock_guard lock(inFlightMutex);
            --inFlight;
        }
        inFlightDone.notify_all();
        if (!sent || !keepAlive) break;
    }
    if (peerGone) co_return;
    // Gives the peer two seconds to complete the TLS close; the result no longer matters.
    lowest.expires_after(std::chrono::seconds(2));
    co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
}

HttpsServer::HttpsServer(ServerSettings settings, const Router& router)
    : impl_(std::make_unique<Impl>(std::move(settings), router)) {}

// Stops without any grace for answers still on their way, unless Quiesce already ran. A route that
// is running is still waited for, because Quiesce joins the handler pool.
HttpsServer::~HttpsServer() {
    impl_->settings.stopGrace = std::chrono::milliseconds(0);
    Stop(std::chrono::milliseconds(0));
}

// Opens the listening socket, apart from Run, so that a bad address or a port in use throws to the
// caller before any thread exists. The first address the host resolves to is used. Each step runs
// only if the previous ones succeeded, so the message carries the first error.
void HttpsServer::Bind() {
    auto& s = impl_->settings;
    beast::error_code ec;
    tcp::resolver resolver(*impl_->contexts.front());
    auto results = resolver.resolve(s.host, std::to_string(s.port), tcp::resolver::numeric_service, ec);
    if (ec || results.empty()) throw std::runtime_error("Adresse d’écoute introuvable : " + s.host);
    const tcp::endpoint endpoint = results.begin()->endpoint();
    auto& acceptor = impl_->Acceptor();
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        throw std::runtime_error("Écoute impossible sur " + s.host + ":" + std::to_string(s.port) + " (" +
                                 ec.message() + ")");
    }
}

// Call after Bind. The pool is created first because a connection may need it as soon as the
// threads run; Listen is only queued until the first context starts.
void HttpsServer::Run() {
    const auto& s = impl_->settings;
    impl_->handlers = std::make_unique<asio::thread_pool>(static_cast<std::size_t>(std::max(1, s.handlerThreads)));
    asio::co_spawn(*impl_->contexts.front(), impl_->Listen(), asio::detached);
    for (auto& context : impl_->contexts) {
        impl_->keepRunning.push_back(asio::make_work_guard(*context));
        impl_->threads.emplace_back([c = context.get()] { c->run(); });
    }
}

// Tells the port really bound, which matters when the settings ask for port 0 and the system picks
// one. Gives 0 while the acceptor is not open.
unsigned short HttpsServer::Port() const {
    beast::error_code ec;
    return impl_->Acceptor().local_endpoint(ec).port();
}

std::size_t HttpsServer::OpenConnections() const { return impl_->connections.load(); }

// First half of a stop: refuses new work, waits up to stopGrace for the requests in flight, then
// lets the routes finish. The network threads keep running, so late answers can still be sent. It
// must not be called from a route or network thread, since joining the pool from one of its own
// threads would never end.
void HttpsServer::Quiesce() {
    auto& impl = *impl_;
    if (impl.quiesced) return;
    impl.quiesced = true;
    impl.stopping = true;
    // Closed on the first context's thread, where Listen is using the acceptor, which must not be
    // touched from two threads at once.
    asio::post(*impl.contexts.front(), [&impl] {
        beast::error_code ec;
        impl.Acceptor().close(ec);
    });
    {
        std::unique_lock lock(impl.inFlightMutex);
        impl.inFlightDone.wait_for(lock, impl.settings.stopGrace, [&impl] { return impl.inFlight == 0; });
    }
    // A route still running finishes here; a write it queued is then the
    // store's to commit, and its answer goes out on the connection still open.
    if (impl.handlers) impl.handlers->join();
}

// Second half: runs Quiesce if that was not done, waits up to drain for the answers still to be
// written, then ends the network threads. Calling Quiesce first on its own lets the owner have
// queued writes committed in between, while their connections are still open. A second call does
// nothing.
void HttpsServer::Stop(std::chrono::milliseconds drain) {
    auto& impl = *impl_;
    if (impl.stopped) return;
    Quiesce();
    impl.stopped = true;
    {
        std::unique_lock lock(impl.inFlightMutex);
        impl.inFlightDone.wait_for(lock, drain, [&impl] { return impl.inFlight == 0; });
    }
    // Pending operations are abandoned, not completed: suspended connections stay frozen until
    // ~Impl destroys the contexts and their frames with them.
    for (auto& context : impl.contexts) context->stop();
    for (auto& t : impl.threads) t.join();
    impl.threads.clear();
    if (impl.handlers) impl.handlers->join();
}

// A small HTTP server for a single page, with everything on one thread: accepting, reading,
// building the page and writing. No lock is needed for that reason, but a slow page() holds up all
// other clients. The acceptor is built on the context, so it must stay declared after it.
struct PlainTextListener::Impl {
    std::string host;
    unsigned short port;
    std::string path;
    std::function<std::string()> page;
    asio::io_context context{1};
    tcp::acceptor acceptor{context};
    std::thread thread;
    // Scrapers are few: more connections than this at once are closed at
    // once, and a failed accept (out of descriptors) waits before the next,
    // so a flood costs neither memory nor a spinning processor.
    static constexpr int kMaxConnections = 16;
    int open = 0;  // only the listener's one thread touches it

    awaitable<void> Listen() {
        for (;;) {
            tcp::socket socket(context);
            beast::error_code ec;
            co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
            if (!acceptor.is_open()) co_return;
            if (ec) {
                asio::steady_timer pause(context, std::chrono::milliseconds(50));
                co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                continue;
            }
            // With 16 connections open, the 17th is accepted and dropped without an answer.
            if (open >= kMaxConnections) continue;  // the socket closes here
            ++open;
            // The completion handler runs whether Answer returns or throws, so the slot is given
            // back in both cases and an exception ends only that connection.
            asio::co_spawn(context, Answer(std::move(socket)), [this](const std::exception_ptr&) { --open; });
        }
    }

    // Handles one request and closes. The empty_body parser fails on a request that carries a
    // body, which is then closed without an answer, as is one that is malformed or too slow.
    awaitable<void> Answer(tcp::socket socket) {
        beast::tcp_stream stream(std::move(socket));
        beast::flat_buffer buffer;
        bhttp::request_parser<bhttp::empty_body> parser;
        parser.header_limit(8 * 1024);
        // Set once, so reading the request and writing the page share these five seconds.
        stream.expires_after(std::chrono::seconds(5));
        beast::error_code ec;
        co_await bhttp::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        const auto& req = parser.get();
        const std::string_view target(req.target().data(), req.target().size());
        bhttp::response<bhttp::string_body> res;
        res.version(req.version());
        res.keep_alive(false);
        // The query string is left out of the comparison, so path and path?x=1 both give the page.
        // Methods other than GET, HEAD included, get the 404.
        if (req.method() != bhttp::verb::get || target.substr(0, target.find('?')) != path) {
            res.result(bhttp::status::not_found);
            res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
            res.body() = "Introuvable.\n";
        } else {
            res.result(bhttp::status::ok);
            res.set(bhttp::field::content_type, "text/plain; version=0.0.4; charset=utf-8");
            try {
                // page() is the caller's code and may throw; the status set above is then replaced
                // by a 500 and the client still gets an answer.
                res.body() = page();
            } catch (const std::exception&) {
                res.result(bhttp::status::internal_server_error);
                res.body() = "Erreur interne.\n";
            }
        }
        res.prepare_payload();
        co_await bhttp::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
        stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    }
};

PlainTextListener::PlainTextListener(std::string host, unsigned short port, std::string path,
                                     std::function<std::string()> page)
    : impl_(std::make_unique<Impl>()) {
    impl_->host = std::move(host);
    impl_->port = port;
    impl_->path = std::move(path);
    impl_->page = std::move(page);
}

PlainTextListener::~PlainTextListener() { Stop(); }

// Opens the socket on the calling thread, so that a failure throws to the caller, and starts the
// thread last. The page function must be ready to be called from that thread.
void PlainTextListener::Start() {
    auto& impl = *impl_;
    beast::error_code ec;
    tcp::resolver resolver(impl.context);
    auto results = resolver.resolve(impl.host, std::to_string(impl.port), tcp::resolver::numeric_service, ec);
    if (ec || results.empty()) throw std::runtime_error("Adresse d’écoute introuvable : " + impl.host);
    const tcp::endpoint endpoint = results.begin()->endpoint();
    impl.acceptor.open(endpoint.protocol(), ec);
    if (!ec) impl.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) impl.acceptor.bind(endpoint, ec);
    if (!ec) impl.acceptor.listen(64, ec);
    if (ec) {
        throw std::runtime_error("Écoute impossible sur " + impl.host + ":" + std::to_string(impl.port) + " (" +
                                 ec.message() + ")");
    }
    asio::co_spawn(impl.context, impl.Listen(), asio::detached);
    impl.thread = std::thread([&impl] { impl.context.run(); });
}

unsigned short PlainTextListener::Port() const {
    beast::error_code ec;
    return impl_->acceptor.local_endpoint(ec).port();
}

// Does nothing if the listener was never started or has already been stopped. A page being built
// is finished first, but answers not yet written are dropped. It must not be called from page(),
// as the thread would then join itself.
void PlainTextListener::Stop() {
    auto& impl = *impl_;
    if (!impl.thread.joinable()) return;
    asio::post(impl.context, [&impl] {
        beast::error_code ec;
        impl.acceptor.close(ec);
    });
    impl.context.stop();
    impl.thread.join();
}

}  // namespace norvale::server::http
