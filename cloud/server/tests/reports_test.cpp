// Fault reports over HTTPS: the driver's form, its resends, the lists and the
// administrators' processing.
#include "cloud/server/domains/reports/fault_reports.h"
#include "cloud/server/tests/operations_fixture.h"

namespace norvale::server {
namespace {

constexpr const char* kReports = "/api/signalements";
constexpr const char* kProcess = "/api/admin/signalements/traiter";

// Both vehicles exist before each test, so a refusal about 101 or 102 has another cause than an
// unknown vehicle; 999 is deliberately left out and serves as the missing one.
class Reports : public OperationsTest {
protected:
    Reports() {
        AddVehicle("101");
        AddVehicle("102");
    }

    // The status is checked with EXPECT because GoogleTest's ASSERT macros return without a value
    // and cannot stand in a function that returns one. A bad status is therefore recorded here
    // while the caller carries on.
    Json OwnList(const std::string& token) {
        const auto a = client.Get(kReports, token);
        EXPECT_EQ(a.status, 200) << a.body;
        return a.json["signalements"];
    }

    // Same shape as OwnList, but on the administrators' route and with their token.
    // ProcessingMovesForwardOnlyAndIsLogged also uses it to read a ticket's state after a step.
    Json AdminList() {
        const auto a = client.Get("/api/admin/signalements", admin);
        EXPECT_EQ(a.status, 200) << a.body;
        return a.json["signalements"];
    }
};

TEST_P(Reports, TheFormsFieldsAreCheckedAsItSendsThem) {
    const std::string id = NewId();
    // Starts from a fresh complete body each time and changes a single key, so a refusal can be
    // traced to that key. A discarded value means "remove the key"; anything else replaces it.
    auto with = [&](const char* key, Json value) {
        Json b = ReportBody("101", id);
        if (value.is_discarded()) {
            b.erase(key);
        } else {
            b[key] = std::move(value);
        }
        return b;
    };
    // A discarded value is what the JSON library uses for failed parsing and has no JSON text of
    // its own. It can therefore mark an absent key without being confused with null, which is a
    // real value a form could send.
    const Json missing = Json(Json::value_t::discarded);
    std::string upperId = NewId();
    // std::toupper is undefined for negative values, hence the passage through unsigned char.
    // Digits and hyphens come out unchanged, so the result is the same GUID in capitals.
    for (auto& ch : upperId) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Each entry gives a body, the status and the text expected. "Boîte de vitesses" is refused
    // for its accent alone, since the accepted label further down is "Boite de vitesses". In the
    // comment with a control character, the space after \x01 ends the escape: directly followed by
    // "b", it would be read as \x1b.
    ExpectRefused(
        kReports,
        {
            {with("numero", "12"), 400, "Numéro de parc invalide : 3 à 7 chiffres."},
            {with("numero", missing), 400, "Champ « numero » manquant."},
            {with("numero", 101), 400, "Champ « numero » : texte attendu."},
            {with("numero", "999"), 404, "Véhicule 999 introuvable."},
            {with("gravite", "Majeure"), 400, "Gravité inconnue : Mineure, Importante ou Critique."},
            {with("gravite", "critique"), 400, "Gravité inconnue : Mineure, Importante ou Critique."},
            {with("categories", missing), 400, "Champ « categories » manquant."},
            {with("categories", "Freinage"), 400, "Champ « categories » : liste attendue."},
            {with("categories", Json::array()), 400, "Cochez au moins une anomalie constatée."},
            {with("categories", Json::array({"Boîte de vitesses"})), 400,
             "Anomalie inconnue : cochez les cases du formulaire."},
            {with("categories", Json::array({"Freinage", 3})), 400, "Champ « categories » : liste de textes attendue."},
            {with("categories", Json::array({"Freinage", "Autre", "Freinage"})), 400,
             "Anomalie cochée deux fois : « Freinage »."},
            {with("commentaire", std::string(1001, 'x')), 400, "Description invalide : 1000 caractères au plus."},
            {with("commentaire", "Porte\x01 bloquée"), 400, "Description invalide : 1000 caractères au plus."},
            {with("commentaire", missing), 400, "Champ « commentaire » manquant."},
            {with("requete_id", missing), 400, "Champ « requete_id » manquant."},
            {with("requete_id", id.substr(1)), 400, "Champ « requete_id » : identifiant de requête (GUID) attendu."},
            {with("requete_id", "pas-un-guid-mais-bien-36-caracteres!"), 400,
             "Champ « requete_id » : identifiant de requête (GUID) attendu."},
        },
        driver);
    // The body is the unmodified valid one, so the administrator's role is what earns the 403. The
    // count after it covers this request and the whole table above: none of them left a row.
    EXPECT_EQ(client.Post(kReports, ReportBody("101", id), admin).status, 403);
    EXPECT_EQ(Count("signalements"), 0);

    // The bounds are accepted: an empty description, 1000 characters (counted
    // as the client counts them), all ten categories, an upper-case GUID.
    std::string thousand;
    // In UTF-8 "é" takes two bytes, so this text is 1000 characters but 2000 bytes. A limit
    // counted in bytes would refuse it, whereas the 1001 plain letters above are over the limit
    // either way.
    for (int i = 0; i < 1000; ++i) thousand += "é";
    // Labels are compared as exact text, unaccented here. Their order matters too:
    // AReportIsStoredNewAndLeavesTheVehicleAlone sends "Portes voyageurs" before "Freinage" and
    // reads them back in the order of this list.
    const std::vector<std::string> all = {
        "Moteur / propulsion",  "Freinage",     "Boite de vitesses",         "Eclairage / clignotants",
        "Portes voyageurs",     "Pneumatiques", "Chauffage / climatisation", "Electricite / batterie",
        "Equipement interieur", "Autre"};
    // Each body carries its own request identifier. With a shared one, the later bodies would be
    // taken as changed resends and answered 409 instead of adding the three rows counted below.
    for (const auto& body : {ReportBody("101", NewId(), ""), ReportBody("101", NewId(), thousand),
                             ReportBody("102", upperId, "Tout", all, "Critique")}) {
        const auto a = client.Post(kReports, body, driver);
        EXPECT_EQ(a.status, 200) << a.body;
    }
    EXPECT_EQ(Count("signalements"), 3);
}

TEST_P(Reports, AReportIsStoredNewAndLeavesTheVehicleAlone) {
    // The comment is padded with spaces and the categories are given in reverse, so that the list
    // read back shows both the trimming and the reordering.
    const auto sent = client.Post(
        kReports, ReportBody("101", NewId(), "  Porte avant bloquée  ", {"Portes voyageurs", "Freinage"}, "Critique"),
        driver);
    ASSERT_EQ(sent.status, 200) << sent.body;
    EXPECT_EQ(sent.json["message"], "Signalement enregistré pour le véhicule 101.");
    EXPECT_EQ(sent.json["notification_discord"], "non configurée") << "a server without Discord says so";

    const auto mine = OwnList(driver);
    // ASSERT rather than EXPECT, because the lines below index the first row and would read past
    // an empty list.
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0]["id"], sent.json["id"]);
    EXPECT_EQ(mine[0]["numero"], "101");
    EXPECT_EQ(mine[0]["gravite"], "Critique");
    EXPECT_EQ(mine[0]["statut"], "Nouveau");
    EXPECT_EQ(mine[0]["commentaire"], "Porte avant bloquée");
    EXPECT_EQ(mine[0]["categories"], Json::array({"Freinage", "Portes voyageurs"})) << "kept in the form's order";
    EXPECT_EQ(mine[0]["date_creation"].get<std::string>().size(), 16u);  // dd/MM/yyyy HH:mm
    // A driver's own list does not name the account; the administrators' list does, as
    // AdministratorsListEveryonesLatestHundred checks.
    EXPECT_FALSE(mine[0].contains("identifiant"));
    // Even a "Critique" report neither takes the vehicle out of service nor writes to the history.
    // Processing a report does add history lines, but also leaves the vehicle available.
    EXPECT_EQ(FleetRow("101", admin)["statut"], "Disponible");
    EXPECT_TRUE(History().empty());
}

