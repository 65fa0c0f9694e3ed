/*
 * Plays many drivers at once against running server instances, over TLS, and measures how their
 * reports are answered. RunLoad builds the shared state and runs one coroutine, Coordinate, which
 * spawns a DriveAndHold per plan; each of those owns a Connection and runs Drive, whose service
 * opening and reports go through Exchange. Everything runs on the thread that calls RunLoad, so
 * the shared counters, times and timers need no lock. The order is fixed: all drivers settle their
 * first connection, t0 is taken, then the waiting ones are released, and RunLoad turns the
 * collected times into figures once no coroutine is left.
 */
#include "cloud/server/http/asio_compat.h"  // first: Boost 1.74's Asio needs <utility>

#include "bench/cloud_driving/load_driver.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "common/protocol.h"

namespace norvale::bench {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using Json = nlohmann::ordered_json;
using Steady = std::chrono::steady_clock;

// With this token a failed operation throws from co_await; waits that get cancelled on purpose use
// redirect_error instead.
constexpr auto kUse = asio::use_awaitable;
constexpr auto kHeartbeat = std::chrono::seconds(10);

// State of one run, used by its coroutines and changed only between their suspensions. RunLoad
// initialises it by position, so a member added or moved here must be matched there.
struct Shared {
    const LoadSettings& settings;
    asio::io_context& io;
    asio::ssl::context& tls;
    std::vector<tcp::endpoint> endpoints;
    int settled = 0;  // drivers connected or failed to
    bool started = false;
    std::vector<asio::steady_timer*> waiting;  // of the drivers waiting for the others
    Steady::time_point t0;
    // Starts at the maximum so that the first std::min takes the first real send time.
    Steady::time_point firstSend = Steady::time_point::max();
    Steady::time_point lastSend;
    Steady::time_point lastAck;
    long sent = 0;
    std::vector<double> lagMs;
    int finished = 0;  // drivers done, whatever their outcome
    // Never expires by itself: it is only a signal, given by cancelling it.
    asio::steady_timer allDone{io, Steady::time_point::max()};
};

// One driver's keep-alive connection; reopened after a transport failure.
class Connection {
public:
    Connection(Shared& shared, tcp::endpoint endpoint) : shared_(shared), endpoint_(std::move(endpoint)) {}

    // Builds a new stream each time, since a TLS stream serves one session only; replacing the old
    // one closes its socket. The 30 s cover connect and handshake together.
    asio::awaitable<void> Open() {
        stream_.emplace(shared_.io, shared_.tls);
        stream_->set_verify_callback(asio::ssl::host_name_verification(shared_.settings.host));
        beast::get_lowest_layer(*stream_).expires_after(std::chrono::seconds(30));
        co_await beast::get_lowest_layer(*stream_).async_connect(endpoint_, kUse);
        co_await stream_->async_handshake(asio::ssl::stream_base::client, kUse);
        // Bytes left from the previous connection would otherwise be read as the start of the next
        // answer.
        buffer_.clear();
    }

    // A request without a body that keeps the connection in use; throws on a transport failure.
    asio::awaitable<int> Get(const std::string& target) {
        bhttp::request<bhttp::empty_body> request{bhttp::verb::get, target, 11};
        request.set(bhttp::field::host, shared_.settings.host);
        request.keep_alive(true);
        beast::get_lowest_layer(*stream_).expires_after(std::chrono::seconds(30));
        co_await bhttp::async_write(*stream_, request, kUse);
        bhttp::response<bhttp::string_body> response;
        // The body is read though only the status is used: left unread, it would come before the
        // next answer on this connection.
        co_await bhttp::async_read(*stream_, buffer_, response, kUse);
        co_return static_cast<int>(response.result_int());
    }

