// norvale-bench-cloud-driving: how many driver reports a Cloud Worker
// sustains, as a ratio to what its storage alone takes in the same run.
//
//   norvale-bench-cloud-driving [drivers [reports [interval-ms]]]
//
// Defaults: 200 drivers, 10 reports each, one every 100 ms (the engine's 10 s
// compressed 100 times). The company is written into a fresh SQLite file,
// then the real `norvale-cloud serve` runs over it in a process of its own,
// on loopback with a certificate from its `dev-cert`, so that what it costs
// is its own; this process only generates the load. Each driver has its own
// keep-alive HTTPS connection, opens a service, reports 0.4 km at a time and
// ends it. Printed: the storage limit (the report's own write through the
// store, as many in flight as drivers), reports/s sustained over HTTPS with
// p50/p99 latency, their ratio, the CPU each process spent, and the sum check:
// every vehicle's counter grew by exactly what its driver had acknowledged,
// once. Exit code 1 when a driver failed, the sums differ or the server did
// not stop cleanly.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/cloud_driving/load_driver.h"
#include "cloud/server/app/domains.h"
#include "cloud/server/auth/sessions.h"
#include "cloud/server/domains/accounts/account_records.h"
#include "cloud/server/domains/driving/services.h"
#include "cloud/server/domains/fleet/vehicles.h"
#include "cloud/server/store/open_store.h"
#include "cloud/server/testing/postgres_test_database.h"
#include "cloud/server/testing/server_process.h"
#include "common/clock.h"
#include "common/guid.h"
#include "test_support/scratch_folder.h"

namespace {

using namespace norvale;
using namespace norvale::server;
using Steady = std::chrono::steady_clock;

constexpr const char* kBusFile = "vehicles/bench/bench.bus";
// Store writes measured at least, whatever the number of drivers.
constexpr long kMinStorageWrites = 20'000;

struct Options {
    int drivers = 200;
    int reports = 10;
    int intervalMs = 100;
    bool postgres = false;  // also on PostgreSQL, one instance then two
};

bool ParseOptions(int argc, char** argv, Options& o) {
    int* targets[] = {&o.drivers, &o.reports, &o.intervalMs};
    std::size_t given = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--postgres") {
            o.postgres = true;
            continue;
        }
        char* end = nullptr;
        const long v = std::strtol(argv[i], &end, 10);
        if (given == std::size(targets) || *end != '\0' || v < 1 || v > 100'000) return false;
        *targets[given++] = static_cast<int>(v);
    }
    return true;
}

// Each driver needs a descriptor here (the server raises its own limit).
void RaiseDescriptorLimit(int drivers) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    const rlim_t wanted = static_cast<rlim_t>(drivers) + 256;
    if (limit.rlim_cur >= wanted) return;
    limit.rlim_cur = std::min(wanted, limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < wanted) {
        std::cerr << "warning: " << limit.rlim_cur << " file descriptors at most, " << wanted << " wanted\n";
    }
}

struct Company {
    std::vector<bench::DriverPlan> plans;
    std::vector<std::int64_t> accountIds;
    std::vector<std::int64_t> vehicleIds;
};