TEST_P(Reports, AResendIsAnsweredAsTheFirstTimeAndAChangedOneIsAConflict) {
    const std::string id = NewId();
    const auto first = client.Post(kReports, ReportBody("101", id), driver);
    ASSERT_EQ(first.status, 200) << first.body;

    // What the form may send again after a lost answer: the same content,
    // perhaps with other spaces around the comment or another letter case.
    std::string upper = id;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The three bodies are an exact repeat, one with padding that trimming removes, and one whose
    // GUID is in capitals. All must find the first row, so the comparison has to work on the
    // cleaned comment and ignore the case of the identifier.
    for (const auto& again :
         {ReportBody("101", id), ReportBody("101", id, " Porte avant bloquée \n"), ReportBody("101", upper)}) {
        const auto a = client.Post(kReports, again, driver);
        EXPECT_EQ(a.status, 200) << a.body;
        EXPECT_EQ(a.json["message"], first.json["message"]);
        EXPECT_EQ(a.json["id"], first.json["id"]);
        EXPECT_FALSE(a.json.contains("notification_discord")) << "announced once, with the first";
    }
    // Four accepted posts, one row: a resend gets its answer from the stored report instead of
    // inserting again.
    EXPECT_EQ(Count("signalements"), 1);

    // Under the same identifier, each entry changes one part of the content: vehicle, comment,
    // categories, then severity. Each part must therefore take part in the comparison, or a
    // changed report would be answered as if it had been saved.
    ExpectRefused(kReports,
                  {
                      {ReportBody("102", id), 409, ""},
                      {ReportBody("101", id, "Autre chose"), 409, ""},
                      {ReportBody("101", id, "Porte avant bloquée", {"Portes voyageurs", "Autre"}), 409, ""},
                      {ReportBody("101", id, "Porte avant bloquée", {"Portes voyageurs"}, "Mineure"), 409,
                       "Cette demande a déjà été enregistrée avec un autre contenu : consultez Mes signalements "
                       "avant de recommencer."},
                  },
                  driver);

    // The identifier is the driver's own: another driver's form may use it.
    const auto theirs = client.Post(kReports, ReportBody("101", id), other);
    EXPECT_EQ(theirs.status, 200) << theirs.body;
    EXPECT_NE(theirs.json["id"], first.json["id"]);
    EXPECT_EQ(OwnList(driver).size(), 1u);
    EXPECT_EQ(OwnList(other).size(), 1u);
}

