#pragma once

#include <optional>
#include <string>

namespace norvale::server::testing {

// The environment variable that gives the tests a PostgreSQL cluster
// (scripts/pg-cluster prints its value): postgresql://user:password@127.0.0.1:PORT/database.
inline constexpr const char* kTestPostgresVariable = "NORVALE_TEST_PG";

// The test cluster's address, or nothing when none is given.
std::optional<std::string> TestPostgresUrl();

// A fresh, empty database on the test cluster for one test, dropped (with
// its connections) when this goes. Throws std::runtime_error without a cluster.
class PostgresTestDatabase {
public:
    PostgresTestDatabase();
    ~PostgresTestDatabase();
    PostgresTestDatabase(const PostgresTestDatabase&) = delete;
    PostgresTestDatabase& operator=(const PostgresTestDatabase&) = delete;

    const std::string& Url() const { return url_; }
    const std::string& Name() const { return name_; }

private:
    std::string admin_;  // the cluster's address as given
    std::string name_;
    std::string url_;
};

}  // namespace norvale::server::testing
