#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "cloud/server/app/context.h"
#include "cloud/server/http/https_server.h"
#include "cloud/server/mail/smtp_sender.h"
#include "cloud/server/notify/discord_queue.h"
#include "cloud/server/ops/access_log.h"
#include "cloud/server/ops/cleanup.h"
#include "cloud/server/ops/metrics.h"
#include "cloud/server/store/database_clock.h"
#include "cloud/server/store/postgres/postgres_connection.h"
#include "cloud/server/store/store.h"

namespace norvale::server {

struct CloudServerOptions {
    // A SQLite file, or a postgresql:// URL (see store::OpenStore).
    std::string database;
    bool createDatabase = false;           // serve refuses a missing SQLite file; tests create one
    store::DatabaseLimits databaseLimits;  // PostgreSQL only
    http::ServerSettings http;
    // Empty publicOrigin: "https://HOST:PORT" of the listening address.
    ServiceSettings service;
    auth::HashCost hashCost = auth::HashCost::Interactive;
    auth::ThrottleLimits throttle;
    // Password hashing: its own threads (0: as many as the machine has
    // cores, at most 4) and the requests that may wait for them.
    int hashThreads = 0;
    std::size_t hashQueue = 32;
    std::optional<mail::SmtpSettings> smtp;
    // None: notifications answer "non configurée".
    std::optional<notify::DiscordSettings> discord;
    const Clock* clock = nullptr;  // the real clock when null
    // On PostgreSQL, the database's time (read at start and every
    // `databaseClockRefresh`, run on `clock`'s monotonic time in between), so
    // that instances on several machines share one clock; on SQLite `clock`.
    bool databaseClock = false;
    std::chrono::seconds databaseClockRefresh{60};
    // One line per answered request (method, route, status, duration); none when null.
    std::ostream* accessLog = nullptr;
    // Host and port of the plain-HTTP listener of GET /metrics; none when absent.
    std::optional<std::pair<std::string, unsigned short>> metricsListen;
    ops::CleanUpSettings cleanUp;
};

// The whole service in one object: storage, sessions, routes, HTTPS and mail.
// `norvale-cloud serve` runs one; tests run one in their own process.
class CloudServer {
public:
    // Opens the database (applying migrations) and loads the certificate;
    // throws std::runtime_error or store::StoreError with a French text.
    explicit CloudServer(CloudServerOptions options);
    ~CloudServer();
    CloudServer(const CloudServer&) = delete;
    CloudServer& operator=(const CloudServer&) = delete;

    // Listens and serves; Port() is known once this returns.
    void Start();
    unsigned short Port() const;
    std::size_t OpenConnections() const { return https_ ? https_->OpenConnections() : 0; }
    // The port of the metrics listener (0 without one).
    unsigned short MetricsPort() const;
    // The metrics page, in the Prometheus text format.
    std::string MetricsText();
    // One clean-up round now, waited for: the rows it changed.
    std::int64_t CleanUpNow() { return cleanup_->RunNow(); }
    // Finishes the requests under way, commits what is queued and closes the
    // database cleanly. Idempotent.
    void Stop();

    Context& Ctx() { return *context_; }
    store::Store& Store() { return *store_; }
    const http::Router& Routes() const { return router_; }

private:
    CloudServerOptions options_;
    std::unique_ptr<store::Store> store_;
    std::unique_ptr<store::DatabaseClock> databaseClock_;  // null: the local clock
    std::unique_ptr<auth::PasswordHasher> hasher_;
    std::unique_ptr<auth::HashingPool> hashing_;
    std::unique_ptr<auth::Sessions> sessions_;
    std::unique_ptr<auth::SignInThrottle> throttle_;
    std::unique_ptr<notify::DiscordNotifier> discord_;
    std::unique_ptr<notify::DiscordQueueSweeper> discordSweeper_;
    std::unique_ptr<Context> context_;
    http::Router router_;
    ops::Metrics metrics_;
    std::unique_ptr<ops::AccessLog> accessLog_;  // outlives https_, whose threads write to it
    std::unique_ptr<ops::PeriodicCleanUp> cleanup_;
    std::unique_ptr<http::PlainTextListener> metricsListener_;
    std::unique_ptr<http::HttpsServer> https_;
    std::unique_ptr<mail::SmtpSender> smtp_;
    bool stopped_ = false;
};

}  // namespace norvale::server
