// Liveness and readiness as a load balancer asks for them.
#include "cloud/server/tests/cloud_fixture.h"
#include "test_support/wait.h"

namespace norvale::server {
namespace {

using ct::AccountKind;

class HealthProbes : public CloudTest {
protected:
    // The database may not grow past its current size, as on a full disk.
    void LimitGrowth(bool limited) {
        if (OnPostgres()) {
            // A full disk as PostgreSQL reports it: every insert fails with disk_full.
            server.Server().Store().WriteAndWait([limited](store::Connection& c) {
                if (!limited) {
                    c.Execute("DROP FUNCTION disque_plein() CASCADE");
                    return;
                }
                c.Execute(
                    "CREATE FUNCTION disque_plein() RETURNS trigger LANGUAGE plpgsql AS"
                    " 'BEGIN RAISE EXCEPTION ''could not extend file'' USING ERRCODE = ''disk_full''; END'");
                for (const std::string table : {"sonde_ecriture", "vehicules"}) {
                    c.Execute("CREATE TRIGGER plein BEFORE INSERT ON " + table +
                              " FOR EACH ROW EXECUTE FUNCTION disque_plein()");
                }
            });
            return;
        }
        server.Server().Store().WriteAndWait([limited](store::Connection& c) {
            const auto pages = c.QueryInt("PRAGMA page_count").value_or(0);
            c.QueryInt(limited ? "PRAGMA max_page_count = " + std::to_string(pages)
                               : "PRAGMA max_page_count = 1073741823");
        });
    }
};

TEST_P(HealthProbes, ReadinessFollowsWhetherTheDatabaseTakesWrites) {
    const std::string admin = SignIn(AccountKind::Administrateur, "admin");
    EXPECT_EQ(client.Get("/healthz").json, Json({{"etat", "en service"}}));
    EXPECT_EQ(client.Get("/readyz").json, Json({{"etat", "prêt"}}));

    LimitGrowth(true);
    // Whatever room is left in the file is used up by real writes first.
    for (int i = 0; i < 500; ++i) {
        const Json body{{"numero", std::to_string(3000 + i)}, {"modele", std::string(75, 'M')},
                        {"categorie", "standards"},           {"statut", "Disponible"},
                        {"prochain_entretien", 50000},        {"kilometrage_total", 10}};
        if (client.Post("/api/admin/parc/ajouter", body, admin).status != 200) break;
    }
    // A probe's result stands for a second: the next one sees the full disk.
    ct::HttpsClient::Answer notReady;
    EXPECT_TRUE(test_support::WaitUntil([&] { return (notReady = client.Get("/readyz")).status != 200; }));
    EXPECT_EQ(notReady.status, 503) << notReady.body;
    EXPECT_EQ(notReady.Erreur(), "Enregistrement impossible pour le moment. Réessayez.");
    EXPECT_EQ(client.Get("/healthz").status, 200) << "alive all the same";

    LimitGrowth(false);
    EXPECT_TRUE(test_support::WaitUntil([&] { return client.Get("/readyz").status == 200; }));
}

}  // namespace
INSTANTIATE_TEST_SUITE_P(Stores, HealthProbes, BothStores, StoreName);

}  // namespace norvale::server
