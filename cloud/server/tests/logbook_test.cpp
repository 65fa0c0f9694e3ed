// The maintenance logbook over HTTPS: operations, due items and their alerts.
#include "cloud/server/app/text_rules.h"
#include "cloud/server/tests/operations_fixture.h"

namespace norvale::server {
namespace {

// These tests post operations and due items for vehicle 101, then read the logbook back and
// compare what it shows. The fixture creates the vehicle with a counter of 48700 km; tests move
// the counter directly in the store and the time through the fake clock, because operations record
// the counter and alerts depend on both. Refused bodies are checked before accepted ones, and each
// test runs against every store of the suite.
constexpr const char* kOperation = "/api/admin/carnet/operation";
constexpr const char* kDue = "/api/admin/carnet/echeance";

class Logbook : public OperationsTest {
protected:
    Logbook() { AddVehicle("101", {}, 48700); }

    ct::HttpsClient::Answer Read(const std::string& numero, const std::string& token) {
        return client.Get("/api/admin/carnet?numero=" + numero, token);
    }

    // The vehicle part of the logbook, always read with the current admin token. It uses EXPECT
    // because a function that returns a value cannot use ASSERT, so a failed read is reported and
    // the caller goes on.
    Json Vehicule(const std::string& numero) {
        const auto a = Read(numero, admin);
        EXPECT_EQ(a.status, 200) << a.body;
        return a.json["vehicule"];
    }

    // Target and date are taken as Json rather than as a number and a string, so that a case can
    // send null or a value of the wrong type.
    static Json Due(Json km, Json date, const std::string& commentaire = "") {
        return Json{{"numero", "101"},
                    {"km_cible", std::move(km)},
                    {"date_cible", std::move(date)},
                    {"commentaire", commentaire}};
    }

