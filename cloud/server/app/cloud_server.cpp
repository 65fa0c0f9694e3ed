#include "cloud/server/app/cloud_server.h"

#include <algorithm>
#include <iostream>
#include <thread>

#include "cloud/server/app/domains.h"
#include "cloud/server/store/open_store.h"

namespace norvale::server {

CloudServer::CloudServer(CloudServerOptions options) : options_(std::move(options)) {
    const Clock& local = options_.clock ? *options_.clock : RealClock::Instance();
    store_ = store::OpenStore(options_.database, options_.createDatabase, options_.http.handlerThreads + 2,
                              FullSchema(), options_.databaseLimits);
    if (options_.databaseClock) {
        bool shared = false;
        store_->Read([&](store::Connection& c) { shared = c.SqlDialect() == store::Dialect::Postgres; });
        // One SQLite file is served from one machine: its clock is the clock.
        if (shared) {
            databaseClock_ = std::make_unique<store::DatabaseClock>(*store_, local, options_.databaseClockRefresh);
        }
    }
    const Clock& clock = databaseClock_ ? static_cast<const Clock&>(*databaseClock_) : local;
    const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    const int hashers = options_.hashThreads > 0 ? options_.hashThreads : std::min(cores, 4);
    hasher_ = std::make_unique<auth::PasswordHasher>(options_.hashCost, hashers);
    hashing_ = std::make_unique<auth::HashingPool>(hashers, options_.hashQueue);
    sessions_ = std::make_unique<auth::Sessions>(*store_, clock, options_.service.sessionIdle);
    throttle_ = std::make_unique<auth::SignInThrottle>(*store_, clock, options_.throttle);
    discord_ = std::make_unique<notify::DiscordNotifier>(options_.discord);
    context_ = std::unique_ptr<Context>(
        new Context{*store_, clock, *hasher_, *hashing_, *sessions_, *throttle_, options_.service, {}, {}, *discord_});
    RegisterAllRoutes(router_, *context_);
    // A read the database could not serve (unreachable, timed out): the
    // client may simply try again, as after a write that could not be made.
    router_.AnswerFailures([](const std::exception_ptr& failure) -> std::optional<http::Response> {
        try {
            std::rethrow_exception(failure);
        } catch (const store::StoreError& e) {
            std::cerr << "norvale-cloud: stockage : " << e.what() << std::endl;
            return http::Response::Error(503, "Lecture impossible pour le moment. Réessayez.");
        } catch (...) {
            return std::nullopt;
        }
    });
    store_->OnBatch([this](std::size_t size) { metrics_.Committed(size); });
    if (options_.accessLog) accessLog_ = std::make_unique<ops::AccessLog>(*options_.accessLog);
    auto http = options_.http;
    store_->Read([&http](store::Connection& c) {
        http.inlineRoutes = http.inlineRoutes && c.SqlDialect() == store::Dialect::Sqlite;
    });
    http.onAnswered = [this, tail = http.onAnswered](const http::RequestRecord& r) {
        metrics_.Answered(r);
        if (accessLog_) accessLog_->Add(r);
        if (tail) tail(r);
    };
    https_ = std::make_unique<http::HttpsServer>(std::move(http), router_);
    auto cleanUp = options_.cleanUp;
    cleanUp.throttleWindow = options_.throttle.window;
    cleanup_ = std::make_unique<ops::PeriodicCleanUp>(*store_, *sessions_, clock, cleanUp);
    if (options_.metricsListen) {
        metricsListener_ =
            std::make_unique<http::PlainTextListener>(options_.metricsListen->first, options_.metricsListen->second,
                                                      "/metrics", [this] { return MetricsText(); });
    }
    if (options_.smtp) smtp_ = std::make_unique<mail::SmtpSender>(*store_, clock, *options_.smtp);
    if (discord_->Configured()) {
        discordSweeper_ =
            std::make_unique<notify::DiscordQueueSweeper>(*store_, clock, *discord_, options_.discord->sweepInterval);
    }
}

CloudServer::~CloudServer() { Stop(); }

void CloudServer::Start() {
    https_->Bind();
    // Known before the first request: links in mails start with it.
    if (context_->settings.publicOrigin.empty()) {
        const auto& host = options_.http.host;
        const bool v6 = host.find(':') != std::string::npos;
        context_->settings.publicOrigin =
            "https://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(https_->Port());
    }
    if (metricsListener_) metricsListener_->Start();
    if (databaseClock_) databaseClock_->Start();
    discord_->Start();
    if (discordSweeper_) discordSweeper_->Start();
    https_->Run();
    cleanup_->Start();
    if (smtp_) smtp_->Start();
}

unsigned short CloudServer::Port() const { return https_->Port(); }

unsigned short CloudServer::MetricsPort() const { return metricsListener_ ? metricsListener_->Port() : 0; }

std::string CloudServer::MetricsText() {
    ops::Metrics::Gauges g;
    g.openConnections = OpenConnections();
    g.writeQueue = store_->Queued();
    g.hashingQueue = hashing_->Waiting();
    g.accessLogDropped = accessLog_ ? accessLog_->Dropped() : 0;
    try {
        store_->Read([&](store::Connection& c) {
            g.mailOutbox = static_cast<std::size_t>(
                c.QueryInt("SELECT count(*) FROM courriels WHERE date_envoi IS NULL AND corps <> ''").value_or(0));
        });
    } catch (const store::StoreError&) {
        // The page goes out without this gauge's value rather than not at all.
    }
    return metrics_.Render(g);
}

void CloudServer::Stop() {
    if (stopped_) return;
    stopped_ = true;
    // Order matters: no new request, and the routes under way finish; then
    // the writes they queued are committed while the connections are still
    // open, so every committed write is answered (a Discord post still
    // pending gives up, its write stands); only then do the connections close.
    if (metricsListener_) metricsListener_->Stop();
    if (smtp_) smtp_->Stop();
    if (discordSweeper_) discordSweeper_->Stop();
    cleanup_->Stop();
    https_->Quiesce();
    // A hash still running may queue a write: it ends before the store closes.
    hashing_->Stop();
    if (databaseClock_) databaseClock_->Stop();
    store_->Close();
    discord_->Stop();
    https_->Stop();
    https_.reset();
    if (accessLog_) accessLog_->Stop();
}

}  // namespace norvale::server
