// The database refusing writes (a full disk): writes answer 503 with a French
// text, reads and live sessions go on, and writes resume once space is back.
#include <latch>
#include <memory>

#include "cloud/server/tests/cloud_fixture.h"
#include "test_support/wait.h"

namespace norvale::server {
namespace {

using ct::AccountKind;

class StorageFaults : public CloudTest {
protected:
    // The file may not grow past its current size: what a full disk does to SQLite.
    void FillDisk(bool full) {
        server.Server().Store().WriteAndWait([full](store::Connection& c) {
            const auto pages = c.QueryInt("PRAGMA page_count").value_or(0);
            c.QueryInt(full ? "PRAGMA max_page_count = " + std::to_string(pages)
                            : "PRAGMA max_page_count = 1073741823");
        });
    }

    ct::HttpsClient::Answer AddVehicle(int n, const std::string& token) {
        const Json body{{"numero", std::to_string(1000 + n)}, {"modele", std::string(300 / 4, 'M')},
                        {"categorie", "standards"},           {"statut", "Disponible"},
                        {"prochain_entretien", 50000},        {"kilometrage_total", 10}};
        return client.Post("/api/admin/parc/ajouter", body, token);
    }
};

TEST_F(StorageFaults, AFullDiskRefusesWritesWith503AndKeepsReadsWorking) {
    const std::string admin = SignIn(AccountKind::Administrateur, "admin");
    const std::string driver = SignIn(AccountKind::Conducteur, "conducteur1");
    FillDisk(true);

    int n = 0;
    ct::HttpsClient::Answer refused;
    for (; n < 500; ++n) {
        refused = AddVehicle(n, admin);
        if (refused.status != 200) break;
    }
    ASSERT_EQ(refused.status, 503) << "after " << n << " vehicles: " << refused.body;
    EXPECT_EQ(refused.Erreur(), "Enregistrement impossible pour le moment. Réessayez.");

    // Reads go on, including those whose session use is due to be recorded
    // (a write that now fails).
    clock.Advance(std::chrono::minutes(5));
    struct Read {
        const char* path;
        const std::string& token;
    } reads[] = {{"/api/parc", driver}, {"/api/me", driver}, {"/api/admin/conducteurs", admin}};
    for (const auto& r : reads) {
        const auto a = client.Get(r.path, r.token);
        EXPECT_EQ(a.status, 200) << r.path << ": " << a.body;
    }
    EXPECT_EQ(client.Get("/api/parc", driver).json["vehicules"].size(), static_cast<std::size_t>(n));

    FillDisk(false);
    EXPECT_EQ(AddVehicle(n, admin).status, 200) << "writes resume once there is room";
    EXPECT_EQ(client.Get("/api/parc", driver).json["vehicules"].size(), static_cast<std::size_t>(n + 1));
}

TEST_F(StorageFaults, ReadsDoNotWaitForTheRecordOfTheirSessionsUse) {
    const std::string driver = SignIn(AccountKind::Conducteur, "conducteur1");
    clock.Advance(std::chrono::minutes(5));  // the next request records its use
    // The writer held up, as by a long commit or a locked file.
    auto release = std::make_shared<std::latch>(1);
    server.Server().Store().Write([release](store::Connection&) { release->wait(); }, nullptr);

    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Get("/api/parc", driver).status, 200);
    EXPECT_EQ(client.Get("/api/me", driver).status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    release->count_down();

    // The use is recorded once the writer is free.
    const auto usedAt = clock.UnixSeconds();
    EXPECT_TRUE(test_support::WaitUntil([&] {
        std::int64_t last = 0;
        server.Server().Store().Read([&](store::Connection& c) {
            last = c.QueryInt("SELECT max(derniere_activite) FROM sessions").value_or(0);
        });
        return last == usedAt;
    }));
}

// A wrong password whose failure cannot be counted is not answered 401: the
// guesser would get his answer without the guess being counted.
TEST_F(StorageFaults, AFailedSignInThatCannotBeCountedAnswers503) {
    server.AddAccount(AccountKind::Conducteur, "conducteur1", "motdepasse-1");
    const auto refuseFailures = [&](bool refuse) {
        // On the writer's own connection, the one that records the failures.
        server.Server().Store().WriteAndWait([refuse](store::Connection& c) {
            c.Execute(refuse ? "CREATE TEMP TRIGGER refuser_echecs BEFORE INSERT ON echecs_connexion"
                               " BEGIN SELECT RAISE(ABORT, 'disque plein'); END"
                             : "DROP TRIGGER temp.refuser_echecs");
        });
    };
    const Json wrong{{"identifiant", "conducteur1"}, {"mot_de_passe", "mauvais-mdp"}};
    refuseFailures(true);
    const auto refused = client.Post("/api/login", wrong);
    EXPECT_EQ(refused.status, 503) << refused.body;
    EXPECT_EQ(refused.Erreur(), "Enregistrement impossible pour le moment. Réessayez.");
    refuseFailures(false);
    EXPECT_EQ(client.Post("/api/login", wrong).status, 401);
    EXPECT_EQ(client.Post("/api/login", Json{{"identifiant", "conducteur1"}, {"mot_de_passe", "motdepasse-1"}}).status,
              200);
}

}  // namespace
}  // namespace norvale::server
