// The fleet and the release catalogue, over HTTPS.
#include <fstream>

#include "cloud/server/domains/releases/releases.h"
#include "cloud/server/tests/cloud_fixture.h"
#include "common/sha256.h"

namespace norvale::server {
namespace {

using ct::AccountKind;

// Drives the fleet and release routes through an HTTPS client and compares status, French error
// text and, where the answer proves too little, the rows in the store. NewVehicle gives a body the
// add route accepts, and the tests vary its number or single members. The usual path is to add as
// administrator, read back as driver, then send a modification built from that reading, so the
// server compares its own earlier values with what it holds now. Releases are written straight
// into the store and read over the public route, while the release description test works on a
// scratch file without a server.
Json NewVehicle(const std::string& numero) {
    return Json{{"numero", numero},       {"modele", "Mercedes-Benz Citaro"}, {"categorie", "standards"},
                {"statut", "Disponible"}, {"prochain_entretien", 30000},      {"kilometrage_total", 1250.5}};
}

class Fleet : public CloudTest {
protected:
    // Both sign-ins happen before the test body, so each test starts with one session per role.
    // The strings SignIn returns are passed with each request, and a test changes role by passing
    // the other one.
    Fleet()
        : admin(SignIn(AccountKind::Administrateur, "admin")), driver(SignIn(AccountKind::Conducteur, "conducteur1")) {}

    // Reads the whole list again on each call, so two calls around a change show the state before
    // and after it. A number that is not in the list gives a null Json.
    Json Vehicle(const std::string& numero) {
        const auto answer = client.Get("/api/parc", driver);
        for (const auto& v : answer.json["vehicules"]) {
            if (v["numero"] == numero) return v;
        }
        return Json();
    }

    // The modification body the record form sends for what it read.
    Json Modification(const Json& read, Json changes) {
        // The status sent back is statut_permanent, not the displayed statut. The same four values
        // are repeated under "avant" as the state the change is based on. The kilometre counter is
        // left out because this route does not edit it.
        Json body{{"numero", read["numero"]},
                  {"modele", read["modele"]},
                  {"categorie", read["categorie"]},
                  {"statut", read["statut_permanent"]},
                  {"prochain_entretien", read["prochain_entretien"]},
                  {"avant", Json{{"modele", read["modele"]},
                                 {"categorie", read["categorie"]},
                                 {"statut", read["statut_permanent"]},
                                 {"prochain_entretien", read["prochain_entretien"]}}}};
        // Changes replace top-level members only, so "avant" keeps what was read: with {"modele":
        // "Citaro C2"} the body asks for the new model while avant.modele still says
        // "Mercedes-Benz Citaro". An argument of {} arrives as null, which items() walks as empty,
        // and the body is then a plain resend.
        for (auto& [k, v] : changes.items()) body[k] = v;
        return body;
    }

