// What an operator runs beside the service: the access log, the metrics
// listener, backups taken while it serves and their restore.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "cloud/server/testing/test_server.h"
#include "common/guid.h"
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

// The metrics listener's port, once serve has said it on standard error; 0 if it never does.
int MetricsPort(ct::ServerProcess& server) {
    const std::regex said("métriques sur http://127\\.0\\.0\\.1:([0-9]+)/metrics");
    std::smatch found;
    std::string log;
    if (!test_support::WaitUntil([&] { return std::regex_search(log = server.Stderr(), found, said); })) return 0;
    return std::stoi(found[1].str());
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
    ct::ServerProcess server(
        {DatabaseWithDirection(dir.Path()), {"--metrics-listen", "127.0.0.1:0", "--trusted-proxy", "127.0.0.1"}, {}});
    auto client = server.Client();
    const std::string token = client.SignIn("direction", "motdepasse-direction");
    ASSERT_EQ(client.Get("/api/parc", token).status, 200);
    // From here on as a proxy on 127.0.0.1 in front of the client 203.0.113.5.
    client.AddHeader("X-Forwarded-For: 203.0.113.5");
    ASSERT_EQ(client.Post("/api/admin/parc/ajouter", Vehicle("301", "Modele-confidentiel"), token).status, 200);
    ASSERT_EQ(client.Get("/api/chemin-inconnu-1234?jeton=abc", token).status, 404);
    ASSERT_EQ(client.Get("/metrics").status, 404) << "never on the public listener";

    const std::regex lines[] = {
        std::regex("norvale-cloud: POST /api/login 200 [0-9]+\\.[0-9] ms 127\\.0\\.0\\.1\n"),
        std::regex("norvale-cloud: GET /api/parc 200 [0-9]+\\.[0-9] ms 127\\.0\\.0\\.1\n"),
        std::regex("norvale-cloud: POST /api/admin/parc/ajouter 200 [0-9]+\\.[0-9] ms 203\\.0\\.113\\.5\n"),
        // The unknown path and the public /metrics, neither written out.
        std::regex("norvale-cloud: GET \\(inconnue\\) 404 [0-9.]+ ms 203\\.0\\.113\\.5\nnorvale-cloud: GET "
                   "\\(inconnue\\) 404"),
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
             "norvale_access_log_dropped_total 0\n",
         }) {
        EXPECT_NE(page.body.find(expected), std::string::npos) << expected << " missing from\n" << page.body;
    }
    EXPECT_EQ(page.body.find("Modele-confidentiel"), std::string::npos);
    EXPECT_EQ(scraper.Get("/api/parc").status, 404) << "the metrics listener serves nothing else";
}

// Methods a client makes up are one value for the metrics and the log: a
// stream of them leaves the metrics page as it was after the first.
TEST(ServeOperations, MadeUpMethodsNeitherGrowTheMetricsNorReachTheLog) {
    test_support::ScratchFolder dir;
    ct::ServerProcess server({DatabaseWithDirection(dir.Path()), {"--metrics-listen", "127.0.0.1:0"}, {}});
    auto client = server.Client();
    const int port = MetricsPort(server);
    ASSERT_GT(port, 0);
    ct::HttpsClient scraper("http://127.0.0.1:" + std::to_string(port), server.CaFile());
    const auto series = [&] {
        const std::string page = scraper.Get("/metrics").body;
        std::size_t lines = 0;
        for (std::size_t at = page.find("\nnorvale_"); at != std::string::npos; at = page.find("\nnorvale_", at + 1)) {
            ++lines;
        }
        return std::make_pair(lines, page);
    };

    EXPECT_EQ(client.Send("X0000001", "/healthz", "", "", "").status, 405);
    const auto [before, first] = series();
    EXPECT_NE(first.find("norvale_requests_total{route=\"(autre) /healthz\",status=\"405\"} 1\n"), std::string::npos)
        << first;
    for (int i = 2; i <= 200; ++i) {
        ASSERT_EQ(client.Send("X" + std::to_string(1000000 + i) + "-made-up", "/healthz", "", "", "").status, 405);
    }
    const auto [after, last] = series();
    EXPECT_EQ(after, before) << last;
    EXPECT_NE(last.find("norvale_requests_total{route=\"(autre) /healthz\",status=\"405\"} 200\n"), std::string::npos)
        << last;
    ASSERT_TRUE(test_support::WaitUntil([&] {
        return server.Stderr().find("made-up") == std::string::npos &&
               server.Stderr().find("(autre) /healthz 405") != std::string::npos;
    }));
    EXPECT_EQ(server.Stderr().find("X100"), std::string::npos);
}