    // The answer's status and body; throws on a transport failure.
    asio::awaitable<std::pair<int, std::string>> Post(const std::string& target, const std::string& token,
                                                      const std::string& body) {
        bhttp::request<bhttp::string_body> request{bhttp::verb::post, target, 11};
        request.set(bhttp::field::host, shared_.settings.host);
        request.set(bhttp::field::authorization, "Bearer " + token);
        request.set(bhttp::field::content_type, "application/json; charset=utf-8");
        request.keep_alive(true);
        request.body() = body;
        request.prepare_payload();
        // One deadline for the write and the read together; when it passes, the pending operation
        // throws and Exchange counts a lost answer.
        beast::get_lowest_layer(*stream_).expires_after(std::chrono::seconds(30));
        co_await bhttp::async_write(*stream_, request, kUse);
        bhttp::response<bhttp::string_body> response;
        co_await bhttp::async_read(*stream_, buffer_, response, kUse);
        co_return std::pair<int, std::string>{static_cast<int>(response.result_int()), std::move(response.body())};
    }

private:
    Shared& shared_;
    tcp::endpoint endpoint_;
    std::optional<beast::ssl_stream<beast::tcp_stream>> stream_;
    // Kept between requests, because a read may take in more bytes than the answer it completes.
    beast::flat_buffer buffer_;
};

// Sends one request until it is answered: a lost answer or a 5xx is sent
// again unchanged (the server recognises the repeat), a 4xx ends the driver.
void Failed(DriverResult& result, std::string text) {
    // The first text is kept for good and the last one is overwritten; the copy must come before
    // the move below.
    if (result.firstFailure.empty()) result.firstFailure = text;
    result.failure = std::move(text);
}

// Returns the parsed answer, or nullopt once the driver must give up; the reason is then in
// result. Attempts follow each other without a pause.
asio::awaitable<std::optional<Json>> Exchange(Shared& shared, Connection& conn, DriverResult& result,
                                              const std::string& target, const std::string& token, const Json& body) {
    const std::string text = body.dump();
    for (int attempt = 1; attempt <= shared.settings.attempts; ++attempt) {
        if (attempt > 1) {
            // Any attempt after the first reopens the connection, after a 5xx as well as after a
            // transport failure. A reopening that fails uses up the attempt: with 5 attempts, a
            // server that is gone gets one send and four reconnections.
            ++result.resent;
            try {
                co_await conn.Open();
            } catch (const std::exception& e) {
                Failed(result, std::string("reconnexion : ") + e.what());
                continue;
            }
        }
        try {
            auto [status, answer] = co_await conn.Post(target, token, text);
            if (status == 200) {
                // The false makes bad JSON come back as a discarded value, which is no object,
                // instead of throwing into the catch below and being sent again.
                Json parsed = Json::parse(answer, nullptr, false);
                if (parsed.is_object()) co_return parsed;
                Failed(result, "réponse illisible : " + answer);
                co_return std::nullopt;
            }
            Failed(result, "HTTP " + std::to_string(status) + " " + answer);
            if (status < 500) co_return std::nullopt;
        } catch (const std::exception& e) {
            Failed(result, e.what());
        }
    }
    co_return std::nullopt;
}

asio::awaitable<void> Drive(Shared& shared, Connection& conn, const DriverPlan& plan, DriverResult& result,
                            std::size_t index, std::size_t count) {
    const auto& s = shared.settings;
    bool connected = false;
    try {
        co_await conn.Open();
        connected = true;
    } catch (const std::exception& e) {
        Failed(result, std::string("connexion : ") + e.what());
    }
    // Counted on success and on failure alike: Coordinate waits for this number to reach the
    // number of plans, and would wait for ever on a driver left out.
    ++shared.settled;
    if (!connected) co_return;
    // Opening thousands of connections takes a while, and a server closes one
    // that stays idle (30 s): until every driver is connected, each asks for
    // the health page now and then.
    asio::steady_timer wait(shared.io);
    // No suspension lies between the count above and the wait below, so Coordinate finds every
    // connected driver's timer in this list.
    shared.waiting.push_back(&wait);
    while (!shared.started) {
        boost::system::error_code ignored;
        wait.expires_after(kHeartbeat);
        co_await wait.async_wait(asio::redirect_error(kUse, ignored));
        if (shared.started) break;
        // A handler may not contain co_await, so the catch only notes the failure and the
        // reopening happens after it.
        bool alive = true;
        try {
            alive = co_await conn.Get("/healthz") == 200;
        } catch (const std::exception&) {
            alive = false;
        }
        if (alive) continue;
        try {
            co_await conn.Open();
        } catch (const std::exception& e) {
            Failed(result, std::string("connexion : ") + e.what());
        }
    }

    // Starts spread over one interval, as drivers who did not all start at
    // once; each then reports on its own clock, counted from its planned
    // start, so the rate offered stays even however the starts were answered.
    asio::steady_timer timer(shared.io);
    // With 200 drivers and 100 ms, driver 50 starts 25 ms after t0. The division is in whole
    // milliseconds, so drivers 0 and 1 both start at 0.
    const auto base = shared.t0 + s.interval * static_cast<long>(index) / static_cast<long>(count);
    timer.expires_at(base);
    co_await timer.async_wait(kUse);

    const Json start{{"service_id", plan.serviceId},
                     {"numero_omsi", plan.numeroOmsi},
                     {"fichier_bus", plan.fichierBus},
                     {"numero_parc", plan.numeroParc},
                     {"conflit_confirme", false}};
    auto started = co_await Exchange(shared, conn, result, "/api/conducteur/service", plan.token, start);
    if (!started) co_return;
    // One round more than the reports: with 10 reports, seq 11 is the end and repeats the total of
    // seq 10.
    for (int seq = 1; seq <= s.reports + 1; ++seq) {
        const auto due = base + s.interval * seq;
        // A due time that passed while the previous answer was awaited fires at once, so a late
        // driver catches up instead of shifting its schedule.
        timer.expires_at(due);
        co_await timer.async_wait(kUse);
        const bool end = seq > s.reports;
        const Json report{{"service_id", plan.serviceId},
                          {"seq", seq},
                          {"km_local", PlannedKm(seq, s.reports)},
                          {"statut", end ? "Disponible" : "En service"}};
        // Taken once, before Exchange, so the latency includes every resend while sent and lagMs
        // count the report once.
        const auto sent = Steady::now();
        shared.firstSend = std::min(shared.firstSend, sent);
        shared.lastSend = std::max(shared.lastSend, sent);
        ++shared.sent;
        shared.lagMs.push_back(std::chrono::duration<double, std::milli>(sent - due).count());
        auto answer = co_await Exchange(shared, conn, result, "/api/conducteur/telemetrie", plan.token, report);
        if (!answer) co_return;
        const auto& a = *answer;
        // The defaults match no valid report, so a missing field is refused like a wrong one.
        if (a.value("service_id", "") != plan.serviceId || a.value("seq", -1) != seq ||
            a.value("statut", "") != report["statut"] ||
            std::fabs(a.value("km_local", -1.0) - report["km_local"].get<double>()) > 1e-6) {
            Failed(result, "écho refusé : " + a.dump());
            co_return;
        }
        const auto now = Steady::now();
        result.latencyMs.push_back(std::chrono::duration<double, std::milli>(now - sent).count());
        result.acknowledged = seq;
        result.km = a["km_local"].get<double>();
        shared.lastAck = std::max(shared.lastAck, now);
        if (end) {
            result.ended = true;
            // Failures overcome by a resend no longer count once the end is acknowledged;
            // firstFailure keeps their trace.
            result.failure.clear();
        }
    }
}

// A driver keeps its connection until every driver is done, as engines
// that stay open after their service: 5000 drivers hanging up within the
// same second, while others still report, is an artefact of all of them
// starting together, not a load the server meets.
asio::awaitable<void> DriveAndHold(Shared& shared, const DriverPlan& plan, DriverResult& result, std::size_t index,
                                   std::size_t count) {
    Connection conn(shared, shared.endpoints[index % shared.endpoints.size()]);
    co_await Drive(shared, conn, plan, result, index, count);
    // The last driver wakes the others and returns without waiting, since a cancel reaches only
    // waits already pending and nobody would wake it.
    if (++shared.finished == static_cast<int>(count)) {
        shared.allDone.cancel();
        co_return;
    }
    boost::system::error_code ignored;
    co_await shared.allDone.async_wait(asio::redirect_error(kUse, ignored));
}

// Opens the connections a window at a time, then lets every driver go at once.
asio::awaitable<void> Coordinate(Shared& shared, const std::vector<DriverPlan>& plans, LoadResult& out) {
    const auto begin = Steady::now();
    asio::steady_timer poll(shared.io);
    // At least 1: with a window of 0 the loop below would never let the first driver through.
    const int window = std::max(1, shared.settings.connectWindow);
    for (std::size_t i = 0; i < plans.size(); ++i) {
        // The index equals the number already spawned, so the difference is the connections still
        // opening: with a window of 32, driver 32 waits until one has settled.
        while (static_cast<int>(i) - shared.settled >= window) {
            poll.expires_after(std::chrono::milliseconds(1));
            co_await poll.async_wait(kUse);
        }
        asio::co_spawn(shared.io, DriveAndHold(shared, plans[i], out.drivers[i], i, plans.size()), asio::detached);
    }
    while (shared.settled < static_cast<int>(plans.size())) {
        poll.expires_after(std::chrono::milliseconds(1));
        co_await poll.async_wait(kUse);
    }
    // Runs before t0 is taken, so its own time falls into connectSeconds and not into the drivers'
    // schedule.
    if (shared.settings.onConnected) shared.settings.onConnected();
    shared.t0 = Steady::now();
    shared.lastAck = shared.t0;
    out.connectSeconds = std::chrono::duration<double>(shared.t0 - begin).count();
    shared.started = true;
    // A driver busy with a health request has no wait to cancel; it sees the flag when its loop
    // comes round. The pointers are still valid, as no waiting driver leaves Drive before the flag
    // is set.
    for (auto* w : shared.waiting) w->cancel();
}

}  // namespace