    std::string admin;
    std::string driver;
};

TEST_P(Fleet, AnyAccountReadsTheFleetInNumberOrder) {
    // Added out of order and with mixed lengths, because text order would put "1000" before "101".
    // Only a numeric sort gives 101, 102, 1000, 99999.
    for (const char* n : {"1000", "101", "99999", "102"}) {
        ASSERT_EQ(client.Post("/api/admin/parc/ajouter", NewVehicle(n), admin).status, 200) << n;
    }
    const auto read = client.Get("/api/parc", driver);
    ASSERT_EQ(read.status, 200);
    std::vector<std::string> order;
    for (const auto& v : read.json["vehicules"]) order.push_back(v["numero"]);
    EXPECT_EQ(order, (std::vector<std::string>{"101", "102", "1000", "99999"}));
    const auto& v = read.json["vehicules"][0];
    EXPECT_EQ(v["modele"], "Mercedes-Benz Citaro");
    EXPECT_EQ(v["categorie"], "standards");
    EXPECT_EQ(v["statut"], "Disponible");
    EXPECT_EQ(v["statut_permanent"], "Disponible");
    // Comparing the dumped text also fixes how the number is written: 30000 must not come out as
    // 30000.0, which a numeric comparison would let through.
    EXPECT_EQ(v["kilometrage_total"].dump(), "1250.5");
    EXPECT_EQ(v["prochain_entretien"].dump(), "30000");
    // Both flags are 0 for a vehicle that has only been added; the overlay test further down shows
    // them being raised.
    EXPECT_EQ(v["suivi_live"], 0);
    EXPECT_EQ(v["ma_conduite"], 0);
    EXPECT_TRUE(read.json["date_lecture"].is_string());
    EXPECT_EQ(read.json["date_lecture"].get<std::string>().size(), 19u);  // dd/MM/yyyy HH:mm:ss
}

TEST_P(Fleet, AddRefusesWhatTheRecordFormRefuses) {
    // Changes exactly one member of a valid body, so a refusal can only be due to that member. A
    // discarded Json marks "remove the key", which leaves null free to be sent as a value.
    auto with = [](const char* key, Json value) {
        Json b = NewVehicle("200");
        if (value.is_discarded()) {
            b.erase(key);
        } else {
            b[key] = std::move(value);
        }
        return b;
    };
    const Json missing = Json(Json::value_t::discarded);
    // The cases sit just outside the limits: 2 and 8 digits for a number of 3 to 7, 76 characters
    // for a model of 75, -1 and 100000000.5 for a distance of 0 to 100000000. A wrong type gets
    // its own message, distinct from the range message, and neither "5000" nor true is converted
    // to a number.
    ExpectRefused(
        "/api/admin/parc/ajouter",
        {
            {with("numero", "12"), 400, "Numéro de parc invalide : 3 à 7 chiffres."},
            {with("numero", "12345678"), 400, "Numéro de parc invalide : 3 à 7 chiffres."},
            {with("numero", "12a"), 400, "Numéro de parc invalide : 3 à 7 chiffres."},
            {with("numero", "１２３"), 400, "Numéro de parc invalide : 3 à 7 chiffres."},  // full-width digits
            {with("numero", 200), 400, "Champ « numero » : texte attendu."},
            {with("modele", "  "), 400, "Modèle invalide : 1 à 75 caractères."},
            {with("modele", std::string(76, 'm')), 400, "Modèle invalide : 1 à 75 caractères."},
            {with("modele", "Bus\nfantôme"), 400, "Modèle invalide : 1 à 75 caractères."},
            {with("categorie", "Standard"), 400, "Catégorie inconnue : standards, articules, interurbains ou reserve."},
            {with("statut", "En service"), 400, "Statut permanent inconnu : Disponible, Immobilise ou A verifier."},
            {with("prochain_entretien", -1), 400, "Prochain entretien invalide : de 0 à 100000000 km."},
            {with("prochain_entretien", 100000000.5), 400, "Prochain entretien invalide : de 0 à 100000000 km."},
            {with("prochain_entretien", "5000"), 400, "Champ « prochain_entretien » : nombre attendu."},
            {with("prochain_entretien", true), 400, "Champ « prochain_entretien » : nombre attendu."},
            {with("kilometrage_total", missing), 400, "Champ « kilometrage_total » manquant."},
            {with("kilometrage_total", -0.1), 400, "Kilométrage invalide : de 0 à 100000000 km."},
            {with("fichiers_bus", "vehicles/a.bus"), 400,
             "Champ « fichiers_bus » : liste de 20 fichiers au plus attendue."},
            {with("fichiers_bus", Json::array({1})), 400, "Champ « fichiers_bus » : liste de textes attendue."},
        },
        admin);
    // The body is valid, so the 403 comes from the driver's role alone. Nothing is stored by it:
    // the administrator's add of the same number succeeds next.
    EXPECT_EQ(client.Post("/api/admin/parc/ajouter", NewVehicle("200"), driver).status, 403);

    // The bounds themselves are accepted, and a number never replaces another.
    ASSERT_EQ(client.Post("/api/admin/parc/ajouter", with("prochain_entretien", 0), admin).status, 200);
    // Seven digits and both distances at exactly 100000000, the largest values the messages above
    // announce.
    auto upper = NewVehicle("9999999");
    upper["prochain_entretien"] = 100000000;
    upper["kilometrage_total"] = 100000000;
    EXPECT_EQ(client.Post("/api/admin/parc/ajouter", upper, admin).status, 200);
    // Vehicle 200 exists since the add with prochain_entretien 0. This body is valid and differs
    // from it, yet the answer is 409 and not an update.
    const auto again = client.Post("/api/admin/parc/ajouter", NewVehicle("200"), admin);
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.Erreur(), "Le véhicule 200 existe déjà : son numéro ne sera jamais remplacé.");
}

TEST_P(Fleet, ModificationAppliesOnlyWhileTheRecordIsAsRead) {
    ASSERT_EQ(client.Post("/api/admin/parc/ajouter", NewVehicle("301"), admin).status, 200);
    // One reading feeds both bodies, as when two administrators have the same record open.
    // Whichever is sent second carries an "avant" that has gone stale.
    const Json read = Vehicle("301");
    const Json mine = Modification(read, Json{{"modele", "Citaro C2"}, {"statut", "Immobilise"}});
    const Json theirs = Modification(read, Json{{"prochain_entretien", 45000}, {"kilometrage_total", 1}});

    // Sent first, from a second administrator's session. It moves prochain_entretien from 30000 to
    // 45000, while the "avant" inside mine still says 30000.
    const auto first = client.Post("/api/admin/parc/modifier", theirs, SignIn(AccountKind::Administrateur, "autre"));
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.json["message"], "Fiche du véhicule 301 enregistrée.");
    // Taken after the accepted change, so that the comparison below shows the refused request
    // wrote nothing, not merely that it was answered with 409.
    const auto afterFirst = DatabaseSnapshot();