// Connections that say nothing hold the metrics listener's few places: the
// next scrape is closed at once, not queued, and served once they are gone.
TEST(ServeOperations, TheMetricsListenerServesAFewConnectionsAtOnce) {
    test_support::ScratchFolder dir;
    ct::ServerProcess server({DatabaseWithDirection(dir.Path()), {"--metrics-listen", "127.0.0.1:0"}, {}});
    const int port = MetricsPort(server);
    ASSERT_GT(port, 0);
    ct::HttpsClient scraper("http://127.0.0.1:" + std::to_string(port), server.CaFile());
    ASSERT_EQ(scraper.Get("/metrics").status, 200);

    std::vector<int> silent;
    for (int i = 0; i < 16; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
        silent.push_back(fd);
    }
    // Each silent connection is accepted in turn; then the places are taken.
    EXPECT_TRUE(test_support::WaitUntil([&] { return scraper.Get("/metrics").status == 0; }));
    for (const int fd : silent) close(fd);
    EXPECT_TRUE(test_support::WaitUntil([&] { return scraper.Get("/metrics").status == 200; }));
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
        EXPECT_EQ(std::filesystem::status(copy).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        // A link where the copy is to go, even one that leads nowhere yet:
        // refused, and nothing is written where it leads.
        const auto elsewhere = dir.Path() / "ailleurs.db";
        const auto link = dir.Path() / "lien.db";
        std::filesystem::create_symlink(elsewhere, link);
        const auto throughLink = ct::RunCloudCommand({"backup", "--db", db.string(), link.string()});
        EXPECT_EQ(throughLink.exitCode, 1) << throughLink.out;
        EXPECT_FALSE(std::filesystem::exists(elsewhere));
        // The running server keeps its database.
        const auto underServer = ct::RunCloudCommand({"restore", "--db", db.string(), copy.string()});
        EXPECT_EQ(underServer.exitCode, 1) << underServer.out;
        EXPECT_NE(underServer.err.find("ouverte par un serveur"), std::string::npos) << underServer.err;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
            EXPECT_EQ(entry.path().filename().string().find(".partiel"), std::string::npos) << entry.path();
        }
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

// Writers on connections of their own, each calling write(w, client) in a
// loop until it gets no answer; the server is killed (SIGKILL) once `before`
// writes were acknowledged, and every writer has stopped on return.
void KillUnderLoad(ct::ServerProcess& server, int writers, int before,
                   const std::function<bool(int, ct::HttpsClient&)>& write) {
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            auto client = server.Client();
            while (write(w, client)) ++answered;
        });
    }
    const bool loaded = test_support::WaitUntil([&] { return answered.load() >= before; });
    server.Kill();
    for (auto& t : threads) t.join();
    ASSERT_TRUE(loaded) << "only " << answered.load() << " writes answered before the kill";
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
        std::vector<int> next(kWriters, 0);
        KillUnderLoad(server, kWriters, 40, [&](int w, ct::HttpsClient& client) {
            const std::string numero = std::to_string(10000 * (w + 1) + next[w]++);
            if (client.Post("/api/admin/parc/ajouter", Vehicle(numero, "Citaro"), token).status != 200) return false;
            std::lock_guard lock(mutex);
            acknowledged.insert(numero);
            return true;
        });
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

// A simulated driver: its own account, session and vehicle, and services one
// after the other, each opened, reported in kReports steps and ended. Its next
// request follows from what was acknowledged alone, so a request that got no
// answer goes out again unchanged, as the engine resends it.
class SimulatedDriver {
public:
    static constexpr int kReports = 8;

    struct Service {
        std::string id = Guid::New().Hyphenated();
        bool open = false;
        bool closed = false;
        std::int64_t seq = 0;
        double km = 0;  // the sum of the acknowledged steps
    };

    SimulatedDriver(std::string token, std::string numero, std::string omsi, std::string file)
        : token(std::move(token)), numero(std::move(numero)), omsi(std::move(omsi)), file(std::move(file)) {}

    // Sends the next request: its status (0 without an answer). An answer
    // that does not echo the request is a failure of the test.
    long Next(ct::HttpsClient& client) {
        if (services.empty() || services.back().closed) services.emplace_back();
        Service& s = services.back();
        if (!s.open) {
            const auto a = client.Post("/api/conducteur/service",
                                       Json{{"service_id", s.id},
                                            {"numero_omsi", omsi},
                                            {"fichier_bus", file},
                                            {"numero_parc", numero},
                                            {"conflit_confirme", false}},
                                       token);
            if (a.status == 200) {
                EXPECT_EQ(a.json.value("seq", -1), 0) << a.body;
                s.open = true;
            }
            return a.status;
        }
        const bool last = s.seq == kReports;
        const double km = last ? s.km : s.km + Step(s.seq + 1);
        const std::string statut = last ? "Disponible" : "En service";
        const auto a =
            client.Post("/api/conducteur/telemetrie",
                        Json{{"service_id", s.id}, {"seq", s.seq + 1}, {"km_local", km}, {"statut", statut}}, token);
        if (a.status == 200) {
            EXPECT_EQ(a.json.value("seq", std::int64_t{-1}), s.seq + 1) << a.body;
            EXPECT_EQ(a.json.value("km_local", -1.0), km) << a.body;
            EXPECT_EQ(a.json.value("statut", ""), statut) << a.body;
            ++s.seq;
            s.km = km;
            s.closed = last;
        }
        return a.status;
    }