// Multiplied from seq rather than summed step by step, so rounding errors do not pile up.
double PlannedKm(int seq, int reports) { return protocol::RoundKm(std::min(seq, reports) * protocol::kReportStepKm); }

LoadResult RunLoad(const LoadSettings& settings, const std::vector<DriverPlan>& plans) {
    asio::io_context io(1);
    asio::ssl::context tls(asio::ssl::context::tls_client);
    tls.load_verify_file(settings.caFile.string());
    tls.set_verify_mode(asio::ssl::verify_peer);
    // Declared after io, so its timer is destroyed before the context it belongs to.
    Shared shared{settings, io, tls, {}, 0, false, {}, {}, Steady::time_point::max(), {}, {}, 0, {}};
    // The host must be a numeric address: make_address resolves no names and throws on one.
    for (const auto port : settings.ports) shared.endpoints.emplace_back(asio::ip::make_address(settings.host), port);
    if (shared.endpoints.empty()) throw std::invalid_argument("no server port");
    LoadResult out;
    // Sized before anything is spawned, because each driver holds a reference to its element and
    // growth would move them.
    out.drivers.resize(plans.size());
    asio::co_spawn(io, Coordinate(shared, plans, out), asio::detached);
    // Returns when no coroutine has work left, which keeps the locals they refer to alive long
    // enough.
    io.run();
    // Without a report firstSend is still the maximum and lagMs is empty, so the figures stay at
    // 0.
    if (shared.sent > 0) {
        out.reportSeconds = std::chrono::duration<double>(shared.lastAck - shared.firstSend).count();
        out.sendSeconds = std::chrono::duration<double>(shared.lastSend - shared.firstSend).count();
        out.sent = shared.sent;
        auto& lag = shared.lagMs;
        std::sort(lag.begin(), lag.end());
        // With 200 lags this takes index 198 of the sorted list, the second largest.
        out.lagP99Ms = lag[std::min(lag.size() - 1, lag.size() * 99 / 100)];
        out.lagMaxMs = lag.back();
    }
    return out;
}

}  // namespace norvale::bench
