// What an operator runs beside the service: the access log, the metrics
// listener, backups taken while it serves and their restore.
#include <atomic>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "cloud/server/testing/test_server.h"
#include "test_support/wait.h"

namespace norvale::server {
namespace {

namespace ct = norvale::server::testing;
using http::Json;

// A database with one Direction account "direction" / "motdepasse-direction".
std::filesystem::path DatabaseWithDirection(const std::filesystem::path& dir) {
    const auto db = dir / "cloud.db";
    EXPECT_EQ(ct::RunCloudCommand({"init", "--db", db.string()}).exitCode, 0);
    EXPECT_EQ(ct::RunCloudCommand({"create-account", "--db", db.string(), "--role", "direction", "--identifiant",
                                   "direction", "--nom", "Direction"},
                                  "motdepasse-direction\n")
                  .exitCode,
              0);
    return db;
}

Json Vehicle(const std::string& numero, const std::string& modele) {
    return Json{{"numero", numero},
                {"modele", modele},
                {"categorie", "standards"},
                {"statut", "Disponible"},
                {"prochain_entretien", 50000},
                {"kilometrage_total", 10}};
}

TEST(ServeOperations, OneAccessLogLinePerRequestAndMetricsOnTheirOwnListener) {
    test_support::ScratchFolder dir;
    ct::ServerProcess server({DatabaseWithDirection(dir.Path()), {"--metrics-listen", "127.0.0.1:0"}, {}});
    auto client = server.Client();
    const std::string token = client.SignIn("direction", "motdepasse-direction");
    ASSERT_EQ(client.Get("/api/parc", token).status, 200);
    ASSERT_EQ(client.Post("/api/admin/parc/ajouter", Vehicle("301", "Modele-confidentiel"), token).status, 200);
    ASSERT_EQ(client.Get("/api/chemin-inconnu-1234?jeton=abc", token).status, 404);
    ASSERT_EQ(client.Get("/metrics").status, 404) << "never on the public listener";

    const std::regex lines[] = {
        std::regex("norvale-cloud: POST /api/login 200 [0-9]+\\.[0-9] ms\n"),
        std::regex("norvale-cloud: GET /api/parc 200 [0-9]+\\.[0-9] ms\n"),
        std::regex("norvale-cloud: POST /api/admin/parc/ajouter 200 [0-9]+\\.[0-9] ms\n"),
        // The unknown path and the public /metrics, neither written out.
        std::regex("norvale-cloud: GET \\(inconnue\\) 404 [0-9.]+ ms\nnorvale-cloud: GET \\(inconnue\\) 404"),
    };
    ASSERT_TRUE(test_support::WaitUntil([&] {
        const auto log = server.Stderr();
        return std::all_of(std::begin(lines), std::end(lines),
                           [&](const auto& l) { return std::regex_search(log, l); });
    })) << server.Stderr();
    const auto log = server.Stderr();
    for (const std::string& secret : {token, std::string("motdepasse-direction"), std::string("Modele-confidentiel"),
                                      std::string("chemin-inconnu"), std::string("jeton")}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in the log";
    }

    std::smatch found;
    ASSERT_TRUE(std::regex_search(log, found, std::regex("métriques sur http://127\\.0\\.0\\.1:([0-9]+)/metrics")));
    ct::HttpsClient scraper("http://127.0.0.1:" + found[1].str(), server.CaFile());
    const auto page = scraper.Get("/metrics");
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.contentType, "text/plain; version=0.0.4; charset=utf-8");
    for (const char* expected : {
             "norvale_requests_total{route=\"GET /api/parc\",status=\"200\"} 1\n",
             "norvale_requests_total{route=\"GET (inconnue)\",status=\"404\"} 2\n",
             "norvale_request_duration_seconds_bucket{route=\"GET /api/parc\",le=\"+Inf\"} 1\n",
             "norvale_request_duration_seconds_count{route=\"POST /api/login\"} 1\n",
             "# TYPE norvale_commit_batch_size histogram\n",
             "norvale_open_connections 1\n",
             "norvale_write_queue 0\n",
             "norvale_hashing_queue 0\n",
             "norvale_mail_outbox 0\n",
         }) {
        EXPECT_NE(page.body.find(expected), std::string::npos) << expected << " missing from\n" << page.body;
    }
    EXPECT_EQ(page.body.find("Modele-confidentiel"), std::string::npos);
    EXPECT_EQ(scraper.Get("/api/parc").status, 404) << "the metrics listener serves nothing else";
}

TEST(ServeOperations, ABackupTakenWhileServingRestoresIntoAWorkingDatabase) {
    test_support::ScratchFolder dir;
    const auto db = DatabaseWithDirection(dir.Path());
    const auto copy = dir.Path() / "copie.db";
    {
        ct::ServerProcess server(db);
        auto client = server.Client();
        const std::string token = client.SignIn("direction", "motdepasse-direction");
        for (int i = 0; i < 5; ++i) {
            ASSERT_EQ(client.Post("/api/admin/parc/ajouter", Vehicle(std::to_string(400 + i), "Citaro"), token).status,
                      200);
        }
        const auto taken = ct::RunCloudCommand({"backup", "--db", db.string(), copy.string()});
        ASSERT_EQ(taken.exitCode, 0) << taken.err;
        const auto again = ct::RunCloudCommand({"backup", "--db", db.string(), copy.string()});
        EXPECT_EQ(again.exitCode, 1) << "an existing file is never overwritten";
        EXPECT_NE(again.err.find("existe déjà"), std::string::npos) << again.err;
        ASSERT_EQ(client.Post("/api/admin/parc/ajouter", Vehicle("499", "Citaro"), token).status, 200);
        EXPECT_EQ(server.Terminate(), 0);
    }

    const auto restored = dir.Path() / "restauree.db";
    const auto done = ct::RunCloudCommand({"restore", "--db", restored.string(), copy.string()});
    ASSERT_EQ(done.exitCode, 0) << done.err;
    ct::ServerProcess server(restored);
    auto client = server.Client();
    const std::string token = client.SignIn("direction", "motdepasse-direction");
    const auto parc = client.Get("/api/parc", token);
    ASSERT_EQ(parc.status, 200);
    EXPECT_EQ(parc.json["vehicules"].size(), 5u) << "the copy as it was when taken";
    EXPECT_EQ(client.Post("/api/admin/parc/ajouter", Vehicle("500", "Citaro"), token).status, 200);

    const auto garbage = dir.Path() / "pas-une-base.db";
    std::ofstream(garbage) << "ceci n'est pas une base";
    const struct {
        std::filesystem::path from;
        const char* why;
    } refused[] = {{garbage, "not a database"}, {dir.Path() / "absente.db", "missing"}};
    for (const auto& r : refused) {
        const auto target = dir.Path() / "cible.db";
        const auto result = ct::RunCloudCommand({"restore", "--db", target.string(), r.from.string()});
        EXPECT_EQ(result.exitCode, 1) << r.why;
        EXPECT_FALSE(result.err.empty()) << r.why;
    }
}

// Killed without warning in the middle of a stream of writes from several
// connections: after a restart every acknowledged write is there, and at most
// the writes under way at the kill (one per connection) were kept unanswered.
TEST(ServeOperations, EveryAcknowledgedWriteSurvivesAKillUnderLoad) {
    test_support::ScratchFolder dir;
    const auto db = DatabaseWithDirection(dir.Path());
    constexpr int kWriters = 4;
    std::set<std::string> acknowledged;
    {
        ct::ServerProcess server(db);
        const std::string token = server.Client().SignIn("direction", "motdepasse-direction");
        std::mutex mutex;
        std::atomic<int> answered{0};
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w) {
            writers.emplace_back([&, w] {
                auto client = server.Client();
                for (int i = 0;; ++i) {
                    const std::string numero = std::to_string(10000 * (w + 1) + i);
                    const auto a = client.Post("/api/admin/parc/ajouter", Vehicle(numero, "Citaro"), token);
                    if (a.status != 200) return;  // the server is gone
                    ++answered;
                    std::lock_guard lock(mutex);
                    acknowledged.insert(numero);
                }
            });
        }
        ASSERT_TRUE(test_support::WaitUntil([&] { return answered.load() >= 40; }));
        server.Kill();
        for (auto& t : writers) t.join();
    }
    ct::ServerProcess restarted(db);
    auto client = restarted.Client();
    const std::string token = client.SignIn("direction", "motdepasse-direction");
    const auto parc = client.Get("/api/parc", token);
    ASSERT_EQ(parc.status, 200);
    std::set<std::string> stored;
    for (const auto& v : parc.json["vehicules"]) stored.insert(v["numero"].get<std::string>());
    for (const auto& numero : acknowledged) EXPECT_TRUE(stored.contains(numero)) << numero << " acknowledged, lost";
    EXPECT_LE(stored.size(), acknowledged.size() + kWriters);
}

}  // namespace

}  // namespace norvale::server