    bool Settled() const { return services.empty() || services.back().closed; }
    double Total() const {
        double sum = 0;
        for (const auto& s : services) sum += s.km;
        return sum;
    }

    // Uneven steps below the largest the Cloud takes (0.4 km).
    static double Step(std::int64_t seq) { return 0.05 + 0.037 * static_cast<double>(seq % 9); }

    std::string token;
    std::string numero;
    std::string omsi;
    std::string file;
    std::vector<Service> services;
    bool cut = false;  // its request under way at the kill got no answer
};

// Drivers reporting over HTTPS when the server is killed: restarted on the same
// database, each resends what got no answer with the session it had and ends
// its service. Every acknowledged step is stored, none twice: each service's
// total is the sum of its acknowledged steps, each vehicle's counter grew by
// its services' totals once, and no resent start opened a second service.
TEST(ServeOperations, DriversResendAfterAKillAndEveryAcknowledgedStepCountsOnce) {
    test_support::ScratchFolder dir;
    const auto db = DatabaseWithDirection(dir.Path());
    constexpr int kDrivers = 4;
    constexpr double kCounter = 10;  // each vehicle's counter at the start (Vehicle)
    for (int d = 0; d < kDrivers; ++d) {
        const auto made =
            ct::RunCloudCommand({"create-account", "--db", db.string(), "--role", "conducteur", "--identifiant",
                                 "conducteur" + std::to_string(d), "--nom", "Conducteur " + std::to_string(d)},
                                "motdepasse-conducteur\n");
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }
    std::vector<SimulatedDriver> drivers;
    std::string direction;
    {
        ct::ServerProcess server(db);
        auto client = server.Client();
        direction = client.SignIn("direction", "motdepasse-direction");
        for (int d = 0; d < kDrivers; ++d) {
            const std::string numero = std::to_string(700 + d);
            const std::string omsi = std::to_string(70 + d);
            const std::string file = "vehicles/essai/bus" + std::to_string(d) + ".bus";
            ASSERT_EQ(client.Post("/api/admin/parc/ajouter", Vehicle(numero, "Citaro"), direction).status, 200);
            ASSERT_EQ(client
                          .Post("/api/admin/associations",
                                Json{{"numero", numero}, {"numero_omsi", omsi}, {"fichier_bus", file}}, direction)
                          .status,
                      200);
            drivers.emplace_back(client.SignIn("conducteur" + std::to_string(d), "motdepasse-conducteur"), numero, omsi,
                                 file);
        }
        // A service and a half each on average before the kill, so that it
        // lands on starts, reports and ends alike.
        KillUnderLoad(server, kDrivers, kDrivers * 3 * (SimulatedDriver::kReports + 2) / 2,
                      [&](int d, ct::HttpsClient& driving) {
                          const long status = drivers[d].Next(driving);
                          if (status == 0) drivers[d].cut = true;
                          EXPECT_TRUE(status == 200 || status == 0) << status;
                          return status == 200;
                      });
    }
    int cut = 0;
    for (const auto& d : drivers) cut += d.cut ? 1 : 0;
    EXPECT_GT(cut, 0) << "no request was under way at the kill";

    ct::ServerProcess restarted(db);
    auto client = restarted.Client();
    for (auto& d : drivers) {
        for (int tries = 0; !d.Settled() && tries < SimulatedDriver::kReports + 3; ++tries) {
            ASSERT_EQ(d.Next(client), 200) << "driver of " << d.numero << " after the restart";
        }
        ASSERT_TRUE(d.Settled());
    }

    const auto parc = client.Get("/api/parc", direction);
    ASSERT_EQ(parc.status, 200) << parc.body;
    for (const auto& d : drivers) {
        const auto stats = client.Get("/api/conducteur/statistiques", d.token);
        ASSERT_EQ(stats.status, 200) << stats.body;
        const std::size_t n = d.services.size();
        EXPECT_EQ(stats.json["nombre_services"], n) << d.numero;
        EXPECT_EQ(stats.json["services_termines"], n) << d.numero;
        EXPECT_NEAR(stats.json["km_total"].get<double>(), d.Total(), 1e-9) << d.numero;
        const auto& rows = stats.json["services"];  // latest first
        ASSERT_EQ(rows.size(), n) << d.numero;
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_EQ(rows[i]["etat"], "Termine");
            EXPECT_NEAR(rows[i]["km_local"].get<double>(), d.services[n - 1 - i].km, 1e-9)
                << d.numero << ", service " << n - i;
        }
        bool found = false;
        for (const auto& v : parc.json["vehicules"]) {
            if (v["numero"] != d.numero) continue;
            found = true;
            EXPECT_NEAR(v["kilometrage_total"].get<double>(), kCounter + d.Total(), 5e-4) << d.numero;
            EXPECT_EQ(v["statut"], "Disponible") << d.numero;
        }
        EXPECT_TRUE(found) << d.numero;
    }
}

}  // namespace

}  // namespace norvale::server