    const auto conflict = client.Post("/api/admin/parc/modifier", mine, admin);
    EXPECT_EQ(conflict.status, 409);
    EXPECT_EQ(conflict.Erreur(), "La fiche du véhicule 301 a été modifiée entre-temps. Actualisez avant de réessayer.");
    EXPECT_EQ(DatabaseSnapshot(), afterFirst);

    const Json reread = Vehicle("301");
    EXPECT_EQ(reread["prochain_entretien"], 45000);
    // theirs asked for a counter of 1 and was still answered 200: the extra member is ignored, not
    // refused.
    EXPECT_EQ(reread["kilometrage_total"].dump(), "1250.5") << "the counter is never edited through the record";
    // The same edit that was refused goes through once it is built from a fresh reading, which is
    // the way out the conflict message tells the user to take.
    const auto second =
        client.Post("/api/admin/parc/modifier",
                    Modification(reread, Json{{"modele", "Citaro C2"}, {"statut", "Immobilise"}}), admin);
    ASSERT_EQ(second.status, 200) << second.body;
    EXPECT_EQ(Vehicle("301")["modele"], "Citaro C2");
    // Here the displayed status follows the permanent one, since nothing else holds the vehicle.
    EXPECT_EQ(Vehicle("301")["statut"], "Immobilise");
    EXPECT_EQ(Vehicle("301")["statut_permanent"], "Immobilise");
}

