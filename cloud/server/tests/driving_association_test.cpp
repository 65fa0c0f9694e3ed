// Associations and identification modes over HTTPS: what the engine matches,
// what drivers and administrators may write, and the normalised forms.
#include <set>
#include <tuple>
#include <vector>

#include "cloud/server/tests/driving_fixture.h"

namespace norvale::server {
namespace {

using Rows = std::set<std::tuple<std::string, std::string, std::string>>;  // numero, numero_omsi, fichier_bus

// Returns a set, so comparisons ignore the order of the list, and two identical rows count as one.
Rows RowsOf(const Json& list) {
    Rows out;
    for (const auto& r : list) out.emplace(r["numero"], r["numero_omsi"], r["fichier_bus"]);
    return out;
}

// Both paths are already in the stored form, lower case with forward slashes, so expected rows can
// use them unchanged.
constexpr const char* kA = "vehicles/a/a.bus";
constexpr const char* kB = "vehicles/b/b.bus";

class Associations : public DrivingTest {
protected:
    Associations() {
        // Every vehicle accepts both files. A refusal in these tests therefore comes from the rule
        // being tried, unless a case uses another file or a vehicle without any.
        for (const char* n : {"101", "102", "103", "104"}) AddVehicle(n, {kA, kB});
    }

    // The status check is non-fatal because a gtest ASSERT cannot be used in a function that
    // returns a value.
    Json Sync(const std::string& token) {
        const auto a = client.Get("/api/conducteur/synchronisation", token);
        EXPECT_EQ(a.status, 200) << a.body;
        return a.json;
    }
};

TEST_P(Associations, TheModeDecidesWhichAssociationsTheEngineMatches) {
    // Common pairs: bus 7 with file a is 101, bus 8 with file a is 102. The driver's own pairs
    // then tie the same bus 7 to 103 and a new bus 9 to 104, so one clashes with a common pair and
    // one does not.
    AddCommon("101", "7", kA);
    AddCommon("102", "8", kA);
    ASSERT_EQ(
        Personal(driver, Json{{"action", "associer"}, {"numero", "103"}, {"numero_omsi", "7"}, {"fichier_bus", kA}})
            .status,
        200);
    ASSERT_EQ(
        Personal(driver, Json{{"action", "associer"}, {"numero", "104"}, {"numero_omsi", "9"}, {"fichier_bus", kB}})
            .status,
        200);
    // Must never show in the first driver's lists. For its owner it stands beside the common pair
    // of vehicle 102, because replacement goes by bus and file, not by vehicle: bus 5 with file b
    // is not bus 8 with file a.
    ASSERT_EQ(
        Personal(other, Json{{"action", "associer"}, {"numero", "102"}, {"numero_omsi", "5"}, {"fichier_bus", kB}})
            .status,
        200);

    // Read before any mode is set, since the loop below changes it.
    const Json fresh = Sync(driver);
    EXPECT_EQ(fresh["version"], 1);
    EXPECT_EQ(fresh["mode"], "automatique") << "a driver who never chose";

    struct Attempt {
        const char* omsi;
        const char* numero;
        long status;
    };
    // In automatic mode the two common and two personal pairs give three rows: 103 takes bus 7
    // from 101, while 8 and 9 have no rival. The starts follow from that: bus 7 as 101 gets 409
    // there, but 200 in common mode, where 103 is the one refused.
    struct Case {
        const char* mode;
        Rows expected;
        std::vector<Attempt> starts;  // what the service start accepts in that mode
    } cases[] = {
        // The personal association of bus 7|a replaces the common one of the same bus.
        {"automatique",
         {{"103", "7", kA}, {"104", "9", kB}, {"102", "8", kA}},
         {{"7", "101", 409}, {"8", "102", 200}, {"7", "103", 200}}},
        {"personnel", {{"103", "7", kA}, {"104", "9", kB}}, {{"8", "102", 409}, {"9", "104", 200}}},
        {"commun", {{"101", "7", kA}, {"102", "8", kA}}, {{"7", "103", 409}, {"9", "104", 409}, {"7", "101", 200}}},
    };
    for (const auto& c : cases) {
        const auto set = Personal(driver, Json{{"action", std::string("mode_") + c.mode}});
        ASSERT_EQ(set.status, 200) << c.mode << " " << set.body;
        const Json sync = Sync(driver);
        EXPECT_EQ(sync["mode"], c.mode);
        EXPECT_EQ(RowsOf(sync["identifications"]), c.expected) << c.mode;
        // The mode is read back through a second route, so both must agree on what was stored.
        EXPECT_EQ(client.Get("/api/conducteur/associations-personnelles", driver).json["mode"], c.mode);
        // The service start applies the same rule; an accepted service is ended at once.
        for (const auto& s : c.starts) {
            const std::string id = NewId();
            // Bus 9 is the only one tied to file b, so the file follows from the bus number.
            // Converting to std::string compares the text instead of two pointers.
            const auto a = Start(driver, StartBody(id, s.omsi, s.omsi == std::string("9") ? kB : kA, s.numero));
            EXPECT_EQ(a.status, s.status) << c.mode << " bus " << s.omsi << " as " << s.numero << ": " << a.body;
            if (a.status == 200) {
                // A service left open would make the next mode change answer 409, so each accepted
                // one is closed before going on.
                ASSERT_EQ(Report(driver, id, 1, 0, "Disponible").status, 200);
            }
        }
    }
    // The other driver sees only the common ones and their own.
    EXPECT_EQ(RowsOf(Sync(other)["identifications"]), (Rows{{"101", "7", kA}, {"102", "5", kB}, {"102", "8", kA}}));
}

TEST_P(Associations, TypedPairsAreStoredInTheEnginesForm) {
    // Outer spaces and tabs go, letters become lower case, accented ones included, and backslashes
    // become slashes. Inner spaces stay: "ÉTÉ 12" gives "été 12". In the last row the bus number
    // "101" belongs to vehicle 103, showing that it is not read as a fleet number.
    struct Case {
        const char* numero;
        const char* typedOmsi;
        const char* typedFile;
        const char* omsi;
        const char* file;
    } cases[] = {
        {"101", "  BUS-7 ", "Vehicles\\MAN\\Lion.BUS", "bus-7", "vehicles/man/lion.bus"},
        {"102", "ÉTÉ 12", " vehicles/Été/Crealis.bus\t", "été 12", "vehicles/été/crealis.bus"},
        {"103", "101", "VEHICLES/X/Y.Bus", "101", "vehicles/x/y.bus"},
    };
    for (const auto& c : cases) AddCommon(c.numero, c.typedOmsi, c.typedFile);
    Rows expected;
    for (const auto& c : cases) expected.emplace(c.numero, c.omsi, c.file);
    const auto admins = client.Get("/api/admin/associations", admin);
    ASSERT_EQ(admins.status, 200);
    EXPECT_EQ(RowsOf(admins.json["identifications"]), expected);
    // Indexing the first row also relies on the list starting with vehicle 101.
    EXPECT_EQ(admins.json["identifications"][0]["modele"], "Modèle 101");
    EXPECT_EQ(RowsOf(Sync(driver)["identifications"]), expected);

    // Typed differently, the same bus is the same pair: a conflict, never a second row.
    const auto again =
        client.Post("/api/admin/associations",
                    Json{{"numero", "104"}, {"numero_omsi", "bus-7"}, {"fichier_bus", "vehicles/man/lion.bus"}}, admin);
    EXPECT_EQ(again.status, 409);
    // The refusal has to name the vehicle that already holds the pair, here 101.
    EXPECT_NE(again.Erreur().find("101"), std::string::npos) << again.Erreur();

    // A bus file typed with other letters is compatible with the vehicle's file.
    EXPECT_EQ(Personal(driver, Json{{"action", "associer"},
                                    {"numero", "104"},
                                    {"numero_omsi", " X1 "},
                                    {"fichier_bus", "Vehicles\\A\\A.BUS"}})
                  .status,
              200);
    // The compatibility check has to use the normalised path: as typed, "Vehicles\A\A.BUS" equals
    // neither of the vehicle's files.
    EXPECT_EQ(RowsOf(client.Get("/api/conducteur/associations-personnelles", driver).json["associations"]),
              (Rows{{"104", "x1", kA}}));

    // Vehicle 104 exists and accepts file a, so each refusal below comes from the bus number or
    // the file typed.
    auto pair = [](const char* omsi, const char* file) {
        return Json{{"numero", "104"}, {"numero_omsi", omsi}, {"fichier_bus", file}};
    };
    const std::string common = "/api/admin/associations";
    // "   " is empty once trimmed, and the long number has 33 characters. The control character
    // case splits its literal on purpose: a hex escape takes every hex digit after it, so "\x018"
    // would be the single character 0x18 instead of 0x01 followed by "8".
    ExpectRefused({
        {"blank bus", common, admin, pair("   ", kA), 400},
        {"bus too long", common, admin, pair("123456789012345678901234567890123", kA), 400},
        {"not a bus file", common, admin, pair("7", "vehicles/a/a.cfg"), 400},
        {"bus file with another end", common, admin, pair("7", "vehicles/a/a.bus.bak"), 400},
        {"control character", common, admin,
         pair("7\x01"
              "8",
              kA),
         400},
    });
}

TEST_P(Associations, CommonAssociationsAreChangedOnlyAsRead) {
    AddCommon("101", "7", kA);
    AddCommon("102", "8", kA);
    const std::string route = "/api/admin/associations/modifier";
    // Builds the request without sending it, so the same shape serves both the table of refusals
    // and modify(). `avant` is what the administrator saw, and the change is accepted only if that
    // is still true.
    auto change = [](Json avant, Json apres, const std::string& action = "modifier") {
        return Json{{"avant", avant}, {"apres", apres}, {"action", action}, {"confirmer", true}};
    };
    auto modify = [&](Json avant, Json apres, const std::string& action = "modifier") {
        return client.Post(route, change(avant, apres, action), admin);
    };
    const Json as7{{"numero", "101"}, {"numero_omsi", "7"}, {"fichier_bus", kA}};

    // Compared again after the refusals, so a refused request that had written part of its change
    // would be noticed.
    const std::string before = DatabaseSnapshot();
    // Each case breaks one condition: bus 8 belongs to 102, bus 7 is held by 101 and not 103, bus
    // 70 does not exist, vehicle 999 is unknown, and a null `apres` gives "modifier" nothing to
    // write.
    ExpectRefused({
        {"pair held by another vehicle", route, admin,
         change(as7, Json{{"numero", "103"}, {"numero_omsi", "8"}, {"fichier_bus", kA}}), 409},
        {"stale: vehicle differs", route, admin,
         change(Json{{"numero", "103"}, {"numero_omsi", "7"}, {"fichier_bus", kA}},
                Json{{"numero", "103"}, {"numero_omsi", "9"}, {"fichier_bus", kA}}),
         409},
        {"stale: no such pair", route, admin,
         change(Json{{"numero", "101"}, {"numero_omsi", "70"}, {"fichier_bus", kA}}, as7), 409},
        {"unknown vehicle", route, admin,
         change(as7, Json{{"numero", "999"}, {"numero_omsi", "7"}, {"fichier_bus", kA}}), 404},
        {"missing apres", route, admin, change(as7, Json()), 400},
    });
    // Before and after are equal and current, so the missing confirmation is what is refused.
    EXPECT_EQ(client
                  .Post("/api/admin/associations/modifier",
                        Json{{"avant", as7}, {"apres", as7}, {"action", "modifier"}, {"confirmer", false}}, admin)
                  .status,
              400);
    EXPECT_EQ(
        client
            .Post("/api/admin/associations", Json{{"numero", "103"}, {"numero_omsi", "7"}, {"fichier_bus", kA}}, admin)
            .status,
        409)
        << "a pair tied to another vehicle is never replaced";
    EXPECT_EQ(client.Post("/api/admin/associations", as7, driver).status, 403);
    EXPECT_EQ(DatabaseSnapshot(), before);

    // Moving bus 7 to vehicle 103 as read: then the old form is stale.
    const Json to103{{"numero", "103"}, {"numero_omsi", "7"}, {"fichier_bus", kA}};
    ASSERT_EQ(modify(as7, to103).status, 200);
    // The very same request sent twice: the first moved bus 7 to 103, so its `avant` naming 101 no
    // longer holds and the repeat gets 409.
    EXPECT_EQ(modify(as7, to103).status, 409);
    EXPECT_EQ(RowsOf(client.Get("/api/admin/associations", admin).json["identifications"]),
              (Rows{{"102", "8", kA}, {"103", "7", kA}}));
    // A null `apres` is accepted here, unlike with "modifier", because a removal has no new state
    // to give.
    ASSERT_EQ(modify(to103, Json(), "supprimer").status, 200);
    EXPECT_EQ(RowsOf(client.Get("/api/admin/associations", admin).json["identifications"]), (Rows{{"102", "8", kA}}));
}

TEST_P(Associations, DriversAssociateCompatibleVehiclesOnly) {
    // An empty file list makes this vehicle compatible with nothing. It serves the row count below
    // and the "vehicle without files" case.
    AddVehicle("105", {});
    const auto read = client.Get("/api/conducteur/associations-personnelles", driver);
    ASSERT_EQ(read.status, 200);
    EXPECT_TRUE(read.json["associations"].empty());
    // One row per vehicle and compatible file; 105 has none.
    ASSERT_EQ(read.json["vehicules"].size(), 8u);
    EXPECT_EQ(read.json["vehicules"][0], (Json{{"numero", "101"}, {"modele", "Modèle 101"}, {"fichier_bus", kA}}));

    const std::string before = DatabaseSnapshot();
    const std::string personal = "/api/conducteur/associations-personnelles";
    // Takes the body by value, so adding the confirmation does not touch the caller's copy.
    // Without it these requests could be refused for the missing confirmation instead of the
    // reason under test.
    auto confirmed = [](Json body) {
        body["confirmer"] = true;
        return body;
    };
    ExpectRefused({
        {"incompatible file", personal, driver,
         confirmed(Json{
             {"action", "associer"}, {"numero", "101"}, {"numero_omsi", "7"}, {"fichier_bus", "vehicles/c/c.bus"}}),
         409},
        {"vehicle without files", personal, driver,
         confirmed(Json{{"action", "associer"}, {"numero", "105"}, {"numero_omsi", "7"}, {"fichier_bus", kA}}), 409},
        {"unknown vehicle", personal, driver,
         confirmed(Json{{"action", "associer"}, {"numero", "999"}, {"numero_omsi", "7"}, {"fichier_bus", kA}}), 404},
        {"nothing to remove", personal, driver, confirmed(Json{{"action", "supprimer"}, {"numero", "101"}}), 404},
        {"unknown action", personal, driver, confirmed(Json{{"action", "tout_effacer"}}), 400},
        {"unknown mode", personal, driver, confirmed(Json{{"action", "mode_aleatoire"}}), 400},
    });
    EXPECT_EQ(client
                  .Post("/api/conducteur/associations-personnelles",
                        Json{{"action", "mode_commun"}, {"confirmer", false}}, driver)
                  .status,
              400);
    // Administrators have no personal associations to read: the route is for drivers.
    EXPECT_EQ(client.Get("/api/conducteur/associations-personnelles", admin).status, 403);
    EXPECT_EQ(DatabaseSnapshot(), before);

    auto associate = [&](const char* numero, const char* omsi, const char* file) {
        return Personal(driver,
                        Json{{"action", "associer"}, {"numero", numero}, {"numero_omsi", omsi}, {"fichier_bus", file}});
    };
    // Reads the list from the server at each call, so every check sees the stored state and not an
    // earlier answer.
    auto mine = [&] {
        return RowsOf(client.Get("/api/conducteur/associations-personnelles", driver).json["associations"]);
    };
    ASSERT_EQ(associate("101", "7", kA).status, 200);
    // Repeating a pair its own vehicle already holds is not a conflict. Only a different vehicle
    // is refused, as bus 8 shows below.
    EXPECT_EQ(associate("101", "7", kA).status, 200) << "the same association again";
    // A vehicle holds one personal association: a new bus replaces the old one.
    ASSERT_EQ(associate("101", "8", kB).status, 200);
    EXPECT_EQ(mine(), (Rows{{"101", "8", kB}}));
    // A bus personally tied to one vehicle is not tied to a second one.
    const auto taken = associate("102", "8", kB);
    EXPECT_EQ(taken.status, 409);
    EXPECT_NE(taken.Erreur().find("101"), std::string::npos);
    // A removal names only the vehicle, which is enough as it holds at most one personal pair. It
    // frees bus 8 with file b, so the association with 102 refused just before is now accepted.
    ASSERT_EQ(Personal(driver, Json{{"action", "supprimer"}, {"numero", "101"}}).status, 200);
    EXPECT_TRUE(mine().empty());
    EXPECT_EQ(associate("102", "8", kB).status, 200);
}

TEST_P(Associations, NothingChangesDuringTheDriversService) {
    AddCommon("101", "7", kA);
    // Gives the removal case below something to remove. Without it the answer would be 404
    // whatever the service's state.
    ASSERT_EQ(
        Personal(driver, Json{{"action", "associer"}, {"numero", "102"}, {"numero_omsi", "5"}, {"fichier_bus", kA}})
            .status,
        200);
    const std::string id = NewId();
    // Bus 7 is matched through the common pair, as the driver has no personal pair for it and has
    // not chosen a mode.
    ASSERT_EQ(Start(driver, StartBody(id, "7", kA, "101")).status, 200);

    const std::string personal = "/api/conducteur/associations-personnelles";
    // The vehicle's record and the driver's identifier are locked too.
    const Json record{{"numero", "101"},
                      {"modele", "Autre"},
                      {"categorie", "standards"},
                      {"statut", "Disponible"},
                      {"prochain_entretien", 50000},
                      {"avant",
                       {{"modele", "Modèle 101"},
                        {"categorie", "standards"},
                        {"statut", "Disponible"},
                        {"prochain_entretien", 50000}}}};
    // Setting the automatic mode is refused although it is already the driver's mode: the lock
    // comes before any look at whether something would change.
    ExpectRefused({
        {"mode", personal, driver, Json{{"action", "mode_personnel"}, {"confirmer", true}}, 409},
        {"mode", personal, driver, Json{{"action", "mode_automatique"}, {"confirmer", true}}, 409},
        {"new pair", personal, driver,
         Json{
             {"action", "associer"}, {"numero", "103"}, {"numero_omsi", "9"}, {"fichier_bus", kA}, {"confirmer", true}},
         409},
        {"removal", personal, driver, Json{{"action", "supprimer"}, {"numero", "102"}, {"confirmer", true}}, 409},
        {"vehicle record", "/api/admin/parc/modifier", admin, record, 409},
        {"identifier", "/api/me/profil", driver,
         Json{{"identifiant", "nouveau1"}, {"nom_affiche", "Nouveau"}, {"mot_de_passe", "motdepasse-essai"}}, 409},
    });
    // Another driver is not locked by this service.
    EXPECT_EQ(Personal(other, Json{{"action", "mode_personnel"}}).status, 200);

    // Ends the service. The mode change and the vehicle record refused above are then sent again
    // and must pass, which proves that the lock is lifted with it.
    ASSERT_EQ(Report(driver, id, 1, 0.2, "Disponible").status, 200);
    EXPECT_EQ(Personal(driver, Json{{"action", "mode_personnel"}}).status, 200);
    EXPECT_EQ(client.Post("/api/admin/parc/modifier", record, admin).status, 200);
    // An account with services is never deleted.
    EXPECT_NE(client.Post("/api/admin/conducteurs/supprimer", Json{{"identifiant", "conducteur1"}}, admin).status, 200);
}

}  // namespace
// Runs every Associations test once per store in BothStores, so the normalised forms and conflicts
// must come out the same whichever one holds the data.
INSTANTIATE_TEST_SUITE_P(Stores, Associations, BothStores, StoreName);

}  // namespace norvale::server
