// The engine against the real norvale-cloud (in process, temporary SQLite
// file, development CA): the engine call goes over TLS to the real driving
// routes, so what the Cloud counts is checked against what the engine showed.
#include <gtest/gtest.h>

#include "cloud/client/engine_call.h"
#include "cloud/server/testing/in_process_server.h"
#include "common/guid.h"
#include "engine/tests/engine_harness.h"

namespace norvale::engine {
namespace {

namespace ct = norvale::cloud::testing;
using testing::Harness;

// Already in the normal form, so it can be compared with what the Cloud stores for the differently
// typed path in SetUp.
constexpr const char* kFile = "vehicles/man/bus.bus";

// Gives each test its own server with two accounts, one vehicle starting at 1000 km and one
// association, so the distance a run adds can be read as a difference from 1000.
class EngineAgainstNorvaleCloud : public ::testing::Test {
protected:
    void SetUp() override {
        const auto adminAccount = server.AddAccount(ct::AccountKind::Administrateur, "admin");
        const auto driverAccount = server.AddAccount(ct::AccountKind::Conducteur, "conducteur1");
        admin = client.SignIn(adminAccount.identifiant, adminAccount.password);
        driver = client.SignIn(driverAccount.identifiant, driverAccount.password);
        const ct::Json vehicle{{"numero", "212"},        {"modele", "Citaro"},          {"categorie", "standards"},
                               {"statut", "Disponible"}, {"prochain_entretien", 50000}, {"kilometrage_total", 1000},
                               {"fichiers_bus", {kFile}}};
        // A fatal failure in SetUp makes gtest skip the test body, so a broken setup is not
        // reported as an engine error.
        ASSERT_EQ(client.Post("/api/admin/parc/ajouter", vehicle, admin).status, 200);
        // As an administrator types it: the Cloud stores the engine's normal form.
        const ct::Json association{
            {"numero", "212"}, {"numero_omsi", " 101 "}, {"fichier_bus", "Vehicles\\MAN\\Bus.bus"}};
        ASSERT_EQ(client.Post("/api/admin/associations", association, admin).status, 200);
    }

    // Reads the vehicle's total through the administrator's view of the fleet, independently of
    // the driver's statistics.
    double Counter() {
        const auto fleet = client.Get("/api/parc", admin);
        for (const auto& v : fleet.json["vehicules"]) {
            if (v["numero"] == "212") return v["kilometrage_total"].get<double>();
        }
        // ASSERT macros need a void function, so a missing vehicle is recorded as a failure and 0
        // is returned to let the test carry on to its end.
        ADD_FAILURE() << fleet.body;
        return 0;
    }

