// The database refusing writes (a full disk): writes answer 503 with a French
// text, reads and live sessions go on, and writes resume once space is back.
#include <chrono>
#include <functional>
#include <latch>
#include <memory>
#include <thread>

#include "cloud/server/testing/pausing_proxy.h"
#include "cloud/server/testing/postgres_test_database.h"
#include "cloud/server/tests/cloud_fixture.h"
#include "test_support/wait.h"

namespace norvale::server {
namespace {

using ct::AccountKind;

class StorageFaults : public CloudTest {
protected:
    // The file may not grow past its current size: what a full disk does to SQLite.
    void FillDisk(bool full) {
        server.Server().Store().WriteAndWait([full](store::Connection& c) {
            const auto pages = c.QueryInt("PRAGMA page_count").value_or(0);
            c.QueryInt(full ? "PRAGMA max_page_count = " + std::to_string(pages)
                            : "PRAGMA max_page_count = 1073741823");
        });
    }

    ct::HttpsClient::Answer AddVehicle(int n, const std::string& token) {
        const Json body{{"numero", std::to_string(1000 + n)}, {"modele", std::string(300 / 4, 'M')},
                        {"categorie", "standards"},           {"statut", "Disponible"},
                        {"prochain_entretien", 50000},        {"kilometrage_total", 10}};
        return client.Post("/api/admin/parc/ajouter", body, token);
    }
};

TEST_F(StorageFaults, AFullDiskRefusesWritesWith503AndKeepsReadsWorking) {
    const std::string admin = SignIn(AccountKind::Administrateur, "admin");
    const std::string driver = SignIn(AccountKind::Conducteur, "conducteur1");
    FillDisk(true);

    int n = 0;
    ct::HttpsClient::Answer refused;
    for (; n < 500; ++n) {
        refused = AddVehicle(n, admin);
        if (refused.status != 200) break;
    }
    ASSERT_EQ(refused.status, 503) << "after " << n << " vehicles: " << refused.body;
    EXPECT_EQ(refused.Erreur(), "Enregistrement impossible pour le moment. Réessayez.");

    // Reads go on, including those whose session use is due to be recorded
    // (a write that now fails).
    clock.Advance(std::chrono::minutes(5));
    struct Read {
        const char* path;
        const std::string& token;
    } reads[] = {{"/api/parc", driver}, {"/api/me", driver}, {"/api/admin/conducteurs", admin}};
    for (const auto& r : reads) {
        const auto a = client.Get(r.path, r.token);
        EXPECT_EQ(a.status, 200) << r.path << ": " << a.body;
    }
    EXPECT_EQ(client.Get("/api/parc", driver).json["vehicules"].size(), static_cast<std::size_t>(n));

    FillDisk(false);
    EXPECT_EQ(AddVehicle(n, admin).status, 200) << "writes resume once there is room";
    EXPECT_EQ(client.Get("/api/parc", driver).json["vehicules"].size(), static_cast<std::size_t>(n + 1));
}

TEST_F(StorageFaults, ReadsDoNotWaitForTheRecordOfTheirSessionsUse) {
    const std::string driver = SignIn(AccountKind::Conducteur, "conducteur1");
    clock.Advance(std::chrono::minutes(5));  // the next request records its use
    // The writer held up, as by a long commit or a locked file.
    auto release = std::make_shared<std::latch>(1);
    server.Server().Store().Write([release](store::Connection&) { release->wait(); }, nullptr);

    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Get("/api/parc", driver).status, 200);
    EXPECT_EQ(client.Get("/api/me", driver).status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    release->count_down();

    // The use is recorded once the writer is free.
    const auto usedAt = clock.UnixSeconds();
    EXPECT_TRUE(test_support::WaitUntil([&] {
        std::int64_t last = 0;
        server.Server().Store().Read([&](store::Connection& c) {
            last = c.QueryInt("SELECT max(derniere_activite) FROM sessions").value_or(0);
        });
        return last == usedAt;
    }));
}

// A wrong password whose failure cannot be counted is not answered 401: the
// guesser would get his answer without the guess being counted.
TEST_F(StorageFaults, AFailedSignInThatCannotBeCountedAnswers503) {
    server.AddAccount(AccountKind::Conducteur, "conducteur1", "motdepasse-1");
    const auto refuseFailures = [&](bool refuse) {
        // On the writer's own connection, the one that records the failures.
        server.Server().Store().WriteAndWait([refuse](store::Connection& c) {
            c.Execute(refuse ? "CREATE TEMP TRIGGER refuser_echecs BEFORE INSERT ON echecs_connexion"
                               " BEGIN SELECT RAISE(ABORT, 'disque plein'); END"
                             : "DROP TRIGGER temp.refuser_echecs");
        });
    };
    const Json wrong{{"identifiant", "conducteur1"}, {"mot_de_passe", "mauvais-mdp"}};
    refuseFailures(true);
    const auto refused = client.Post("/api/login", wrong);
    EXPECT_EQ(refused.status, 503) << refused.body;
    EXPECT_EQ(refused.Erreur(), "Enregistrement impossible pour le moment. Réessayez.");
    refuseFailures(false);
    EXPECT_EQ(client.Post("/api/login", wrong).status, 401);
    EXPECT_EQ(client.Post("/api/login", Json{{"identifiant", "conducteur1"}, {"mot_de_passe", "motdepasse-1"}}).status,
              200);
}

}  // namespace
}  // namespace norvale::server

