#include "cloud/server/testing/in_process_server.h"

#include "cloud/server/domains/accounts/account_records.h"

namespace norvale::server::testing {

struct InProcessServer::RouteDelays {
    std::mutex mutex;
    std::map<std::string, std::chrono::milliseconds> byPath;
    std::map<std::string, int> delayed;
};

InProcessServer::InProcessServer() : InProcessServer(InProcessOptions{}) {}

InProcessServer::InProcessServer(const InProcessOptions& options) : delays_(std::make_shared<RouteDelays>()) {
    CloudServerOptions o;
    o.database = options.database.empty() ? (dir_.Path() / "cloud.db").string() : options.database;
    o.createDatabase = true;
    o.http.host = "127.0.0.1";
    o.http.port = 0;
    o.http.certFile = test_support::TestCertificateAuthority::Shared().CertFile();
    o.http.keyFile = test_support::TestCertificateAuthority::Shared().KeyFile();
    o.http.ioThreads = 2;
    o.http.handlerThreads = 4;
    o.http.routeDelay = [delays = delays_](const std::string& path) {
        std::lock_guard lock(delays->mutex);
        const auto found = delays->byPath.find(path);
        if (found == delays->byPath.end()) return std::chrono::milliseconds(0);
        ++delays->delayed[path];
        return found->second;
    };
    if (options.tuneHttp) options.tuneHttp(o.http);
    o.service.sessionIdle = options.sessionIdle;
    o.hashCost = options.hashCost;
    o.throttle = options.throttle;
    o.hashThreads = options.hashThreads;
    o.hashQueue = options.hashQueue;
    o.smtp = options.smtp;
    o.discord = options.discord;
    o.clock = options.clock;
    if (options.tune) options.tune(o);
    server_ = std::make_unique<CloudServer>(std::move(o));
    server_->Start();
}

InProcessServer::~InProcessServer() { Stop(); }

void InProcessServer::Stop() {
    if (server_) server_->Stop();
}

void InProcessServer::SetRouteDelay(const std::string& path, std::chrono::milliseconds delay) {
    std::lock_guard lock(delays_->mutex);
    if (delay > std::chrono::milliseconds(0)) {
        delays_->byPath[path] = delay;
    } else {
        delays_->byPath.erase(path);
    }
}

int InProcessServer::DelayedRequests(const std::string& path) const {
    std::lock_guard lock(delays_->mutex);
    const auto found = delays_->delayed.find(path);
    return found == delays_->delayed.end() ? 0 : found->second;
}

unsigned short InProcessServer::Port() const { return server_->Port(); }

std::string InProcessServer::Origin() const { return "https://127.0.0.1:" + std::to_string(Port()); }

std::filesystem::path InProcessServer::DatabaseFile() const { return dir_.Path() / "cloud.db"; }

TestAccount InProcessServer::AddAccount(AccountKind kind, const std::string& identifiant, const std::string& password,
                                        const std::string& email) {
    accounts::NewAccount n;
    n.role = kind == AccountKind::Conducteur ? auth::Role::Conducteur : auth::Role::Administrateur;
    n.direction = kind == AccountKind::Direction;
    n.identifiant = identifiant;
    n.nomAffiche = "Compte " + identifiant;
    n.email = email;
    n.passwordHash = server_->Ctx().hasher.Hash(password);
    const auto now = server_->Ctx().Now();
    server_->Store().WriteAndWait([&](store::Connection& c) { accounts::Insert(c, n, now); });
    return TestAccount{identifiant, password, kind};
}

std::vector<mail::QueuedMail> InProcessServer::Mails() {
    std::vector<mail::QueuedMail> out;
    server_->Store().Read([&](store::Connection& c) { out = mail::List(c, false); });
    return out;
}

}  // namespace norvale::server::testing