    // Declared before the client that is built from it, so the server is constructed first and
    // destroyed last.
    ct::InProcessServer server;
    ct::HttpsClient client = server.Client();
    std::string admin;
    std::string driver;
};

TEST_F(EngineAgainstNorvaleCloud, ARunOpensReportsAndEndsAServiceThatTheCloudCountsOnce) {
    Harness h;
    auto call = cloud::MakeEngineCall({server.Origin(), driver, server.CaFile().string()});
    // Replaces the in-memory Cloud. Run dereferences this pointer, so it has to be set before, and
    // the call object must live until Run returns.
    h.call = call.get();
    h.sim.speed = 20;  // 0.2 km between reports: every one is acknowledged as sent
    // The simulator moves the bus before it runs this hook. At 100 s the bus has therefore already
    // covered 20 m/s x 100 s = 2000 m when its speed drops to 0. The finish request follows two
    // seconds later, when the position no longer changes.
    h.OnStep([](Harness& x) {
        if (x.Seconds() >= 100) x.sim.speed = 0;
        if (x.Seconds() >= 102) x.state->Set(key::kFinish, true);
    });
    h.Run(driver);

    ASSERT_EQ(S(h.state, "phase"), "Termine") << S(h.state, "info");
    EXPECT_EQ(S(h.state, "statut"), "Disponible");
    EXPECT_EQ(S(h.state, "numero"), "212");
    EXPECT_FALSE(Flag(h.state, "uncertain"));
    const double km = h.state->Real("km");
    // The 80 m driven before the service opened are not counted: (2000 - 80) / 1000 = 1.92.
    EXPECT_NEAR(km, (2000.0 - 80.0) / 1000.0, 1e-9) << "x = 80 at the start, 2000 when the bus stopped";

    const auto stats = client.Get("/api/conducteur/statistiques", driver);
    ASSERT_EQ(stats.status, 200) << stats.body;
    EXPECT_EQ(stats.json["services_termines"], 1);
    EXPECT_NEAR(stats.json["km_total"].get<double>(), km, 1e-9);
    // With 1.92 confirmed, the counter must read 1001.92. A service counted twice would give
    // 1003.84.
    EXPECT_NEAR(Counter(), 1000 + km, 0.0005) << "the vehicle's counter grew once, by the confirmed km";
}

TEST_F(EngineAgainstNorvaleCloud, ARunAfterAnInterruptedServiceWaitsForItToBeClosed) {
    // A service left open by an earlier run that never ended it.
    const std::string id = Guid::New().Hyphenated();
    // Opened directly through the driver's client, so the engine under test knows nothing of this
    // service until it asks the Cloud.
    const auto started = client.Post("/api/conducteur/service",
                                     ct::Json{{"service_id", id},
                                              {"numero_omsi", "101"},
                                              {"fichier_bus", kFile},
                                              {"numero_parc", "212"},
                                              {"conflit_confirme", false}},
                                     driver);
    ASSERT_EQ(started.status, 200) << started.body;

    Harness h;
    // The Harness constructor registers a running simulator. Removing it, and the plugin's
    // datagrams below, leaves the run with nothing but the open service to deal with.
    h.processes.byPid.clear();
    h.sim.plugin = false;
    auto call = cloud::MakeEngineCall({server.Origin(), driver, server.CaFile().string()});
    h.call = call.get();
    // This server is not given the scripted clock, so simulated seconds do not bring the closing
    // nearer. The run is stopped by hand, which is why it ends as "Arrete".
    h.StopAt(7);
    h.Run(driver);
    // History starts after the table has been created, so the initial "Initialisation" is not in
    // it and the front is the first phase the run wrote.
    EXPECT_EQ(h.History("phase").front(), "Recuperation");
    EXPECT_EQ(S(h.state, "recoveryId"), id);
    EXPECT_EQ(S(h.state, "numero"), "212");
    EXPECT_EQ(S(h.state, "statut"), "A verifier");
    EXPECT_EQ(S(h.state, "phase"), "Arrete");
}

TEST(EngineAgainstNorvaleCloudClock, AnInterruptedServiceIsClosedOnceTheCloudAllowsIt) {
    // The server reads the engine's own scripted clock, so its 30 s without
    // reports pass as the engine polls.
    Harness h;
    ct::InProcessOptions options;
    options.clock = &h.clock;
    ct::InProcessServer server(options);
    ct::HttpsClient client = server.Client();
    const auto adminAccount = server.AddAccount(ct::AccountKind::Administrateur, "admin");
    const auto driverAccount = server.AddAccount(ct::AccountKind::Conducteur, "conducteur1");
    const std::string admin = client.SignIn(adminAccount.identifiant, adminAccount.password);
    const std::string driver = client.SignIn(driverAccount.identifiant, driverAccount.password);
    ASSERT_EQ(client
                  .Post("/api/admin/parc/ajouter",
                        ct::Json{{"numero", "212"},
                                 {"modele", "Citaro"},
                                 {"categorie", "standards"},
                                 {"statut", "Disponible"},
                                 {"prochain_entretien", 50000},
                                 {"kilometrage_total", 1000},
                                 {"fichiers_bus", {kFile}}},
                        admin)
                  .status,
              200);
    ASSERT_EQ(client
                  .Post("/api/admin/associations",
                        ct::Json{{"numero", "212"}, {"numero_omsi", "101"}, {"fichier_bus", kFile}}, admin)
                  .status,
              200);
    const std::string id = Guid::New().Hyphenated();
    ASSERT_EQ(client
                  .Post("/api/conducteur/service",
                        ct::Json{{"service_id", id},
                                 {"numero_omsi", "101"},
                                 {"fichier_bus", kFile},
                                 {"numero_parc", "212"},
                                 {"conflit_confirme", false}},
                        driver)
                  .status,
              200);
    // One report before the interruption gives the Cloud a confirmed distance of 0.25, which the
    // closed service must show at the end.
    ASSERT_EQ(client
                  .Post("/api/conducteur/telemetrie",
                        ct::Json{{"service_id", id}, {"seq", 1}, {"km_local", 0.25}, {"statut", "En service"}}, driver)
                  .status,
              200);

    h.processes.byPid.clear();  // the game is closed on this PC
    h.sim.plugin = false;
    h.sim.telemetry = false;
    h.OnStep([](Harness& x) {
        // The host's button, pressed as soon as the engine offers it.
        if (S(x.state, "phase") == "Recuperation" && Flag(x.state, "recoveryReady") && S(x.state, "recover").empty()) {
            x.state->Set(key::kRecover, S(x.state, "recoveryId"));
        }
    });
    auto call = cloud::MakeEngineCall({server.Origin(), driver, server.CaFile().string()});
    h.call = call.get();
    h.Run(driver);

    EXPECT_EQ(S(h.state, "phase"), "Termine") << S(h.state, "info");
    EXPECT_EQ(S(h.state, "info"), "Service interrompu cloture. Rearmement automatique.");
    // The waiting message is overwritten by the final one, so it has to be looked up in the
    // recorded writes and not in the table.
    EXPECT_TRUE(h.Saw("info", "Service deja actif : attendez 30 s sans releve ou terminez sur le PC initial."));
    EXPECT_GE(h.Seconds(), 30) << "not closable before 30 s without reports";
    EXPECT_EQ(h.state->Real("km"), 0.25) << "only what the Cloud had confirmed";
    EXPECT_TRUE(Flag(h.state, "idleSeen"));
    // Asks the Cloud itself, since the engine's own phase would not prove that the service is no
    // longer listed as open.
    const auto listed = client.Get("/api/conducteur/recuperation", driver);
    ASSERT_EQ(listed.status, 200);
    EXPECT_TRUE(listed.json["services"].empty()) << listed.body;
}

}  // namespace
}  // namespace norvale::engine
