/*
 * Runs the driver-side routes against an in-process server: the constructor signs in one
 * administrator and two drivers, and the helpers use the resulting tokens to create vehicles,
 * associations, services and telemetry reports. Setup goes through the administrator's token,
 * while a start or a report takes its token as an argument, so a test can also send it from the
 * wrong account. AddVehicle and AddCommon check their own answers; Start, Report and Personal
 * return theirs for the caller to judge. A vehicle and its association have to exist before a
 * start can succeed.
 */
#pragma once

// A company for the driving routes: an administrator, two drivers, vehicles
// created through the fleet route, associations through their routes.
#include <string>
#include <vector>

#include "cloud/server/tests/cloud_fixture.h"
#include "common/guid.h"

namespace norvale::server {

class DrivingTest : public CloudTest {
protected:
    // The base is built before the members, so SignIn can already be used in their initialisers.
    explicit DrivingTest(ct::InProcessOptions options = {})
        : CloudTest(std::move(options)),
          admin(SignIn(ct::AccountKind::Administrateur, "admin")),
          driver(SignIn(ct::AccountKind::Conducteur, "conducteur1")),
          other(SignIn(ct::AccountKind::Conducteur, "conducteur2")) {}

    // A vehicle created by the administrator; `statut` its permanent state.
    void AddVehicle(const std::string& numero, std::vector<std::string> busFiles = {}, double km = 1000,
                    const std::string& statut = "Disponible") {
        const Json body{{"numero", numero},        {"modele", "Modèle " + numero}, {"categorie", "standards"},
                        {"statut", statut},        {"prochain_entretien", 50000},  {"kilometrage_total", km},
                        {"fichiers_bus", busFiles}};
        const auto a = client.Post("/api/admin/parc/ajouter", body, admin);
        // A fatal assertion leaves only this helper; the calling test carries on.
        ASSERT_EQ(a.status, 200) << a.body;
    }

    void AddCommon(const std::string& numero, const std::string& omsi, const std::string& file) {
        const auto a = client.Post("/api/admin/associations",
                                   Json{{"numero", numero}, {"numero_omsi", omsi}, {"fichier_bus", file}}, admin);
        ASSERT_EQ(a.status, 200) << a.body;
    }

    // The body is taken by value, so setting the confirmation leaves the caller's copy as it was.
    ct::HttpsClient::Answer Personal(const std::string& token, Json body) {
        body["confirmer"] = true;
        return client.Post("/api/conducteur/associations-personnelles", body, token);
    }

    static Json StartBody(const std::string& serviceId, const std::string& omsi, const std::string& file,
                          const std::string& numero, bool conflit = false) {
        return Json{{"service_id", serviceId},
                    {"numero_omsi", omsi},
                    {"fichier_bus", file},
                    {"numero_parc", numero},
                    {"conflit_confirme", conflit}};
    }

    ct::HttpsClient::Answer Start(const std::string& token, const Json& body) {
        return client.Post("/api/conducteur/service", body, token);
    }

    // `km` is the running total since the start, not the distance since the last report.
    ct::HttpsClient::Answer Report(const std::string& token, const std::string& serviceId, std::int64_t seq, double km,
                                   const std::string& statut) {
        return client.Post("/api/conducteur/telemetrie",
                           Json{{"service_id", serviceId}, {"seq", seq}, {"km_local", km}, {"statut", statut}}, token);
    }

    // The vehicle's row as `token` reads /api/parc.
    Json FleetRow(const std::string& numero, const std::string& token) {
        const auto fleet = client.Get("/api/parc", token);
        // EXPECT, because a fatal assertion cannot be used in a function that returns a value.
        EXPECT_EQ(fleet.status, 200) << fleet.body;
        for (const auto& v : fleet.json["vehicules"]) {
            if (v["numero"] == numero) return v;
        }
        ADD_FAILURE() << "vehicle " << numero << " not in " << fleet.body;
        return Json();
    }

    double Counter(const std::string& numero) { return FleetRow(numero, admin)["kilometrage_total"].get<double>(); }

    // Reads the table itself, so services of any driver count, open or ended.
    std::int64_t CountServices() {
        std::int64_t n = 0;
        server.Server().Store().Read(
            [&](store::Connection& c) { n = c.QueryInt("SELECT count(*) FROM services").value_or(0); });
        return n;
    }

    static std::string NewId() { return Guid::New().Hyphenated(); }

    std::string admin;
    std::string driver;
    std::string other;
};

}  // namespace norvale::server