namespace norvale::server {
namespace {

using ct::AccountKind;

// The same URL, through another port of 127.0.0.1.
std::string ThroughPort(const std::string& url, unsigned short port) {
    const auto authority = url.find("://") + 3;
    const auto colon = url.find(':', url.find('@', authority) + 1);
    const auto slash = url.find('/', colon);
    return url.substr(0, colon + 1) + std::to_string(port) + url.substr(slash);
}

unsigned short PortOf(const std::string& url) {
    const auto authority = url.find("://") + 3;
    const auto colon = url.find(':', url.find('@', authority) + 1);
    return static_cast<unsigned short>(std::stoi(url.substr(colon + 1)));
}

// PostgreSQL behind a network that stops forwarding without a word: every
// request waits at most the configured limit (plus one attempt to connect
// again), answers 503, and the service comes back by itself once the network does.
TEST(PostgresNetworkFault, AStalledNetworkAnswers503WithinTheLimitAndTheServiceComesBack) {
    if (!ct::TestPostgresUrl()) GTEST_SKIP() << "no PostgreSQL test cluster: set " << ct::kTestPostgresVariable;
    ct::PostgresTestDatabase database;
    ct::PausingProxy network("127.0.0.1", PortOf(database.Url()));
    constexpr auto kLimit = std::chrono::seconds(2);
    ct::InProcessOptions options;
    options.database = ThroughPort(database.Url(), network.Port());
    options.tune = [&](CloudServerOptions& o) {
        o.databaseLimits.timeout = kLimit;
        o.databaseLimits.lockTimeout = std::chrono::seconds(1);
    };
    ct::InProcessServer server(options);
    auto client = server.Client();
    const auto account = server.AddAccount(AccountKind::Conducteur, "conducteur1");
    const std::string token = client.SignIn(account.identifiant, account.password);
    ASSERT_EQ(client.Get("/api/conducteur/statistiques", token).status, 200);

    network.Pause();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the readiness probe's last result has aged
    struct Case {
        const char* what;
        std::function<ct::HttpsClient::Answer()> send;
    } cases[] = {
        {"a write (the readiness probe)", [&] { return client.Get("/readyz"); }},
        {"a read behind a session", [&] { return client.Get("/api/conducteur/statistiques", token); }},
        {"a sign-in",
         [&] {
             return client.Post("/api/login", Json{{"identifiant", "conducteur1"}, {"mot_de_passe", account.password}});
         }},
    };
    // The limit, once more to connect again, and room for a busy machine;
    // without a limit these requests would wait for TCP, a quarter of an hour.
    const auto bound = 2 * (kLimit + std::chrono::seconds(1)) + std::chrono::seconds(4);
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        const auto answer = c.send();
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(answer.status, 503) << c.what << ": " << answer.body;
        EXPECT_LT(waited, bound) << c.what;
    }

    network.Resume();
    EXPECT_TRUE(test_support::WaitUntil([&] { return client.Get("/readyz").status == 200; })) << "writes again";
    EXPECT_EQ(client.Get("/api/conducteur/statistiques", token).status, 200) << "reads again";
    EXPECT_EQ(client.SignIn(account.identifiant, account.password).empty(), false) << "signs in again";
}

}  // namespace
}  // namespace norvale::server
