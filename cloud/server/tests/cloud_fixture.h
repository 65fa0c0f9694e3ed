#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/server/testing/test_server.h"
#include "common/testing/fake_clock.h"

namespace norvale::server {

namespace ct = norvale::server::testing;
using http::Json;

// A real server in process over HTTPS, with a fake clock the test moves.
class CloudTest : public ::testing::Test {
protected:
    explicit CloudTest(ct::InProcessOptions options = {}) : server(WithClock(std::move(options), clock)) {}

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

    // Every row of every table, as text: a refused request must leave it unchanged.
    std::string DatabaseSnapshot() {
        std::string out;
        server.Server().Store().Read([&](store::Connection& c) {
            std::vector<std::string> tables;
            c.Query("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name", {},
                    [&](const store::Row& r) { tables.push_back(r.Text(0)); });
            for (const auto& t : tables) {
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
    ct::InProcessServer server;
    ct::HttpsClient client = server.Client();

private:
    static ct::InProcessOptions WithClock(ct::InProcessOptions o, FakeClock& clock) {
        o.clock = &clock;
        return o;
    }
};

}  // namespace norvale::server
