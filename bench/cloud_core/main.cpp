// norvale-bench-cloud-core: requests per second and p50/p99 latency of the
// Cloud Worker's core routes under concurrent keep-alive HTTPS clients, each
// printed as a ratio to the storage limit measured in the same run.
//
//   norvale-bench-cloud-core [clients [seconds]]     (defaults: 16 clients, 5 s per phase)
//
// The server is the real norvale-cloud executable on loopback over a fresh
// SQLite file. Phases: the storage limit (the vehicle insert that
// /api/admin/parc/ajouter commits, one durable transaction at a time in a
// tight loop, through the same store), GET /api/parc (a 50-vehicle fleet),
// then POST /api/admin/parc/ajouter (a durable write: the answer leaves only
// once the row is on disk). Group commit is what lets the durable route
// exceed a ratio of 1.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloud/server/app/domains.h"
#include "cloud/server/domains/fleet/vehicles.h"
#include "cloud/server/store/sqlite/sqlite_store.h"
#include "cloud/server/testing/test_server.h"

namespace {

using namespace norvale;
using namespace norvale::server;
using Steady = std::chrono::steady_clock;

struct Phase {
    long count = 0;
    long failures = 0;
    double seconds = 0;
    std::vector<double> latenciesMs;

    double Rate() const { return seconds > 0 ? static_cast<double>(count) / seconds : 0; }
    double Percentile(double p) {
        if (latenciesMs.empty()) return 0;
        std::sort(latenciesMs.begin(), latenciesMs.end());
        const auto i = static_cast<std::size_t>(p * static_cast<double>(latenciesMs.size() - 1));
        return latenciesMs[i];
    }
};

fleet::Vehicle BenchVehicle(const std::string& numero) {
    fleet::Vehicle v;
    v.numero = numero;
    v.modele = "Bus de mesure " + numero;
    v.categorie = "standards";
    v.statutPermanent = "Disponible";
    v.kilometrageTotal = 1000;
    v.prochainEntretien = 30000;
    return v;
}

// The durable insert alone: one transaction per commit, back to back, through
// the same store the server uses (WAL, synchronous=FULL).
Phase StorageLimit(const std::filesystem::path& dir, double seconds) {
    store::SqliteStore store({dir / "limit.db", true, 1}, FullSchema());
    Phase phase;
    const auto start = Steady::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    while (Steady::now() < end) {
        const auto v = BenchVehicle(std::to_string(1'000'000 + phase.count));
        store.WriteAndWait([&](store::Connection& c) { fleet::InsertVehicle(c, v, 1'800'000'000); });
        ++phase.count;
    }
    phase.seconds = std::chrono::duration<double>(Steady::now() - start).count();
    return phase;
}

// `clients` threads, each with its own keep-alive connection, calling `call`
// back to back for `seconds`.
template <typename Call>
Phase Load(const testing::ServerProcess& server, const std::vector<std::string>& tokens, double seconds, Call call) {
    Phase phase;
    std::mutex mutex;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    const auto start = Steady::now();
    for (std::size_t t = 0; t < tokens.size(); ++t) {
        threads.emplace_back([&, t] {
            auto client = server.Client();
            std::vector<double> mine;
            long failures = 0;
            for (long i = 0; !stop; ++i) {
                const auto before = Steady::now();
                const bool ok = call(client, tokens[t], static_cast<long>(t), i);
                mine.push_back(std::chrono::duration<double, std::milli>(Steady::now() - before).count());
                if (!ok) ++failures;
            }
            std::lock_guard lock(mutex);
            phase.latenciesMs.insert(phase.latenciesMs.end(), mine.begin(), mine.end());
            phase.failures += failures;
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : threads) t.join();
    phase.seconds = std::chrono::duration<double>(Steady::now() - start).count();
    phase.count = static_cast<long>(phase.latenciesMs.size()) - phase.failures;
    return phase;
}

void Print(const char* name, Phase& p, double limit) {
    std::printf("%-44s %9.0f req/s   p50 %7.2f ms   p99 %7.2f ms   ratio to storage limit %5.2f%s\n", name, p.Rate(),
                p.Percentile(0.50), p.Percentile(0.99), limit > 0 ? p.Rate() / limit : 0,
                p.failures ? ("   FAILURES " + std::to_string(p.failures)).c_str() : "");
}

}  // namespace

int main(int argc, char** argv) {
    const int clients = argc > 1 ? std::atoi(argv[1]) : 16;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 5.0;
    if (argc > 3 || clients < 1 || clients > 1000 || seconds <= 0 || seconds > 600) {
        std::fprintf(stderr, "usage: norvale-bench-cloud-core [clients 1-1000 [seconds]]\n");
        return 2;
    }
    test_support::ScratchFolder dir{"bench"};
    std::printf("norvale-cloud core: %d keep-alive HTTPS clients, %.0f s per phase, %u hardware threads\n", clients,
                seconds, std::thread::hardware_concurrency());

    Phase limit = StorageLimit(dir.Path(), seconds);
    std::printf("%-44s %9.0f tx/s    (one durable INSERT transaction per commit)\n", "storage limit", limit.Rate());

    const auto db = dir.Path() / "cloud.db";
    const auto init = testing::RunCloudCommand({"init", "--db", db.string()});
    const auto admin = testing::RunCloudCommand({"create-account", "--db", db.string(), "--role", "administrateur",
                                                 "--identifiant", "mesure", "--nom", "Mesure"},
                                                "motdepasse-mesure\n");
    if (init.exitCode != 0 || admin.exitCode != 0) {
        std::fprintf(stderr, "set-up failed: %s%s\n", init.err.c_str(), admin.err.c_str());
        return 1;
    }
    testing::ServerProcess server(db);
    std::vector<std::string> tokens;
    {
        auto client = server.Client();
        for (int i = 0; i < clients; ++i) tokens.push_back(client.SignIn("mesure", "motdepasse-mesure"));
        for (int i = 0; i < 50; ++i) {
            const auto a = client.Post("/api/admin/parc/ajouter",
                                       http::Json{{"numero", std::to_string(100 + i)},
                                                  {"modele", "Citaro"},
                                                  {"categorie", "standards"},
                                                  {"statut", "Disponible"},
                                                  {"prochain_entretien", 30000},
                                                  {"kilometrage_total", 1000}},
                                       tokens[0]);
            if (a.status != 200) {
                std::fprintf(stderr, "fleet set-up failed: %ld %s\n", a.status, a.body.c_str());
                return 1;
            }
        }
    }

    Phase reads = Load(server, tokens, seconds, [](testing::HttpsClient& c, const std::string& token, long, long) {
        return c.Get("/api/parc", token).status == 200;
    });
    Print("GET /api/parc (50 vehicles)", reads, limit.Rate());

    Phase writes = Load(server, tokens, seconds, [](testing::HttpsClient& c, const std::string& token, long t, long i) {
        const std::string numero = std::to_string(1'000'000 + t * 100'000 + i);
        return c.Post("/api/admin/parc/ajouter",
                      http::Json{{"numero", numero},
                                 {"modele", "Bus " + numero},
                                 {"categorie", "standards"},
                                 {"statut", "Disponible"},
                                 {"prochain_entretien", 30000},
                                 {"kilometrage_total", 1000}},
                      token)
                   .status == 200;
    });
    Print("POST /api/admin/parc/ajouter (durable)", writes, limit.Rate());

    const int stopped = server.Terminate();
    return reads.failures == 0 && writes.failures == 0 && stopped == 0 ? 0 : 1;
}
