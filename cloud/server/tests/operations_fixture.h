#pragma once

// A company for the operations routes (reports, workshop, logbook): the
// driving company, and helpers to read what those routes recorded.
#include <string>
#include <vector>

#include "cloud/server/tests/driving_fixture.h"

namespace norvale::server {

class OperationsTest : public DrivingTest {
protected:
    explicit OperationsTest(ct::InProcessOptions options = {}) : DrivingTest(std::move(options)) {}

    static constexpr const char* kFile = "vehicles/man/lion.bus";

    static Json ReportBody(const std::string& numero, const std::string& requete,
                           const std::string& commentaire = "Porte avant bloquée",
                           std::vector<std::string> categories = {"Portes voyageurs"},
                           const std::string& gravite = "Importante") {
        return Json{{"numero", numero},
                    {"gravite", gravite},
                    {"categories", categories},
                    {"commentaire", commentaire},
                    {"requete_id", requete}};
    }

    // A report of `token` on `numero`: its id as the lists give it.
    std::int64_t Reported(const std::string& token, const std::string& numero,
                          const std::string& commentaire = "Porte avant bloquée") {
        const auto a = client.Post("/api/signalements", ReportBody(numero, NewId(), commentaire), token);
        EXPECT_EQ(a.status, 200) << a.body;
        return a.json.value("id", std::int64_t{0});
    }

    // The driver's service on `numero` (added with a common association).
    std::string StartService(const std::string& token, const std::string& numero, const std::string& omsi) {
        AddCommon(numero, omsi, kFile);
        std::string id = NewId();
        const auto a = Start(token, StartBody(id, omsi, kFile, numero));
        EXPECT_EQ(a.status, 200) << a.body;
        return id;
    }

    // The interventions log as the history page reads it.
    Json History() {
        const auto a = client.Get("/api/admin/interventions/historique", admin);
        EXPECT_EQ(a.status, 200) << a.body;
        return a.json["interventions"];
    }

    std::int64_t Count(const std::string& table) {
        std::int64_t n = 0;
        // Table names are the tests' own constants.
        server.Server().Store().Read(
            [&](store::Connection& c) { n = c.QueryInt("SELECT count(*) FROM " + table).value_or(0); });
        return n;
    }
};

}  // namespace norvale::server