TEST_P(Reports, AdministratorsListEveryonesLatestHundred) {
    Reported(driver, "101", "Premier");
    Reported(other, "102", "Second");
    const auto rows = AdminList();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["commentaire"], "Second") << "latest first";
    EXPECT_EQ(rows[0]["identifiant"], "conducteur2");
    EXPECT_EQ(rows[1]["identifiant"], "conducteur1");
    // The two lists are closed to each other's role: a driver cannot read everyone's reports, and
    // an administrator has no list of their own.
    EXPECT_EQ(client.Get("/api/admin/signalements", driver).status, 403);
    EXPECT_EQ(client.Get(kReports, admin).status, 403);

    // Older reports stay stored, beyond the list.
    server.Server().Store().WriteAndWait([&](store::Connection& c) {
        // The queries return optionals that are dereferenced at once, which relies on the account
        // and the vehicle existing already: the fixture's constructor added 101, and conducteur1
        // has reported above.
        const auto account = *c.QueryInt("SELECT id FROM comptes WHERE identifiant = 'conducteur1'");
        const auto vehicle = *c.QueryInt("SELECT id FROM vehicules WHERE numero = '101'");
        for (int i = 0; i < 120; ++i) {
            reports::FaultReport r;
            r.accountId = account;
            // A new identifier per row, since the same account reusing one would count as a
            // resend.
            r.requeteId = NewId();
            r.vehicleId = vehicle;
            r.gravite = "Mineure";
            r.categories = {"Autre"};
            r.commentaire = "Ancien " + std::to_string(i);
            // Going through the store lets the test choose the creation time. The values 1000000
            // to 1000119 place these rows before the two reports sent above, and a higher i is
            // more recent.
            reports::InsertReport(c, r, 1'000'000 + i);
        }
    });
    const auto capped = AdminList();
    ASSERT_EQ(capped.size(), 100u);
    EXPECT_EQ(capped[0]["commentaire"], "Second");
    // The hundred rows are "Second", "Premier", then 98 old ones from "Ancien 119" downwards.
    // Index 2 holds 119, so index 99 holds 119 - 97 = 22.
    EXPECT_EQ(capped[99]["commentaire"], "Ancien 22");
    // This driver owns 121 reports, "Premier" and the 120 old ones, so the cap applies to the
    // driver's list as well.
    EXPECT_EQ(OwnList(driver).size(), 100u);
    EXPECT_EQ(Count("signalements"), 122);
}