// A distance typed with more decimals than the record shows: what was read
// back is what is stored, so the record can be saved again, and so can one
// stored unrounded before.
TEST_P(Fleet, ANextMaintenanceTypedFinerThanShownStaysModifiable) {
    Json added = NewVehicle("302");
    added["prochain_entretien"] = 30000.12345678;
    ASSERT_EQ(client.Post("/api/admin/parc/ajouter", added, admin).status, 200);
    // Three decimals are kept: 30000.12345678 reads back as 30000.123. The next body sends
    // 30000.123 as "avant", and an exact comparison with an unrounded stored value would refuse it
    // although nobody else had touched the record.
    EXPECT_EQ(Vehicle("302")["prochain_entretien"].dump(), "30000.123");
    const auto typed = client.Post("/api/admin/parc/modifier",
                                   Modification(Vehicle("302"), Json{{"prochain_entretien", 31000.98765}}), admin);
    ASSERT_EQ(typed.status, 200) << typed.body;
    // This save leaves the distance alone. It passes only if the 31000.988 read back still matches
    // what the previous save stored.
    const auto again =
        client.Post("/api/admin/parc/modifier", Modification(Vehicle("302"), Json{{"modele", "Citaro C2"}}), admin);
    EXPECT_EQ(again.status, 200) << again.body;
    // 31000.98765 is rounded to 31000.988; cutting it off would have given 31000.987.
    EXPECT_EQ(Vehicle("302")["prochain_entretien"].dump(), "31000.988");

    // The logbook's due item sets it too.
    const Json due{{"numero", "302"}, {"km_cible", 33000.4567891}, {"date_cible", nullptr}, {"commentaire", ""}};
    // The distance reaches the vehicle by another route here, again with more than three decimals,
    // and the following save has to succeed all the same.
    ASSERT_EQ(client.Post("/api/admin/carnet/echeance", due, admin).status, 200);
    const auto afterDue =
        client.Post("/api/admin/parc/modifier", Modification(Vehicle("302"), Json{{"modele", "Citaro C3"}}), admin);
    EXPECT_EQ(afterDue.status, 200) << afterDue.body;

    // Writes past the routes and so past their rounding. To three decimals 32000.0004321 is 32000,
    // which is not equal to the stored value, so the save below depends on a comparison made at
    // the precision of the record and not on exact equality.
    server.Server().Store().WriteAndWait([](store::Connection& c) {
        c.Execute("UPDATE vehicules SET prochain_entretien = 32000.0004321 WHERE numero = '302'");
    });
    const auto older =
        client.Post("/api/admin/parc/modifier", Modification(Vehicle("302"), Json{{"modele", "Citaro C4"}}), admin);
    EXPECT_EQ(older.status, 200) << older.body;
}

TEST_P(Fleet, ModificationRefusals) {
    ASSERT_EQ(client.Post("/api/admin/parc/ajouter", NewVehicle("401"), admin).status, 200);
    const Json read = Vehicle("401");
    // Each of the three bodies starts as a valid resend and spoils "avant" in one way: missing,
    // holding a text where a number belongs, or not being an object.
    Json noAvant = Modification(read, {});
    noAvant.erase("avant");
    Json badAvant = Modification(read, {});
    badAvant["avant"]["prochain_entretien"] = "30000";
    Json avantNotObject = Modification(read, {});
    avantNotObject["avant"] = "rien";
    // The members inside "avant" are checked by type like those outside it. Number 402 was never
    // added, so an otherwise valid body gets 404.
    ExpectRefused("/api/admin/parc/modifier",
                  {
                      {noAvant, 400, "Champ « avant » manquant."},
                      {badAvant, 400, "Champ « prochain_entretien » : nombre attendu."},
                      {avantNotObject, 400, "Champ « avant » : objet attendu."},
                      {Modification(read, Json{{"numero", "402"}}), 404, "Véhicule 402 introuvable."},
                      {Modification(read, Json{{"categorie", "bus"}}), 400,
                       "Catégorie inconnue : standards, articules, interurbains ou reserve."},
                  },
                  admin);

    // A vehicle in the workshop, or one another domain holds, is not edited here.
    server.Server().Store().WriteAndWait(
        [](store::Connection& c) { c.Execute("UPDATE vehicules SET statut = 'Atelier' WHERE numero = '401'"); });
    // The workshop refusal and the stale record refusal share status 409, so only the text tells
    // which rule answered.
    const auto workshop = client.Post("/api/admin/parc/modifier", Modification(read, {}), admin);
    EXPECT_EQ(workshop.status, 409);
    EXPECT_EQ(workshop.Erreur(), "Véhicule en atelier : modification bloquée. Utilisez les mouvements atelier.");
    // A second vehicle is needed because 401 is now refused for being in the workshop, which would
    // hide the guard's answer.
    ASSERT_EQ(client.Post("/api/admin/parc/ajouter", NewVehicle("403"), admin).status, 200);
    // A guard that returns a text refuses the change, and that text becomes the error under 409.
    // This one ignores its arguments and would hold whichever vehicle it is asked about, so it is
    // added just before the request meant to meet it.
    server.Server().Ctx().fleetHooks.modifyGuards.push_back(
        [](store::Connection&, std::int64_t) { return std::optional<std::string>("Véhicule en service."); });
    const auto held = client.Post("/api/admin/parc/modifier", Modification(Vehicle("403"), {}), admin);
    EXPECT_EQ(held.status, 409);
    EXPECT_EQ(held.Erreur(), "Véhicule en service.");
}