    std::string Today() { return IsoDate(server.Server().Ctx().Now()); }
    // Days are counted from the server's clock, not the machine's, so dates stay right after the
    // test advances time. A negative count gives a past date.
    std::string DaysFromToday(int days) { return IsoDate(server.Server().Ctx().Now() + days * 86'400LL); }

    // Writes the counter straight to the store, with no service driven, and waits for the write so
    // that the next request reads the new value.
    void SetCounter(const std::string& numero, double km) {
        server.Server().Store().WriteAndWait([&](store::Connection& c) {
            c.Execute("UPDATE vehicules SET kilometrage_total = ? WHERE numero = ?", {km, numero});
        });
    }
};

TEST_P(Logbook, ReadingNeedsAKnownVehicle) {
    const struct {
        const char* route;
        std::string token;
        int status;
    } cases[] = {
        {"/api/admin/carnet", admin, 400},
        {"/api/admin/carnet?numero=12", admin, 400},
        {"/api/admin/carnet?numero=1x1", admin, 400},
        {"/api/admin/carnet?numero=999", admin, 404},
        {"/api/admin/carnet?numero=101", driver, 403},
        {"/api/admin/carnet?numero=101", "", 401},
    };
    // The number's form is checked apart from its existence: 12 and 1x1 give 400, while 999 is
    // well formed but unknown and gives 404. The driver's token is valid but lacks the right,
    // hence 403, where an empty one gives 401.
    for (const auto& c : cases) EXPECT_EQ(client.Get(c.route, c.token).status, c.status) << c.route;

    const auto fresh = Read("101", admin);
    ASSERT_EQ(fresh.status, 200) << fresh.body;
    EXPECT_EQ(fresh.json["operations"], Json::array());
    EXPECT_EQ(fresh.json["vehicule"]["alerte"], "Aucune échéance enregistrée.");
    EXPECT_EQ(fresh.json["vehicule"]["kilometrage_total"], 48700);
    // No target is null and not 0, since 0 km is a target that can be recorded.
    EXPECT_TRUE(fresh.json["vehicule"]["km_cible"].is_null());
}

TEST_P(Logbook, OperationsKeepTheCounterOfTheirDay) {
    auto operation = [](Json type, Json description) {
        return Json{{"numero", "101"}, {"type_operation", std::move(type)}, {"description", std::move(description)}};
    };
    // The type must match exactly, accents and case included. The description is measured after
    // trimming: " ab " has 4 characters as sent but only 2 that count, so it falls under the
    // minimum.
    ExpectRefused(kOperation,
                  {
                      {operation("Contrôle", "Freins"), 400,
                       "Type d’opération inconnu : Entretien, Reparation, Controle, Inspection ou Autre."},
                      {operation("entretien", "Freins"), 400,
                       "Type d’opération inconnu : Entretien, Reparation, Controle, Inspection ou Autre."},
                      {operation("Controle", " ab "), 400, "Description invalide : 4 à 500 caractères."},
                      {operation("Controle", std::string(501, 'd')), 400, "Description invalide : 4 à 500 caractères."},
                      {Json{{"numero", "777"}, {"type_operation", "Autre"}, {"description", "Essai"}}, 404,
                       "Véhicule 777 introuvable."},
                  },
                  admin);
    // The body is one that the admin may post, so the refusal can only come from the role.
    EXPECT_EQ(client.Post(kOperation, operation("Autre", "Essai"), driver).status, 403);

    const auto first = client.Post(kOperation, operation("Controle", "Vérification périodique"), admin);
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.json["message"], "Opération enregistrée dans le carnet du véhicule 101.");
    EXPECT_FALSE(first.json.contains("notification_discord")) << "operations are not announced";
    // The counter moves between the two operations, so the first must keep its own 48700 rather
    // than follow the vehicle.
    SetCounter("101", 49120.5);
    // Two hours apart, the operations have distinct times and their order in the list is certain.
    clock.Advance(std::chrono::hours(2));
    ASSERT_EQ(client.Post(kOperation, operation("Reparation", "Vérin de porte"), admin).status, 200);

    const auto read = Read("101", admin);
    const auto& ops = read.json["operations"];
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0]["type_operation"], "Reparation") << "newest first";
    EXPECT_EQ(ops[0]["description"], "Vérin de porte");
    // Comparing the dumped text also checks how the number is written: 49120.5 keeps its decimal
    // and 48700 gets no ".0".
    EXPECT_EQ(ops[0]["kilometrage"].dump(), "49120.5");
    EXPECT_EQ(ops[1]["type_operation"], "Controle");
    EXPECT_EQ(ops[1]["kilometrage"].dump(), "48700") << "the counter when it was recorded";
    // The clock has advanced by 2 hours since the first operation, so taking 7200 s off gives back
    // the moment it was recorded.
    EXPECT_EQ(ops[1]["date_operation"], FrenchDateTime(server.Server().Ctx().Now() - 2 * 3'600));
}

TEST_P(Logbook, DueItemsAreAKilometreADateOrBoth) {
    // Null and absent fields are refused alike when neither target is given. A valid kilometre
    // does not excuse a bad date, as with 50000 and 05/02/2026, and the limits are probed just
    // outside, at -1 and 100000000.5.
    ExpectRefused(
        kDue,
        {
            {Due(nullptr, nullptr), 400, "Renseignez un kilométrage ou une date valide."},
            {Json{{"numero", "101"}, {"commentaire", ""}}, 400, "Renseignez un kilométrage ou une date valide."},
            {Due(-1, nullptr), 400, "Kilométrage cible invalide : de 0 à 100000000 km."},
            {Due(100000000.5, nullptr), 400, "Kilométrage cible invalide : de 0 à 100000000 km."},
            {Due("50000", nullptr), 400, "Champ « km_cible » : nombre attendu."},
            {Due(true, nullptr), 400, "Champ « km_cible » : nombre attendu."},
            {Due(nullptr, "2026-02-30"), 400, "Date cible invalide : une date réelle AAAA-MM-JJ est attendue."},
            {Due(nullptr, "2026-2-5"), 400, "Date cible invalide : une date réelle AAAA-MM-JJ est attendue."},
            {Due(50000, "05/02/2026"), 400, "Date cible invalide : une date réelle AAAA-MM-JJ est attendue."},
            {Due(nullptr, 20260205), 400, "Champ « date_cible » : texte attendu."},
            {Due(50000, nullptr, std::string(251, 'c')), 400, "Commentaire invalide : 250 caractères au plus."},
            {Json{{"numero", "777"}, {"km_cible", 1}, {"date_cible", nullptr}, {"commentaire", ""}}, 404,
             "Véhicule 777 introuvable."},
        },
        admin);
    EXPECT_EQ(client.Post(kDue, Due(50000, nullptr), driver).status, 403);

    struct Case {
        const char* name;
        Json body;
        Json km;
        Json date;
        double prochain;  // the vehicle's next maintenance afterwards
    } cases[] = {
        {"zero km only", Due(0, nullptr, "Premier"), 0, nullptr, 0},
        {"date only: the next maintenance stays", Due(nullptr, "2030-01-31"), nullptr, "2030-01-31", 0},
        {"both", Due(52000.5, "2028-02-29", "Révision"), 52000.5, "2028-02-29", 52000.5},
    };
    // The cases run in order on one vehicle, each replacing the due item before it. The date-only
    // case clears the target of 0 to null but leaves the next maintenance at the 0 set by the
    // first case; the third then moves both to 52000.5.
    for (const auto& c : cases) {
        const auto a = client.Post(kDue, c.body, admin);
        ASSERT_EQ(a.status, 200) << c.name << ": " << a.body;
        EXPECT_EQ(a.json["message"], "Échéance d’entretien du véhicule 101 enregistrée.");
        const auto v = Vehicule("101");
        EXPECT_EQ(v["km_cible"], c.km) << c.name;
        EXPECT_EQ(v["date_cible"], c.date) << c.name;
        EXPECT_EQ(v["commentaire_echeance"], c.body["commentaire"]) << c.name;
        EXPECT_EQ(v["prochain_entretien"].get<double>(), c.prochain) << c.name;
        // The fleet list that drivers read must show the same next maintenance as the admin's
        // logbook.
        EXPECT_EQ(FleetRow("101", driver)["prochain_entretien"].get<double>(), c.prochain) << c.name;
    }
}

TEST_P(Logbook, TheAlertFollowsTheCounterAndTheDay) {
    struct Case {
        const char* name;
        Json km;
        Json date;
        // The counter when the alert is read. Reaching the target is enough, as 100 against 100
        // shows, and nothing is rounded: 49999.5 is still short of 50000.
        double counter;
        const char* alerte;
    } cases[] = {
        {"km ahead", 50000, nullptr, 49999.5, "Échéance non atteinte."},
        {"the counter passes the km", 50000, nullptr, 50000.2, "Entretien à faire : kilométrage cible atteint."},
        {"date tomorrow", nullptr, DaysFromToday(1), 0, "Échéance non atteinte."},
        {"date today", nullptr, Today(), 0, "Entretien à faire : date cible atteinte."},
        {"date passed, km ahead", 90000, DaysFromToday(-3), 100, "Entretien à faire : date cible atteinte."},
        {"both passed", 100, DaysFromToday(-1), 100, "Entretien à faire : kilométrage et date cibles atteints."},
    };
    for (const auto& c : cases) {
        // Set for every case, because the counter left by the previous one would otherwise decide
        // the alert.
        SetCounter("101", c.counter);
        ASSERT_EQ(client.Post(kDue, Due(c.km, c.date), admin).status, 200) << c.name;
        EXPECT_EQ(Vehicule("101")["alerte"], c.alerte) << c.name;
    }
    // The day turns: a date of tomorrow becomes due.
    ASSERT_EQ(client.Post(kDue, Due(nullptr, DaysFromToday(1)), admin).status, 200);
    // Read once before the clock moves, so that the change seen afterwards comes from the passing
    // days alone. Nothing is posted in between: the alert has to be worked out from the stored
    // date on reading.
    EXPECT_EQ(Vehicule("101")["alerte"], "Échéance non atteinte.");
    clock.Advance(std::chrono::hours(48));
    // The new token replaces the fixture's own, which Vehicule uses for its reads.
    admin = client.SignIn("admin", "motdepasse-essai");  // the old session expired meanwhile
    EXPECT_EQ(Vehicule("101")["alerte"], "Entretien à faire : date cible atteinte.");
}

}  // namespace
INSTANTIATE_TEST_SUITE_P(Stores, Logbook, BothStores, StoreName);

}  // namespace norvale::server