TEST_P(Reports, ProcessingMovesForwardOnlyAndIsLogged) {
    const auto a = Reported(driver, "101");
    const auto b = Reported(driver, "102");
    const std::string ta = std::to_string(a);
    const std::string tb = std::to_string(b);
    // The ticket is taken as Json so that the same helper can send the identifier as text (ta, tb)
    // or as a number (b); the route accepts both.
    auto process = [](Json ticket, const char* statut, const std::string& commentaire) {
        return Json{{"ticket_id", std::move(ticket)}, {"statut", statut}, {"commentaire", commentaire}};
    };
    // The steps run in order and build on each other: ticket a goes from new to "En cours" to
    // "Resolu", and b goes straight to "Resolu". " abcd " is six characters but four once trimmed,
    // and "Réglé" is exactly five. The last three steps aim at b when it is already resolved and
    // still expect 400, so the form is checked before the ticket's state.
    struct Step {
        const char* name;
        Json body;
        int status;
        const char* says;  // the refusal's text, or the ticket's state once accepted
    } steps[] = {
        {"taken in hand, no comment needed", process(ta, "En cours", ""), 200, "En cours"},
        {"the same state again", process(ta, "En cours", "Encore"), 409, "Ce signalement est déjà « En cours »."},
        {"resolved with four characters", process(ta, "Resolu", " abcd "), 400,
         "Compte-rendu de 5 caractères au moins pour résoudre un signalement."},
        {"resolved with five", process(ta, "Resolu", "Réglé"), 200, "Resolu"},
        {"back from resolved", process(ta, "En cours", "Rouvert"), 409, "Ce signalement est déjà résolu."},
        {"resolved again", process(ta, "Resolu", "Encore réglé"), 409, "Ce signalement est déjà résolu."},
        {"new straight to resolved, id as a number", process(b, "Resolu", "Vérifié, rien à faire"), 200, "Resolu"},
        {"unknown ticket", process("999999", "En cours", ""), 404, "Signalement introuvable."},
        {"ticket not an id", process("abc", "En cours", ""), 400, "Champ « ticket_id » : identifiant attendu."},
        {"ticket zero", process("0", "En cours", ""), 400, "Champ « ticket_id » : identifiant attendu."},
        {"accented state", process(tb, "Résolu", "Accentué"), 400, "Statut inconnu : En cours ou Resolu."},
        {"back to new", process(tb, "Nouveau", ""), 400, "Statut inconnu : En cours ou Resolu."},
        {"comment over 500", process(tb, "Resolu", std::string(501, 'x')), 400,
         "Compte-rendu invalide : 500 caractères au plus."},
    };
    for (const auto& s : steps) {
        // Taken anew for each step, because accepted steps change the database and a refusal must
        // be compared with the state just before it.
        const auto before = DatabaseSnapshot();
        const auto answer = client.Post(kProcess, s.body, admin);
        EXPECT_EQ(answer.status, s.status) << s.name << ": " << answer.body;
        if (s.status == 200) {
            const auto id = s.body["ticket_id"].is_string() ? std::stoll(s.body["ticket_id"].get<std::string>())
                                                            : s.body["ticket_id"].get<std::int64_t>();
            for (const auto& row : AdminList()) {
                if (row["id"] == id) {
                    EXPECT_EQ(row["statut"], s.says) << s.name;
                }
            }
        } else {
            EXPECT_EQ(answer.Erreur(), s.says) << s.name;
            EXPECT_EQ(DatabaseSnapshot(), before) << s.name;
        }
    }
    EXPECT_EQ(client.Post(kProcess, process(tb, "En cours", ""), driver).status, 403);

    // One line per accepted step, newest first, in the acting administrator's name.
    const auto log = History();
    // Three of the steps are accepted, hence three lines. The loop below indexes all three, so a
    // shorter log must end the test here.
    ASSERT_EQ(log.size(), 3u) << log.dump();
    const struct {
        const char* numero;
        const char* avant;
        const char* apres;
        const char* commentaire;
    } expected[] = {{"102", "Nouveau", "Resolu", "Vérifié, rien à faire"},
                    {"101", "En cours", "Resolu", "Réglé"},
                    {"101", "Nouveau", "En cours", ""}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(log[i]["numero"], expected[i].numero) << i;
        EXPECT_EQ(log[i]["statut_avant"], expected[i].avant) << i;
        EXPECT_EQ(log[i]["statut_apres"], expected[i].apres) << i;
        EXPECT_EQ(log[i]["commentaire"], expected[i].commentaire) << i;
        EXPECT_EQ(log[i]["responsable"], "Compte admin") << i;
    }
    EXPECT_EQ(FleetRow("101", admin)["statut"], "Disponible") << "processing leaves the vehicle's state alone";
}