TEST_P(Fleet, BusFilesAreStoredInTheEnginesForm) {
    auto body = NewVehicle("501");
    // Two spellings of one path. Trimming the outer spaces, turning backslashes into slashes and
    // lowering the case make the first equal to the second, and one row is left of the two.
    body["fichiers_bus"] = Json::array({"  Vehicles\\MAN_Lion\\Lion 12.BUS ", "vehicles/man_lion/lion 12.bus"});
    ASSERT_EQ(client.Post("/api/admin/parc/ajouter", body, admin).status, 200);
    std::vector<std::string> files;
    // Collects every row of the table, so the comparison with a vector of one element also proves
    // that the duplicate was dropped.
    server.Server().Store().Read([&](store::Connection& c) {
        c.Query("SELECT fichier_bus FROM vehicule_fichiers_bus", {},
                [&](const store::Row& r) { files.push_back(r.Text(0)); });
    });
    EXPECT_EQ(files, std::vector<std::string>{"vehicles/man_lion/lion 12.bus"});
}

TEST_P(Fleet, ReadsMayBeShapedByLaterDomains) {
    ASSERT_EQ(client.Post("/api/admin/parc/ajouter", NewVehicle("601"), admin).status, 200);
    // The overlay receives the signed-in principal and the array of rows, which it edits in place
    // before the answer leaves. As it runs for each read, the same vehicle can show 1 to the
    // driver and 0 to the administrator.
    server.Server().Ctx().fleetHooks.overlays.push_back([](store::Connection&, const auth::Principal& who, Json& rows) {
        for (auto& v : rows) {
            v["suivi_live"] = 1;
            v["ma_conduite"] = who.role == auth::Role::Conducteur ? 1 : 0;
        }
    });
    EXPECT_EQ(Vehicle("601")["ma_conduite"], 1);
    EXPECT_EQ(client.Get("/api/parc", admin).json["vehicules"][0]["ma_conduite"], 0);
}

class Releases : public CloudTest {
protected:
    // Derives version, notes and address from the build number, so an answer shows which row was
    // picked: 70300 gives "1.1 Alpha 70300". The call inside must be qualified, since this member
    // hides releases::Publish by name.
    void Publish(std::int64_t build, const std::string& product = std::string(releases::kDefaultProduct)) {
        releases::Release r;
        r.product = product;
        r.build = build;
        r.version = "1.1 Alpha " + std::to_string(build);
        r.notes = "Notes « " + std::to_string(build) + " »";
        r.size = 4096;
        r.sha256 = std::string(64, 'a');
        r.url = "https://telechargements.releases.norvale.example/QV-Update-" + std::to_string(build) + ".exe";
        r.publishedAt = clock.UnixSeconds();
        server.Server().Store().WriteAndWait([&](store::Connection& c) { releases::Publish(c, r); });
    }
};

TEST_P(Releases, CatalogueNeedsNoSessionAndShowsTheHighestBuild) {
    const auto none = client.Get("/api/application/version");
    EXPECT_EQ(none.status, 404);
    EXPECT_EQ(none.Erreur(), "Aucune version publiée.");
    // The lower build is published last, so choosing the most recent row would give 70250. The
    // Linux build is higher than both and must not appear under the Windows product.
    Publish(70300);
    Publish(70250);
    Publish(80000, "norvale-linux-x64");
    // Without a product in the query the default one is answered. Neither this call nor the others
    // in the test passes a session.
    const auto a = client.Get("/api/application/version");
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.json["product"], "norvale-windows-x64");
    EXPECT_EQ(a.json["build"], 70300);
    EXPECT_EQ(a.json["version"], "1.1 Alpha 70300");
    EXPECT_EQ(a.json["notes"], "Notes « 70300 »");
    EXPECT_EQ(a.json["size"], 4096);
    EXPECT_EQ(a.json["sha256"], std::string(64, 'a'));
    EXPECT_EQ(a.json["url"], "https://telechargements.releases.norvale.example/QV-Update-70300.exe");
    EXPECT_LT(a.body.size(), 16384u);
    EXPECT_EQ(client.Get("/api/application/version?product=norvale-linux-x64").json["build"], 80000);
    EXPECT_EQ(client.Get("/api/application/version?product=autre").status, 404);
    // A build can be published once per product. The Refusal is thrown inside the store's write
    // and has to reach the caller of WriteAndWait.
    EXPECT_THROW(Publish(70300), http::Refusal);
}

