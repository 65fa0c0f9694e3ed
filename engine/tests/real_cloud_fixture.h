#pragma once

// The real engine against the real norvale-cloud in this process: an
// administrator, a driver, vehicle 112 with a common association for the
// harness's bus, and the server's clock following the run's simulated time.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "cloud/client/engine_call.h"
#include "cloud/server/testing/test_server.h"
#include "common/testing/fake_clock.h"
#include "engine/tests/engine_harness.h"

namespace norvale::engine {

namespace ct = server::testing;

class EngineAgainstRealCloud : public ::testing::Test {
protected:
    static ct::InProcessOptions Options(const FakeClock& clock) {
        ct::InProcessOptions o;
        o.clock = &clock;
        return o;
    }

    // The server's time moves with the run's simulated time.
    void FollowTime(testing::Harness& run) {
        run.OnStep([this, last = 0.0](testing::Harness& r) mutable {
            serverClock.Advance(
                std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(r.Seconds() - last)));
            last = r.Seconds();
        });
    }

    void SetUp() override {
        FollowTime(h);
        const auto admin = server.AddAccount(ct::AccountKind::Administrateur, "admin");
        const auto driver = server.AddAccount(ct::AccountKind::Conducteur, "conducteur1");
        adminToken = client.SignIn(admin.identifiant, admin.password);
        driverToken = client.SignIn(driver.identifiant, driver.password);
        const nlohmann::ordered_json vehicle{
            {"numero", "112"},        {"modele", "MAN Lion’s City"}, {"categorie", "standards"},
            {"statut", "Disponible"}, {"prochain_entretien", 90000}, {"kilometrage_total", 5000}};
        ASSERT_EQ(client.Post("/api/admin/parc/ajouter", vehicle, adminToken).status, 200);
        // Typed as an administrator may (blanks, the simulator's own spelling of
        // the file); the Cloud stores the engine's normal form, so they match.
        ASSERT_EQ(client
                      .Post("/api/admin/associations",
                            nlohmann::ordered_json{
                                {"numero", "112"}, {"numero_omsi", " 101 "}, {"fichier_bus", h.sim.busFile}},
                            adminToken)
                      .status,
                  200);
        call = cloud::MakeEngineCall({server.Origin(), server.CaFile().string()});
        h.call = call.get();
    }

    nlohmann::ordered_json Vehicle() {
        // Kept whole: a loop over a member of the temporary answer would outlive it.
        const auto fleet = client.Get("/api/parc", adminToken);
        for (const auto& v : fleet.json["vehicules"]) {
            if (v["numero"] == "112") return v;
        }
        return nlohmann::ordered_json();
    }

    FakeClock serverClock;
    ct::InProcessServer server{Options(serverClock)};
    ct::HttpsClient client = server.Client();
    std::string adminToken;
    std::string driverToken;
    testing::Harness h;
    std::unique_ptr<EngineCall> call;
};

}  // namespace norvale::engine
