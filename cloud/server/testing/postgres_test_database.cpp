#include "cloud/server/testing/postgres_test_database.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <stdexcept>

namespace norvale::server::testing {

namespace {

// One statement on the cluster's own database, outside any transaction.
void Run(const std::string& url, const std::string& sql) {
    PGconn* conn = PQconnectdb(url.c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
        const std::string text = PQerrorMessage(conn);
        PQfinish(conn);
        throw std::runtime_error("test PostgreSQL cluster unreachable: " + text);
    }
    PGresult* r = PQexec(conn, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    const std::string text = ok ? "" : PQresultErrorMessage(r);
    PQclear(r);
    PQfinish(conn);
    if (!ok) throw std::runtime_error(sql + ": " + text);
}

// The same address with another database: the path after the authority.
std::string WithDatabase(const std::string& url, const std::string& database) {
    const auto authority = url.find("://") + 3;
    const auto slash = url.find('/', authority);
    const auto query = url.find('?', authority);
    const std::string head = url.substr(0, std::min(slash, query));
    const std::string tail = query == std::string::npos ? "" : url.substr(query);
    return head + "/" + database + tail;
}

}  // namespace

std::optional<std::string> TestPostgresUrl() {
    const char* url = std::getenv(kTestPostgresVariable);
    if (!url || !*url) return std::nullopt;
    return std::string(url);
}

PostgresTestDatabase::PostgresTestDatabase() {
    const auto url = TestPostgresUrl();
    if (!url) throw std::runtime_error(std::string(kTestPostgresVariable) + " is not set");
    admin_ = *url;
    static std::atomic<int> counter{0};
    std::random_device random;
    // Tests of several processes share the cluster: the name is theirs alone.
    name_ = "norvale_t" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" +
            std::to_string(random() % 1000000);
    Run(admin_, "CREATE DATABASE " + name_ + " TEMPLATE template0 ENCODING 'UTF8'");
    url_ = WithDatabase(admin_, name_);
}

PostgresTestDatabase::~PostgresTestDatabase() {
    try {
        Run(admin_, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    } catch (const std::exception&) {
        // The cluster goes with the test run anyway.
    }
}

}  // namespace norvale::server::testing