// Drivers, their sessions, vehicles and common associations, written
// straight into the base in one write.
Company SeedCompany(store::Store& storage, const auth::Sessions& sessions, int drivers) {
    Company co;
    const auto now = RealClock::Instance().UnixSeconds();
    storage.WriteAndWait([&](store::Connection& c) {
        for (int i = 0; i < drivers; ++i) {
            accounts::NewAccount a;
            a.identifiant = "banc" + std::to_string(i);
            a.nomAffiche = "Conducteur de banc " + std::to_string(i);
            a.passwordHash = "inutilisable";  // never signs in: its session is opened below
            const auto account = accounts::Insert(c, a, now);
            fleet::Vehicle v;
            v.numero = std::to_string(100'000 + i);
            v.modele = "Banc";
            v.categorie = "standards";
            v.statutPermanent = "Disponible";
            v.fichiersBus = {kBusFile};
            const auto vehicle = fleet::InsertVehicle(c, v, now);
            const std::string omsi = "b" + std::to_string(i);
            c.Execute(
                "INSERT INTO associations (compte_id, vehicule_id, numero_omsi, fichier_bus, date_creation, date_maj)"
                " VALUES (NULL, ?, ?, ?, ?, ?)",
                {vehicle, omsi, kBusFile, now, now});
            co.plans.push_back({sessions.Open(c, account, "127.0.0.1"), "", omsi, kBusFile, v.numero});
            co.accountIds.push_back(account);
            co.vehicleIds.push_back(vehicle);
        }
    });
    return co;
}

// Reports per second the store commits when it does nothing but the
// report's write, with one write per driver in flight (group commit).
double StorageLimit(store::Store& storage, const Company& co, int reportsPerDriver) {
    const auto now = RealClock::Instance().UnixSeconds();
    const std::size_t n = co.plans.size();
    std::vector<std::string> ids(n);
    storage.WriteAndWait([&](store::Connection& c) {
        for (std::size_t i = 0; i < n; ++i) {
            driving::Service s;
            s.serviceId = Guid::New().Hyphenated();
            s.accountId = co.accountIds[i];
            s.vehicleId = co.vehicleIds[i];
            s.numeroOmsi = co.plans[i].numeroOmsi;
            s.fichierBus = kBusFile;
            ids[i] = driving::InsertService(c, s, now).serviceId;
        }
    });

    std::mutex m;
    std::condition_variable finished;
    std::size_t done = 0;
    std::atomic<bool> failed{false};
    // Each driver's next report is queued when its previous one is durable.
    std::function<void(std::size_t, int)> next = [&](std::size_t i, int seq) {
        const bool end = seq > reportsPerDriver;
        storage.WriteInOrderOf(
            static_cast<std::uint64_t>(co.accountIds[i]),  // as the report's route queues it
            [&, i, seq, end](store::Connection& c) {
                auto s = driving::FindService(c, ids[i]);
                if (!s || s->seq != seq - 1) throw std::runtime_error("séquence");
                driving::RecordReport(c, *s, seq, bench::PlannedKm(seq, reportsPerDriver),
                                      end ? driving::status::kDisponible : driving::status::kEnService, now);
            },
            [&, i, seq, end](const std::exception_ptr& failure) {
                if (failure) failed = true;
                if (!end && !failure) {
                    next(i, seq + 1);
                    return;
                }
                std::lock_guard lock(m);
                if (++done == n) finished.notify_one();
            });
    };
    const auto begin = Steady::now();
    for (std::size_t i = 0; i < n; ++i) next(i, 1);
    {
        std::unique_lock lock(m);
        finished.wait(lock, [&] { return done == n; });
    }
    const double seconds = std::chrono::duration<double>(Steady::now() - begin).count();
    if (failed) throw std::runtime_error("la mesure du stockage a échoué");
    return static_cast<double>(n) * (reportsPerDriver + 1) / seconds;
}

std::map<std::int64_t, double> Counters(store::Store& storage) {
    std::map<std::int64_t, double> out;
    storage.Read([&](store::Connection& c) {
        c.Query("SELECT id, kilometrage_total FROM vehicules", {},
                [&](const store::Row& r) { out[r.Int(0)] = r.Real(1); });
    });
    return out;
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(std::lround(p * static_cast<double>(values.size() - 1)));
    return values[std::min(at, values.size() - 1)];
}

// CPU seconds (user and system) a process has used so far, from /proc.
double ProcessCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command name, which is in parentheses and may hold spaces.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15) ticks += std::strtod(field.c_str(), nullptr);  // utime, stime
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double OwnCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Where a run's data lives and how many server processes share it.
struct Target {
    std::string label;
    std::string address;  // a SQLite file or a postgresql:// URL
    int instances = 1;
};

struct Outcome {
    double storageLimit = 0;
    double rate = 0;
    double p50 = 0;
    double p99 = 0;
    bool ok = false;
};

