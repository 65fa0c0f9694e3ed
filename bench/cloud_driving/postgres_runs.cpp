/*
 * Seeds a company into a new PostgreSQL database, drives it through one or more server processes,
 * and checks that the kilometres stored there grew by what the drivers report. The vehicle
 * counters are read once after seeding and again after the servers have stopped, so the difference
 * belongs to the load alone. Driver results from parallel threads are pooled into one rate and one
 * set of percentiles. Plans, vehicles and results are matched purely by index, so the dealing out
 * and the final check must keep the same arithmetic.
 */
#include "bench/cloud_driving/postgres_runs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>

#include "cloud/server/app/domains.h"
#include "cloud/server/store/open_store.h"
#include "cloud/server/testing/postgres_test_database.h"
#include "cloud/server/testing/server_process.h"
#include "common/clock.h"
#include "common/guid.h"

namespace norvale::bench {

namespace {

using namespace norvale::server;

// Keyed by vehicle id, so two snapshots can be compared whatever order the rows come back in.
std::map<std::int64_t, double> VehicleCounters(store::Store& storage) {
    std::map<std::int64_t, double> out;
    storage.Read([&](store::Connection& c) {
        c.Query("SELECT id, kilometrage_total FROM vehicules", {},
                [&](const store::Row& r) { out[r.Int(0)] = r.Real(1); });
    });
    return out;
}

// Takes a copy, so sorting leaves the caller's list alone, then picks the nearest rank without
// interpolating. With 5 values and p = 0.99, 0.99 * 4 = 3.96 rounds to index 4, the largest.
double PercentileOf(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(std::lround(p * static_cast<double>(values.size() - 1)));
    return values[std::min(at, values.size() - 1)];
}

}  // namespace

InstanceRun RunOnPostgres(const std::string& clusterUrl, int instances, const CompanySeeder& seed,
                          const LoadSettings& load, const std::filesystem::path& certs) {
    // The test databases are made on the cluster this names.
    ::setenv(server::testing::kTestPostgresVariable, clusterUrl.c_str(), 1);
    // Declared before the servers, so it is destroyed after them.
    server::testing::PostgresTestDatabase database;
    SeededCompany co;
    std::map<std::int64_t, double> before;
    {
        auto storage = store::OpenStore(database.Url(), false, 2, FullSchema());
        const auth::Sessions sessions(*storage, RealClock::Instance(), std::chrono::hours(12));
        co = seed(*storage, sessions);
        before = VehicleCounters(*storage);
        storage->Close();
    }
    // Must come before the plans are copied into the shares below, or the servers would see the
    // seeder's ids.
    for (auto& p : co.plans) p.serviceId = Guid::New().Hyphenated();

    std::vector<std::unique_ptr<server::testing::ServerProcess>> servers;
    for (int i = 0; i < instances; ++i) {
        server::testing::ServerProcessOptions options;
        options.database = database.Url();
        options.certFile = certs / "cert.pem";
        options.keyFile = certs / "key.pem";
        options.extraArgs = {"--max-connections-per-address", "0"};
        servers.push_back(std::make_unique<server::testing::ServerProcess>(options));
    }
    // Driver k goes to instance k mod N, as a load balancer deals connections out.
    std::vector<std::vector<DriverPlan>> shares(static_cast<std::size_t>(instances));
    // With 2 instances and 5 plans, share 0 gets plans 0, 2, 4 and share 1 gets 1, 3. `instances`
    // must be at least 1, since it is the divisor.
    for (std::size_t k = 0; k < co.plans.size(); ++k) shares[k % shares.size()].push_back(co.plans[k]);
    std::vector<std::future<LoadResult>> runs;
    for (int i = 0; i < instances; ++i) {
        LoadSettings own = load;
        own.port = servers[static_cast<std::size_t>(i)]->Port();
        own.onConnected = nullptr;
        // The async policy makes the shares run side by side; a deferred one would run them in
        // turn inside get(). `own` is copied because it ends with the iteration, while `shares`
        // outlives the futures.
        runs.push_back(std::async(std::launch::async,
                                  [own, &shares, i] { return RunLoad(own, shares[static_cast<std::size_t>(i)]); }));
    }
    std::vector<LoadResult> results;
    // Collected in instance order, which the index formula below depends on; an exception from a
    // run is rethrown here.
    for (auto& r : runs) results.push_back(r.get());

    InstanceRun run;
    run.instances = instances;
    run.stoppedCleanly = true;
    // Terminate() stands left of the && so that every server is stopped even after one has failed.
    for (auto& s : servers) run.stoppedCleanly = s->Terminate() == 0 && run.stoppedCleanly;

    auto storage = store::OpenStore(database.Url(), false, 2, FullSchema());
    const auto after = VehicleCounters(*storage);
    storage->Close();
    std::vector<double> latencies;
    double seconds = 0;
    int mismatches = 0;
    for (std::size_t i = 0; i < results.size(); ++i) {
        // The shares overlap in time, so the longest one counts: 10 s and 12 s make 12 s, not 22.
        seconds = std::max(seconds, results[i].reportSeconds);
        for (std::size_t j = 0; j < results[i].drivers.size(); ++j) {
            const auto& d = results[i].drivers[j];
            latencies.insert(latencies.end(), d.latencyMs.begin(), d.latencyMs.end());
            run.acknowledged += d.acknowledged;
            if (!d.ended) ++run.failedDrivers;
            // Share i's driver j is plan i + j * N.
            const auto vehicle = co.vehicleIds[i + j * results.size()];
            const double delta = after.at(vehicle) - before.at(vehicle);
            // A driver that did not end must have left its counter unmoved. The tolerance absorbs
            // floating-point rounding, and since each delta is held against one driver, two plans
            // must not share a vehicle.
            if (std::fabs(delta - (d.ended ? d.km : 0.0)) > 1e-6) ++mismatches;
        }
    }
    run.rate = static_cast<double>(run.acknowledged) / std::max(seconds, 1e-9);
    run.p50 = PercentileOf(latencies, 0.5);
    run.p99 = PercentileOf(latencies, 0.99);
    run.sumsOk = mismatches == 0;
    return run;
}

bool ComparePostgres(const std::string& clusterUrl, const CompanySeeder& seed, const LoadSettings& load,
                     const std::filesystem::path& certs, double sqliteRate, double sqliteP99) {
    bool ok = true;
    std::printf("sqlite, 1 instance: %.0f reports/s, p99 %.2f ms\n", sqliteRate, sqliteP99);
    for (int instances : {1, 2}) {
        const auto r = RunOnPostgres(clusterUrl, instances, seed, load, certs);
        std::printf(
            "postgresql, %d instance%s: %.0f reports/s (%.2fx sqlite), p50 %.2f ms, p99 %.2f ms, %ld acknowledged,"
            " %d drivers failed, sum check %s%s\n",
            instances, instances > 1 ? "s" : "", r.rate, r.rate / std::max(sqliteRate, 1e-9), r.p50, r.p99,
            r.acknowledged, r.failedDrivers, r.sumsOk ? "OK" : "ECHEC",
            r.stoppedCleanly ? "" : ", a server did not stop cleanly");
        // Failed drivers also make the result false. A bad first run does not stop the second, so
        // both lines are printed.
        ok = ok && r.sumsOk && r.failedDrivers == 0 && r.stoppedCleanly;
    }
    return ok;
}

}  // namespace norvale::bench
