// The workshop register and the interventions log over HTTPS.
#include <array>
#include <functional>
#include <optional>

#include "cloud/server/app/text_rules.h"
#include "cloud/server/tests/operations_fixture.h"

namespace norvale::server {
namespace {

constexpr const char* kEnter = "/api/admin/atelier/entree";
constexpr const char* kLeave = "/api/admin/atelier/sortie";

class Workshop : public OperationsTest {
protected:
    // Runs before every test: 101 is available and has a file, 102 is permanently "Immobilise".
    // That second state lets the exit test tell a restored state from a fixed "Disponible".
    Workshop() {
        AddVehicle("101", {kFile});
        AddVehicle("102", {}, 1000, "Immobilise");
    }

    // Uses EXPECT because gtest's ASSERT macros return without a value, which a function returning
    // Json cannot do. After a failed request the test goes on with whatever the answer held.
    Json Register() {
        const auto a = client.Get("/api/admin/atelier", admin);
        EXPECT_EQ(a.status, 200) << a.body;
        return a.json["passages"];
    }

    // The open visit of `numero`, as the register lists it.
    Json OpenVisit(const std::string& numero) {
        // A closed visit of the same vehicle is passed over, since its exit date is set.
        for (const auto& p : Register()) {
            if (p["numero"] == numero && p["date_sortie"].is_null()) return p;
        }
        // A null Json means no open visit; callers test is_object() before reading fields.
        return Json();
    }
};

TEST_P(Workshop, EntryRefusals) {
    ASSERT_NO_FATAL_FAILURE(AddVehicle("103", {kFile}));
    // Puts 103 on the road, which the last refusal below, a 409, depends on.
    StartService(driver, "103", "33");
    // Takes Json and not strings so that the cases can send a number or a null. The length is
    // judged after trimming: "  ab  \n" has 7 characters but only 2 that count, below the minimum
    // of 4. A null reason is answered as a missing field.
    auto entry = [](Json numero, Json motif) { return Json{{"numero", numero}, {"motif", motif}}; };
    ExpectRefused(
        kEnter,
        {
            {entry("12", "Porte avant"), 400, "Numéro de parc invalide : 3 à 7 chiffres."},
            {entry(101, "Porte avant"), 400, "Champ « numero » : texte attendu."},
            {entry("101", "abc"), 400, "Motif invalide : 4 à 300 caractères."},
            {entry("101", "  ab  \n"), 400, "Motif invalide : 4 à 300 caractères."},
            {entry("101", std::string(301, 'm')), 400, "Motif invalide : 4 à 300 caractères."},
            {entry("101", nullptr), 400, "Champ « motif » manquant."},
            {entry("999", "Porte avant"), 404, "Véhicule 999 introuvable."},
            {entry("103", "Porte avant"), 409, "Véhicule 103 en service : l’entrée atelier attend la fin du service."},
        },
        admin);
    EXPECT_EQ(client.Post(kEnter, entry("101", "Porte avant"), driver).status, 403);
    EXPECT_EQ(client.Get("/api/admin/atelier", driver).status, 403);
    // None of the refused entries may have left a row behind.
    EXPECT_TRUE(Register().empty());
}

TEST_P(Workshop, AVehicleInTheWorkshopShowsItAndCanNeitherDriveNorBeEdited) {
    // The spaces around the reason are there on purpose: the register must give it back trimmed.
    const auto entered = client.Post(kEnter, Json{{"numero", "101"}, {"motif", "  Contrôle porte avant "}}, admin);
    ASSERT_EQ(entered.status, 200) << entered.body;
    EXPECT_EQ(entered.json["message"], "Entrée atelier du véhicule 101 enregistrée.");
    EXPECT_EQ(entered.json["notification_discord"], "non configurée");

    const auto row = FleetRow("101", driver);
    // The workshop only covers the displayed state. The permanent one stays as it was underneath,
    // ready to come back at the exit.
    EXPECT_EQ(row["statut"], "Atelier");
    EXPECT_EQ(row["statut_permanent"], "Disponible");
    const auto visit = OpenVisit("101");
    ASSERT_TRUE(visit.is_object()) << Register().dump();
    EXPECT_EQ(visit["modele"], "Modèle 101");
    EXPECT_EQ(visit["motif_entree"], "Contrôle porte avant");
    EXPECT_EQ(visit["date_entree"].get<std::string>().size(), 16u);
    EXPECT_TRUE(visit["id"].is_number_integer());

    // Uses the same vehicle, number and file as the drive attempt below, so that the attempt is
    // refused for the vehicle's state. Likewise the edit sends the record's current values under
    // "avant", so its 409 comes from the workshop.
    AddCommon("101", "11", kFile);
    ExpectRefused({
        {"again", kEnter, admin, Json{{"numero", "101"}, {"motif", "Encore"}}, 409,
         "Le véhicule 101 est déjà à l’atelier."},
        {"drive", "/api/conducteur/service", driver, StartBody(NewId(), "11", kFile, "101"), 409,
         "Véhicule 101 indisponible (état « Atelier »)."},
        {"edit", "/api/admin/parc/modifier", admin,
         Json{{"numero", "101"},
              {"modele", "Autre"},
              {"categorie", "standards"},
              {"statut", "Disponible"},
              {"prochain_entretien", 50000},
              {"avant",
               {{"modele", "Modèle 101"},
                {"categorie", "standards"},
                {"statut", "Disponible"},
                {"prochain_entretien", 50000}}}},
         409, "Véhicule en atelier : modification bloquée. Utilisez les mouvements atelier."},
    });
}

TEST_P(Workshop, TheExitBringsThePermanentStateBack) {
    for (const char* n : {"101", "102"}) {
        ASSERT_EQ(client.Post(kEnter, Json{{"numero", n}, {"motif", "Révision"}}, admin).status, 200) << n;
    }
    const Json visit = OpenVisit("102");
    ASSERT_TRUE(visit.is_object());
    // Sent as a string here, while the history test sends the number as the register gives it; the
    // exit accepts both.
    const std::string id = std::to_string(visit["id"].get<std::int64_t>());
    auto exit = [](Json passage, const std::string& commentaire) {
        return Json{{"passage_id", std::move(passage)}, {"commentaire", commentaire}};
    };
    // 999999 is well formed but matches no visit, hence 404; "deux" and true are not identifiers
    // at all, hence 400. The successful exit further down also shows that these refusals left the
    // visit open.
    ExpectRefused(kLeave,
                  {
                      {exit(id, "abc"), 400, "Compte-rendu invalide : 4 à 300 caractères."},
                      {exit(id, std::string(301, 'c')), 400, "Compte-rendu invalide : 4 à 300 caractères."},
                      {exit("999999", "Réparé"), 404, "Passage atelier introuvable."},
                      {exit("deux", "Réparé"), 400, "Champ « passage_id » : identifiant attendu."},
                      {exit(true, "Réparé"), 400, "Champ « passage_id » : identifiant attendu."},
                  },
                  admin);
    EXPECT_EQ(client.Post(kLeave, exit(id, "Réparé"), driver).status, 403);

    const auto left = client.Post(kLeave, exit(id, " Vérin remplacé "), admin);
    ASSERT_EQ(left.status, 200) << left.body;
    EXPECT_EQ(left.json["message"], "Sortie atelier du véhicule 102 enregistrée : état « Immobilise ».");
    EXPECT_EQ(FleetRow("102", admin)["statut"], "Immobilise") << "its permanent state, not \"Disponible\"";
    EXPECT_EQ(FleetRow("101", admin)["statut"], "Atelier");
    // A second exit must be refused, or it would overwrite the report and date of the first.
    ExpectRefused(kLeave, {{exit(id, "Encore"), 409, "Ce passage atelier est déjà clôturé."}}, admin);

    // Open visits first, then the closed ones; a closed visit keeps its dates and report.
    const auto rows = Register();
    // 102 came in after 101, yet 101 is first because its visit is still open.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["numero"], "101");
    EXPECT_TRUE(rows[0]["date_sortie"].is_null());
    EXPECT_EQ(rows[1]["numero"], "102");
    EXPECT_EQ(rows[1]["date_sortie"].get<std::string>().size(), 16u);
    EXPECT_EQ(rows[1]["commentaire_sortie"], "Vérin remplacé");

    // The same vehicle may come in again once out.
    EXPECT_EQ(client.Post(kEnter, Json{{"numero", "102"}, {"motif", "Retour"}}, admin).status, 200);
}

TEST_P(Workshop, TheHistoryLogsEveryAdministrativeChangeOfStateButNoDrivingState) {
    // The "avant" part keeps 50000 for the next service whatever `entretien` is, so it describes
    // the record as first created. Once a step has changed that value, the caller has to correct
    // "avant" itself.
    auto modification = [](const std::string& statut, const std::string& avant, double entretien = 50000) {
        return Json{
            {"numero", "101"},
            {"modele", "Modèle 101"},
            {"categorie", "standards"},
            {"statut", statut},
            {"prochain_entretien", entretien},
            {"avant",
             {{"modele", "Modèle 101"}, {"categorie", "standards"}, {"statut", avant}, {"prochain_entretien", 50000}}}};
    };
    // The steps run in order and build on each other: the workshop entry starts from the
    // "Immobilise" set just before it, and the exit returns to it. Moving or removing one changes
    // what later ones must log.
    struct Step {
        const char* name;
        std::function<void()> act;
        // The newest line afterwards (avant, après, commentaire), or none
        // when the step logs nothing.
        std::optional<std::array<const char*, 3>> logged;
    } steps[] = {
        {"a record change without a change of state",
         [&] {
             ASSERT_EQ(
                 client.Post("/api/admin/parc/modifier", modification("Disponible", "Disponible", 51000), admin).status,
                 200);
         },
         std::nullopt},
        {"a drive: start, reports, end",
         [&] {
             const auto id = StartService(driver, "101", "11");
             ASSERT_EQ(Report(driver, id, 1, 0.4, "En pause").status, 200);
             // Reporting "Disponible" is what ends the drive. Neither this nor the pause may add a
             // line to the log.
             ASSERT_EQ(Report(driver, id, 2, 0.4, "Disponible").status, 200);
         },
         std::nullopt},
        {"the record's permanent state",
         [&] {
             auto body = modification("Immobilise", "Disponible", 51000);
             // The first step moved the next service from 50000 to 51000, so the state the edit
             // claims to start from must say 51000 too.
             body["avant"]["prochain_entretien"] = 51000;
             ASSERT_EQ(client.Post("/api/admin/parc/modifier", body, admin).status, 200);
         },
         std::array<const char*, 3>{"Disponible", "Immobilise", "État modifié depuis la fiche du véhicule."}},
        {"a workshop entry",
         [&] {
             ASSERT_EQ(client.Post(kEnter, Json{{"numero", "101"}, {"motif", "Freins"}}, admin).status, 200);
         },
         std::array<const char*, 3>{"Immobilise", "Atelier", "Freins"}},
        {"a workshop exit",
         [&] {
             // Looked up before the exit, as OpenVisit no longer finds a visit once it is closed.
             const auto id = OpenVisit("101")["id"];
             ASSERT_EQ(client.Post(kLeave, Json{{"passage_id", id}, {"commentaire", "Freins réglés"}}, admin).status,
                       200);
         },
         std::array<const char*, 3>{"Atelier", "Immobilise", "Freins réglés"}},
        {"a report's processing",
         [&] {
             // The states logged for this step are the report's own, "Nouveau" then "En cours",
             // not the vehicle's; they share the same log.
             const auto ticket = Reported(driver, "101");
             ASSERT_EQ(
                 client
                     .Post("/api/admin/signalements/traiter",
                           Json{{"ticket_id", std::to_string(ticket)}, {"statut", "En cours"}, {"commentaire", "Vu"}},
                           admin)
                     .status,
                 200);
         },
         std::array<const char*, 3>{"Nouveau", "En cours", "Vu"}},
    };
    // Lines expected so far. Four of the six steps log one, so it ends at 4.
    std::size_t lines = 0;
    for (const auto& s : steps) {
        // Sets the steps a minute apart, so that each logged line has its own date and the newest
        // is clearly the first.
        clock.Advance(std::chrono::minutes(1));
        // An ASSERT inside a step only leaves that lambda; this macro is what stops the whole
        // test, before later steps fail for a reason that is not theirs.
        ASSERT_NO_FATAL_FAILURE(s.act()) << s.name;
        const auto log = History();
        if (!s.logged) {
            // Comparing the count catches a line logged by mistake, which looking at the newest
            // line alone could miss.
            EXPECT_EQ(log.size(), lines) << s.name;
            continue;
        }
        ASSERT_EQ(log.size(), ++lines) << s.name << ": " << log.dump();
        EXPECT_EQ(log[0]["numero"], "101") << s.name;
        EXPECT_EQ(log[0]["statut_avant"], (*s.logged)[0]) << s.name;
        EXPECT_EQ(log[0]["statut_apres"], (*s.logged)[1]) << s.name;
        EXPECT_EQ(log[0]["commentaire"], (*s.logged)[2]) << s.name;
        EXPECT_EQ(log[0]["responsable"], "Compte admin") << s.name;
        EXPECT_EQ(log[0]["date_evenement"], FrenchDateTime(server.Server().Ctx().Now())) << s.name;
    }
    EXPECT_EQ(client.Get("/api/admin/interventions/historique", driver).status, 403);
}

}  // namespace
// TEST_P only describes the tests; this makes them run, once for each value of BothStores.
INSTANTIATE_TEST_SUITE_P(Stores, Workshop, BothStores, StoreName);

}  // namespace norvale::server
