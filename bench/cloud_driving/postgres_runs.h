#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/cloud_driving/load_driver.h"
#include "cloud/server/auth/sessions.h"
#include "cloud/server/store/store.h"

namespace norvale::bench {

// The address of a PostgreSQL cluster (`scripts/pg-cluster start DIR` prints
// it): with it set, the same load also runs against one and then two
// `norvale-cloud serve` instances on a fresh database of that cluster.
inline constexpr const char* kPostgresVariable = "NORVALE_BENCH_PG";

// A company written into a store: the drivers' plans and their vehicles, in the same order.
struct SeededCompany {
    std::vector<DriverPlan> plans;
    std::vector<std::int64_t> vehicleIds;
};
using CompanySeeder = std::function<SeededCompany(server::store::Store&, const server::auth::Sessions&)>;

struct InstanceRun {
    int instances = 0;
    double rate = 0;  // reports/s sustained
    double p50 = 0;
    double p99 = 0;
    long acknowledged = 0;
    int failedDrivers = 0;
    bool sumsOk = false;
    bool stoppedCleanly = false;
};

// The load of `load` (its port and callback replaced) against `instances`
// serve processes on one fresh database of the cluster, the drivers dealt
// out between them in turn; `certs` holds dev-cert's files.
InstanceRun RunOnPostgres(const std::string& clusterUrl, int instances, const CompanySeeder& seed,
                          const LoadSettings& load, const std::filesystem::path& certs);

// One and two instances, printed beside the SQLite figures of the same run.
// False when a run failed its sum check or a server did not stop cleanly.
bool ComparePostgres(const std::string& clusterUrl, const CompanySeeder& seed, const LoadSettings& load,
                     const std::filesystem::path& certs, double sqliteRate, double sqliteP99);

}  // namespace norvale::bench