TEST_P(Reports, ADriverWhoReportedAFaultIsSuspendedNeverDeleted) {
    // This report belongs to conducteur1; conducteur2 has none and serves as the control at the
    // end.
    Reported(driver, "101");
    // Take the sign-in away, so only the report stands in the way.
    server.Server().Store().WriteAndWait(
        [](store::Connection& c) { c.Execute("UPDATE comptes SET derniere_connexion = NULL"); });
    const Json drivers = client.Get("/api/admin/conducteurs", admin).json["conducteurs"];
    // A deletion repeats the id and creation date shown in the list, so both are copied from the
    // row read above. An unknown name gives an empty object, which cannot pass for a valid
    // request.
    auto deletion = [&](const std::string& identifiant) {
        for (const auto& row : drivers) {
            if (row["identifiant"] == identifiant) {
                return Json{{"id", row["id"]},
                            {"identifiant", identifiant},
                            {"date_creation", row["date_creation"]},
                            {"confirmer", true}};
            }
        }
        return Json::object();
    };
    ExpectRefused("/api/admin/conducteurs/supprimer",
                  {{deletion("conducteur1"), 409,
                    "Ce compte a un historique ou un appareil connecté : suspendez-le au lieu de le supprimer."}},
                  admin);
    // The other driver, alike but for the report, may go.
    EXPECT_EQ(client.Post("/api/admin/conducteurs/supprimer", deletion("conducteur2"), admin).status, 200);
}

}  // namespace
// A TEST_P has no instance to run until this names its parameters: each test of the suite runs
// once for each value in BothStores, with StoreName supplying the suffix in its name.
INSTANTIATE_TEST_SUITE_P(Stores, Reports, BothStores, StoreName);

}  // namespace norvale::server