TEST(ReleaseDescription, ChecksWhatTheUpdateCheckerWillCheck) {
    test_support::ScratchFolder dir;
    const auto file = dir.Path() / "QV-Update.exe";
    {
        // The inner scope closes the stream, which flushes the 2048 bytes before DescribeRelease
        // measures and hashes the file.
        std::ofstream out(file, std::ios::binary);
        out << std::string(2048, 'x');
    }
    // Accepted with an upper-case extension and a query after it. The version comes back without
    // its outer spaces.
    const auto ok = releases::DescribeRelease(file, "norvale-windows-x64", 70300, " 1.1 Alpha 7.3 ", "Notes",
                                              "https://a.releases.norvale.example/v/QV-Update.EXE?x=1");
    EXPECT_EQ(ok.size, 2048);
    EXPECT_EQ(ok.version, "1.1 Alpha 7.3");
    EXPECT_EQ(ok.sha256, Sha256FileHex(file, HexCase::Lower));

    // One defect each: plain http, a port other than 443, a user and password, a fragment, the
    // wrong extension, a raw space, an empty host.
    const char* badUrls[] = {
        "http://a.example/QV-Update.exe",
        "https://a.example:8443/QV-Update.exe",
        "https://u:p@a.example/QV-Update.exe",
        "https://a.example/QV-Update.exe#x",
        "https://a.example/QV-Update.zip",
        "https://a.example/QV Update.exe",
        "https:///QV-Update.exe",
    };
    for (const char* url : badUrls) {
        EXPECT_THROW(releases::DescribeRelease(file, "norvale-windows-x64", 1, "v", "", url), std::invalid_argument)
            << url;
    }
    // Port 443 may be written out, and the Linux product takes a .run file.
    EXPECT_NO_THROW(
        releases::DescribeRelease(file, "norvale-linux-x64", 1, "v", "", "https://a.example:443/QV-Update.run"));
    // From here on the address is acceptable, so the refusal comes from the argument that changed:
    // a negative build, a product name with capitals and a space, then notes of 4001 characters.
    EXPECT_THROW(releases::DescribeRelease(file, "norvale-windows-x64", -1, "v", "", "https://a.example/a.exe"),
                 std::invalid_argument);
    EXPECT_THROW(releases::DescribeRelease(file, "Norvale Windows", 1, "v", "", "https://a.example/a.exe"),
                 std::invalid_argument);
    EXPECT_THROW(releases::DescribeRelease(file, "norvale-windows-x64", 1, "v", std::string(4001, 'n'),
                                           "https://a.example/a.exe"),
                 std::invalid_argument);
    {
        // Truncates the file to 1023 bytes. The other arguments are acceptable, so its size is
        // what gets refused.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << std::string(1023, 'x');
    }
    EXPECT_THROW(releases::DescribeRelease(file, "norvale-windows-x64", 1, "v", "", "https://a.example/a.exe"),
                 std::invalid_argument);
    // A file that does not exist is reported with the same exception type as a bad argument, so a
    // caller has one type to catch.
    EXPECT_THROW(releases::DescribeRelease(dir.Path() / "absent.exe", "norvale-windows-x64", 1, "v", "",
                                           "https://a.example/a.exe"),
                 std::invalid_argument);
}

}  // namespace
// TEST_P bodies run only once instantiated: each test runs for each value in BothStores, with
// StoreName supplying the suffix of its name. ReleaseDescription is a plain TEST and needs no such
// line.
INSTANTIATE_TEST_SUITE_P(Stores, Fleet, BothStores, StoreName);
INSTANTIATE_TEST_SUITE_P(Stores, Releases, BothStores, StoreName);

}  // namespace norvale::server
