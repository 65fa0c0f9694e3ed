#pragma once

#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/server/testing/postgres_test_database.h"
#include "cloud/server/testing/test_server.h"
#include "common/testing/fake_clock.h"

namespace norvale::server {

namespace ct = norvale::server::testing;
using http::Json;

// The store under a server test. A suite runs on both with TEST_P and
//     INSTANTIATE_TEST_SUITE_P(Stores, Suite, BothStores, StoreName);
// under TEST_F it runs on SQLite only.
enum class StoreKind { Sqlite, Postgres };
inline void PrintTo(StoreKind kind, std::ostream* out) {
    *out << (kind == StoreKind::Postgres ? "Postgres" : "Sqlite");
}
inline const auto BothStores = ::testing::Values(StoreKind::Sqlite, StoreKind::Postgres);
inline std::string StoreName(const ::testing::TestParamInfo<StoreKind>& info) {
    return info.param == StoreKind::Postgres ? "Postgres" : "Sqlite";
}

// A real server in process over HTTPS, with a fake clock the test moves.
// On PostgreSQL each test has a fresh database of the test cluster
// (NORVALE_TEST_PG, started by scripts/test); without one those rows skip.
class CloudTest : public ::testing::TestWithParam<StoreKind> {
protected:
    explicit CloudTest(ct::InProcessOptions options = {})
        : postgres(OpenTestDatabase()), server(WithStore(WithClock(std::move(options), clock), postgres.get())) {}

    void SetUp() override {
        if (CurrentStore() == StoreKind::Postgres && !postgres) {
            GTEST_SKIP() << "no PostgreSQL test cluster: set " << ct::kTestPostgresVariable
                         << " (scripts/pg-cluster start DIR prints it; scripts/test does it)";
        }
    }

    // The store of this test: the parameter of a TEST_P, SQLite for a TEST_F.
    static StoreKind CurrentStore() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        if (!info || !info->value_param()) return StoreKind::Sqlite;
        return std::string(info->value_param()) == "Postgres" ? StoreKind::Postgres : StoreKind::Sqlite;
    }
    bool OnPostgres() const { return postgres != nullptr; }

    // A fresh account of that kind, signed in: its token.
    std::string SignIn(ct::AccountKind kind, const std::string& identifiant, const std::string& email = "") {
        const auto account = server.AddAccount(kind, identifiant, "motdepasse-essai", email);
        return client.SignIn(account.identifiant, account.password);
    }

    // The administrator invites a driver by e-mail: the account waits for its
    // activation link. Call through ASSERT_NO_FATAL_FAILURE.
    void Invite(const std::string& admin, const std::string& identifiant, const std::string& nom,
                const std::string& email) {
        const Json body{{"identifiant", identifiant}, {"nom_affiche", nom}, {"email", email}};
        ASSERT_EQ(client.Post("/api/admin/conducteurs", body, admin).status, 200) << identifiant;
    }

    // Every row of every table but the sign-in throttle's, as text: a refused
    // request must leave it unchanged.
    std::string DatabaseSnapshot() {
        std::string out;
        server.Server().Store().Read([&](store::Connection& c) {
            std::vector<std::string> tables;
            c.Query(c.SqlDialect() == store::Dialect::Postgres
                        ? "SELECT table_name FROM information_schema.tables WHERE table_schema = 'public'"
                          " ORDER BY table_name"
                        : "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name",
                    {}, [&](const store::Row& r) { tables.push_back(r.Text(0)); });
            for (const auto& t : tables) {
                // The throttle's own record: a refused password is meant to
                // be counted there, and a password checked right before
                // another refusal to be remembered. Nothing else may change.
                if (t == "echecs_connexion" || t == "adresses_connues") continue;
                out += "[" + t + "]\n";
                // Table names come from the schema itself, not from input.
                c.Query("SELECT * FROM \"" + t + "\" ORDER BY 1", {}, [&](const store::Row& r) {
                    for (int i = 0; i < r.ColumnCount(); ++i) out += r.Text(i) + "|";
                    out += "\n";
                });
            }
        });
        return out;
    }

    // A request that must be refused: the body posted to `path` with `token`
    // (none when empty) answers `status` and the text `erreur`, or, left
    // empty, some text. `name` tells the row in a failure.
    struct Refusal {
        std::string name;
        std::string path;
        std::string token;
        Json body;
        int status;
        std::string erreur = {};
    };

    // Each request must be refused as its row says, and none of them may
    // change the database.
    void ExpectRefused(const std::vector<Refusal>& cases) {
        const auto before = DatabaseSnapshot();
        std::set<std::string> paths;
        for (const auto& c : cases) {
            paths.insert(c.path);
            const auto a = client.Post(c.path, c.body, c.token);
            const std::string row = c.name + (c.name.empty() ? "" : ": ") + c.path + " " + c.body.dump();
            EXPECT_EQ(a.status, c.status) << row << " answered " << a.body;
            if (c.erreur.empty()) {
                EXPECT_FALSE(a.Erreur().empty()) << row;
            } else {
                EXPECT_EQ(a.Erreur(), c.erreur) << row;
            }
        }
        EXPECT_EQ(DatabaseSnapshot(), before) << "refusals on " << ::testing::PrintToString(paths);
    }

    struct RefusedPost {
        Json body;
        int status;
        std::string erreur;
    };

    // The same for bodies posted to one route with one token.
    void ExpectRefused(const std::string& path, const std::vector<RefusedPost>& cases, const std::string& token) {
        std::vector<Refusal> rows;
        for (const auto& c : cases) rows.push_back({"", path, token, c.body, c.status, c.erreur});
        ExpectRefused(rows);
    }

    FakeClock clock;
    // Declared before the server, which it outlives.
    std::unique_ptr<ct::PostgresTestDatabase> postgres;
    ct::InProcessServer server;
    ct::HttpsClient client = server.Client();

private:
    static std::unique_ptr<ct::PostgresTestDatabase> OpenTestDatabase() {
        if (CurrentStore() != StoreKind::Postgres || !ct::TestPostgresUrl()) return nullptr;
        return std::make_unique<ct::PostgresTestDatabase>();
    }
    // Without a cluster a Postgres row still builds its fixture (on SQLite), then skips.
    static ct::InProcessOptions WithStore(ct::InProcessOptions o, const ct::PostgresTestDatabase* database) {
        if (database) o.database = database->Url();
        return o;
    }
    static ct::InProcessOptions WithClock(ct::InProcessOptions o, FakeClock& clock) {
        o.clock = &clock;
        return o;
    }
};

}  // namespace norvale::server