Outcome RunOn(const Options& o, const Target& target, const std::filesystem::path& certs) {
    Company co;
    double storageLimit = 0;
    std::map<std::int64_t, double> before;
    {
        auto storage = store::OpenStore(target.address, true, 2, FullSchema());
        const auth::Sessions sessions(*storage, RealClock::Instance(), std::chrono::hours(12));
        co = SeedCompany(*storage, sessions, o.drivers);
        const int storageRounds =
            std::max<int>(o.reports, static_cast<int>(kMinStorageWrites / std::max(1, o.drivers)));
        storageLimit = StorageLimit(*storage, co, storageRounds);
        before = Counters(*storage);
        storage->Close();
    }
    for (auto& p : co.plans) p.serviceId = Guid::New().Hyphenated();

    testing::ServerProcessOptions serverOptions;
    serverOptions.database = target.address;
    serverOptions.certFile = certs / "cert.pem";
    serverOptions.keyFile = certs / "key.pem";
    // Every driver comes from 127.0.0.1, like a depot behind one address.
    serverOptions.extraArgs = {"--max-connections-per-address", "0"};
    // Server settings to compare, e.g. NORVALE_BENCH_SERVE_ARGS="--threads 8".
    if (const char* extra = std::getenv("NORVALE_BENCH_SERVE_ARGS")) {
        std::istringstream words(extra);
        for (std::string w; words >> w;) serverOptions.extraArgs.push_back(w);
    }
    std::vector<std::unique_ptr<testing::ServerProcess>> servers;
    bench::LoadSettings load;
    for (int i = 0; i < target.instances; ++i) {
        servers.push_back(std::make_unique<testing::ServerProcess>(serverOptions));
        load.ports.push_back(servers.back()->Port());
    }
    const auto serversCpu = [&] {
        double total = 0;
        for (const auto& s : servers) total += ProcessCpuSeconds(s->Pid());
        return total;
    };
    load.caFile = certs / "ca.pem";
    load.reports = o.reports;
    load.interval = std::chrono::milliseconds(o.intervalMs);
    double serverCpuBefore = 0;
    double ownCpuBefore = 0;
    load.onConnected = [&] {
        serverCpuBefore = serversCpu();
        ownCpuBefore = OwnCpuSeconds();
    };
    const auto result = bench::RunLoad(load, co.plans);
    const double serverCpu = serversCpu() - serverCpuBefore;
    const double ownCpu = OwnCpuSeconds() - ownCpuBefore;
    int serverExit = 0;
    for (auto& s : servers) {
        const int code = s->Terminate();
        if (code != 0) std::cerr << "norvale-cloud serve : code de sortie " << code << "\n";
        serverExit = std::max(serverExit, code);
    }

    auto storage = store::OpenStore(target.address, false, 1, FullSchema());
    const auto after = Counters(*storage);

    std::vector<double> latencies;
    long acknowledged = 0;
    long resent = 0;
    int failedDrivers = 0;
    std::string firstFailure;
    double claimed = 0;
    for (const auto& d : result.drivers) {
        latencies.insert(latencies.end(), d.latencyMs.begin(), d.latencyMs.end());
        acknowledged += d.acknowledged;
        resent += d.resent;
        if (d.ended) claimed += d.km;
        if (!d.ended) {
            ++failedDrivers;
            if (firstFailure.empty()) firstFailure = d.firstFailure + " … " + d.failure;
        }
    }

    // The sum check: each counter grew by its driver's acknowledged total,
    // and each service was closed once with every report counted.
    double counted = 0;
    int mismatches = 0;
    for (std::size_t i = 0; i < co.plans.size(); ++i) {
        const double delta = after.at(co.vehicleIds[i]) - before.at(co.vehicleIds[i]);
        counted += delta;
        const double expected = result.drivers[i].ended ? result.drivers[i].km : 0.0;
        if (std::fabs(delta - expected) > 1e-6) ++mismatches;
    }
    std::int64_t closedServices = 0;
    storage->Read([&](store::Connection& c) {
        for (const auto& p : co.plans) {
            const auto s = driving::FindService(c, p.serviceId);
            if (s && !s->Open() && s->seq == o.reports + 1) ++closedServices;
        }
    });
    storage->Close();

    Outcome out;
    out.storageLimit = storageLimit;
    out.rate = static_cast<double>(acknowledged) / std::max(result.reportSeconds, 1e-9);
    out.p50 = Percentile(latencies, 0.5);
    out.p99 = Percentile(latencies, 0.99);
    if (o.postgres) {
        std::printf("== %s, %d instance%s\n", target.label.c_str(), target.instances, target.instances > 1 ? "s" : "");
    }
    std::printf("cloud_driving: %d drivers, %d reports each plus the end, one every %d ms (10 s compressed %.0fx)\n",
                o.drivers, o.reports, o.intervalMs, 10'000.0 / o.intervalMs);
    std::printf("storage limit: %.0f reports/s (the report's write alone, %d in flight, group commit)\n", storageLimit,
                o.drivers);
    std::printf("connections: %d keep-alive HTTPS opened in %.2f s\n", o.drivers, result.connectSeconds);
    std::printf("reports: %ld acknowledged in %.2f s: %.0f reports/s sustained (offered %.0f/s), %ld sent again\n",
                acknowledged, result.reportSeconds, out.rate, o.drivers * 1000.0 / o.intervalMs, resent);
    std::printf("sent: %ld reports in %.2f s (%.0f/s), generator lag behind schedule p99 %.2f ms, max %.2f ms\n",
                result.sent, result.sendSeconds, static_cast<double>(result.sent) / std::max(result.sendSeconds, 1e-9),
                result.lagP99Ms, result.lagMaxMs);
    std::printf("latency: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", out.p50, out.p99, Percentile(latencies, 1.0));
    std::printf(
        "cpu from the first start to the last answer: server%s %.2f s (%.0f us per report), load generator %.2f s\n",
        target.instances > 1 ? "s" : "", serverCpu, serverCpu * 1e6 / static_cast<double>(std::max(1L, acknowledged)),
        ownCpu);
    std::printf("ratio to storage limit: %.3f\n", out.rate / storageLimit);
    std::printf("drivers at one report per 10 s this rate carries: %.0f\n", out.rate * 10);
    const bool sumsOk = mismatches == 0 && std::fabs(counted - claimed) < 1e-6 * o.drivers &&
                        closedServices == o.drivers - failedDrivers;
    std::printf("sum check: %lld of %d services closed once, %.5f km acknowledged, %.5f km counted: %s\n",
                static_cast<long long>(closedServices), o.drivers, claimed, counted, sumsOk ? "OK" : "ECHEC");
    if (failedDrivers > 0) std::printf("drivers failed: %d (first: %s)\n", failedDrivers, firstFailure.c_str());
    std::fflush(stdout);
    out.ok = sumsOk && failedDrivers == 0 && serverExit == 0;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, o)) {
        std::cerr << "usage: norvale-bench-cloud-driving [drivers [reports [interval-ms]]] [--postgres]"
                     "  (defaults 200 10 100)\n";
        return 2;
    }
    RaiseDescriptorLimit(o.drivers);
    try {
        test_support::ScratchFolder scratch("banc-cloud");
        const auto certs = scratch / "certs";
        const auto made = testing::RunCloudCommand({"dev-cert", certs.string()});
        if (made.exitCode != 0) throw std::runtime_error("norvale-cloud dev-cert : " + made.err);

        const std::string file = (scratch / "cloud.db").string();
        std::vector<std::pair<Target, Outcome>> runs;
        runs.push_back({Target{"SQLite", file, 1}, {}});
        runs.back().second = RunOn(o, runs.back().first, certs);
        if (o.postgres) {
            if (!testing::TestPostgresUrl()) {
                throw std::runtime_error(std::string("--postgres : ") + testing::kTestPostgresVariable +
                                         " n'est pas défini (scripts/pg-cluster start DOSSIER le donne)");
            }
            for (const int instances : {1, 2}) {
                const testing::PostgresTestDatabase database;
                runs.push_back({Target{"PostgreSQL", database.Url(), instances}, {}});
                runs.back().second = RunOn(o, runs.back().first, certs);
            }
            std::printf("== side by side (offered %.0f reports/s)\n", o.drivers * 1000.0 / o.intervalMs);
            for (const auto& [t, r] : runs) {
                std::printf(
                    "%-10s x%d: %6.0f reports/s sustained, p50 %7.2f ms, p99 %7.2f ms, storage limit %6.0f/s%s\n",
                    t.label.c_str(), t.instances, r.rate, r.p50, r.p99, r.storageLimit, r.ok ? "" : "  (ECHEC)");
            }
        }
        for (const auto& [t, r] : runs) {
            if (!r.ok) return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "norvale-bench-cloud-driving: " << e.what() << "\n";
        return 1;
    }
}
