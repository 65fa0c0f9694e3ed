#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cloud/server/app/cloud_server.h"
#include "cloud/server/mail/outbox.h"
#include "cloud/server/testing/https_client.h"
#include "test_support/scratch_folder.h"
#include "test_support/test_certificate_authority.h"

namespace norvale::server::testing {

enum class AccountKind { Conducteur, Administrateur, Direction };

struct TestAccount {
    std::string identifiant;
    std::string password;
    AccountKind kind = AccountKind::Conducteur;
};

struct InProcessOptions {
    // A postgresql:// URL of an empty database; empty: a fresh SQLite file in a scratch folder.
    std::string database;
    const Clock* clock = nullptr;  // real time when null
    auth::HashCost hashCost = auth::HashCost::Minimal;
    auth::ThrottleLimits throttle;
    int hashThreads = 0;  // the server's default when 0
    std::size_t hashQueue = 32;
    std::chrono::seconds sessionIdle{12 * 3600};
    std::optional<mail::SmtpSettings> smtp;
    std::optional<notify::DiscordSettings> discord;
    // Changes to the transport settings (time-outs, limits) before the start.
    std::function<void(http::ServerSettings&)> tuneHttp;
    // Any other change to the server's options before it starts.
    std::function<void(CloudServerOptions&)> tune;
};

// The whole service in this process, listening on 127.0.0.1:ephemeral, over a
// fresh database in a temporary folder (or the PostgreSQL database it is given).
class InProcessServer {
public:
    InProcessServer();
    explicit InProcessServer(const InProcessOptions& options);
    ~InProcessServer();

    std::string Origin() const;  // "https://127.0.0.1:PORT"
    unsigned short Port() const;
    const std::filesystem::path& CaFile() const { return test_support::TestCertificateAuthority::Shared().CaFile(); }
    std::filesystem::path DatabaseFile() const;
    HttpsClient Client() const { return HttpsClient(Origin(), CaFile()); }

    // An active account, written straight into the database.
    TestAccount AddAccount(AccountKind kind, const std::string& identifiant,
                           const std::string& password = "motdepasse-essai", const std::string& email = "");
    // Requests to this path (without its query) wait this long before their
    // route runs, from now on; zero removes the delay. Thread-safe.
    void SetRouteDelay(const std::string& path, std::chrono::milliseconds delay);
    // How many requests to this path have begun their delay so far: a test
    // waits on it instead of guessing how long connecting takes.
    int DelayedRequests(const std::string& path) const;
    // The outbox, oldest first.
    std::vector<mail::QueuedMail> Mails();
    CloudServer& Server() { return *server_; }
    void Stop();

private:
    struct RouteDelays;
    test_support::ScratchFolder dir_{"cloud"};
    std::shared_ptr<RouteDelays> delays_;
    std::unique_ptr<CloudServer> server_;
};

}  // namespace norvale::server::testing
