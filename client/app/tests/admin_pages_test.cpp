// The administrator's pages against the real norvale-cloud: workshop,
// history, the maintenance logbook, the administrator and driver accounts,
// and Discord.
#include <QPlainTextEdit>
#include <QTableView>
#include <QTest>

#include "client/pages/admin_accounts.h"
#include "client/pages/drivers.h"
#include "client/pages/workshop.h"
#include "page_fixture.h"

namespace norvale::client::testing {
namespace {

using namespace std::chrono_literals;
using platform::BoxAnswer;

QStringList ChoiceItems(const QComboBox* choice) {
    QStringList items;
    for (int i = 0; i < choice->count(); ++i) items << choice->itemText(i);
    return items;
}

// Reads the display text of each cell, in the model's row order, so the tests compare what the
// table shows and not the records behind it.
QStringList Column(const QTableView* view, int column) {
    QStringList cells;
    for (int row = 0; row < view->model()->rowCount(); ++row)
        cells << view->model()->index(row, column).data().toString();
    return cells;
}

// Adds two buses, 101 and 102, to the test Cloud before any test opens a page. Tests rely on their
// order in the choices (index 0 is 101, index 1 is 102) and on their figures, 1200 km driven and
// 30000 for the next service.
class AdminPagesTest : public PageTest {
protected:
    AdminPagesTest() {
        auto admin = server.Client();
        const std::string token = admin.SignIn("admin-essai", kPassword);
        for (const char* numero : {"101", "102"}) {
            const auto added = admin.Post("/api/admin/parc/ajouter",
                                          {{"numero", numero},
                                           {"modele", std::string("Citaro ") + numero},
                                           {"categorie", "standards"},
                                           {"statut", "Disponible"},
                                           {"prochain_entretien", 30000},
                                           {"kilometrage_total", 1200}},
                                          token);
            // EXPECT and not ASSERT: the latter returns from the function, which a constructor
            // does not allow. The answer's body is printed to show why the Cloud refused.
            EXPECT_EQ(added.status, 200) << added.body;
        }
        admin.Post("/api/logout", nlohmann::json::object(), token);
    }
    // The Cloud's view of a vehicle's logbook.
    nlohmann::json Logbook(const std::string& numero) {
        // Asks the server through a client and a session of its own, so a check made with it
        // proves what was stored, whatever the page displays, and leaves the window's session
        // alone.
        auto admin = server.Client();
        const std::string token = admin.SignIn("direction", kPassword);
        const auto answer = admin.Get("/api/admin/carnet?numero=" + numero, token);
        admin.Post("/api/logout", nlohmann::json::object(), token);
        return answer.json;
    }
    // The answer is queued before the click, because the handler runs inside click() and may ask
    // its question there. Pass std::nullopt where no question is expected, so that no unused
    // answer stays behind for a later box. A missing button ends only this helper, not the calling
    // test.
    void Click(const char* name, std::optional<BoxAnswer> answer = BoxAnswer::Yes) {
        if (answer) client->boxes.QueueAnswer(*answer);
        auto* button = Named<QPushButton>(name);
        ASSERT_NE(button, nullptr) << name;
        button->click();
    }
    QWidget* LogbookArea() { return Named<QWidget>("LogbookArea"); }
    // Looks for the card's heading and not its table, since the heading is already there while the
    // answer is awaited.
    bool LogbookShown() {
        for (QLabel* label : LogbookArea()->findChildren<QLabel*>())
            if (label->text() == QStringLiteral("Opérations enregistrées")) return true;
        return false;
    }
};

TEST(WorkshopRules, OpenVisitsAndDueDates) {
    const std::vector<Record> visits{D("id", 1, "date_sortie", ""), D("id", 2, "date_sortie", nullptr), D("id", 3),
                                     D("id", 4, "date_sortie", "04/12/2026 15:00")};
    std::vector<std::int64_t> open;
    for (const Record& visit : OpenVisits(visits)) open.push_back(static_cast<std::int64_t>(Num(visit, "id")));
    EXPECT_EQ(open, (std::vector<std::int64_t>{1, 2, 3})) << "empty, null and absent exits are open";

    // The form has to match exactly, and the day has to exist: 2028 is a leap year and has a 29
    // February, while 30 February is refused in 2026. The last row is written in Arabic-Indic
    // digits, which Unicode counts as digits too. Blanks around a date are refused here, so the
    // page has to trim before it asks; the logbook test below saves a date typed with them.
    const struct {
        const char* text;
        bool valid;
    } dates[] = {{"2026-02-28", true},   {"2028-02-29", true}, {"2026-02-30", false}, {"2026-2-5", false},
                 {"2026-13-01", false},  {"26-02-05", false},  {"2026/02/05", false}, {"2026-02-05 ", false},
                 {"2026-02-05x", false}, {"٢٠٢٦-٠٢-٠٥", false}};
    for (const auto& c : dates) EXPECT_EQ(IsDueDate(QString::fromUtf8(c.text)), c.valid) << c.text;
    EXPECT_EQ(LogbookRoute(QStringLiteral("101")), "/api/admin/carnet?numero=101");
    // The space and the ampersand are percent-encoded; a bare ampersand would end the number and
    // begin another query parameter.
    EXPECT_EQ(LogbookRoute(QStringLiteral("1 0&1")), "/api/admin/carnet?numero=1%200%261");
}

// Follows one visit from entry to closing. Each refusal is tried just before the accepted form of
// the same action, which shows that a refused click leaves the page usable.
TEST_F(AdminPagesTest, AVehicleEntersAndLeavesTheWorkshop) {
    SignInAdministrator();
    Open(QStringLiteral("workshop"), "WorkshopTable");
    EXPECT_EQ(Named<QComboBox>("WorkshopVisit")->count(), 0);
    const std::size_t before = Boxes();
    Click("WorkshopClose", std::nullopt);
    EXPECT_EQ(Boxes(), before) << "no visit open: nothing, not even a message";

    // Only two characters remain once the blanks are gone. The message appears in place of the
    // confirmation, so no answer is queued.
    Named<QPlainTextEdit>("WorkshopReason")->setPlainText(QStringLiteral(" ab "));
    Click("WorkshopEnter", std::nullopt);
    EXPECT_EQ(LastBox(), "Sélectionnez un bus et saisissez le motif.");
    // A QPlainTextEdit has no length limit of its own, so the page has to cut the text itself,
    // also when it is set by code: 320 characters go in, 300 stay.
    Named<QPlainTextEdit>("WorkshopReason")->setPlainText(QString(320, QLatin1Char('m')));
    EXPECT_EQ(Named<QPlainTextEdit>("WorkshopReason")->toPlainText().size(), 300) << "at most 300";
    Named<QComboBox>("WorkshopBus")->setCurrentIndex(1);
    Named<QPlainTextEdit>("WorkshopReason")->setPlainText(QStringLiteral("  Porte avant  "));
    Click("WorkshopEnter");
    EXPECT_EQ(LastBox(), "Enregistrer l’entrée atelier du bus 102 ?");
    Settle();
    // Widgets are looked up again after each action, because the page may have been built anew and
    // pointers taken earlier would then be stale.
    ASSERT_TRUE(Eventually([&] { return Named<QTableView>("WorkshopTable") != nullptr; }));
    auto* table = Named<QTableView>("WorkshopTable");
    ASSERT_EQ(table->model()->rowCount(), 1);
    EXPECT_EQ(Column(table, 0), QStringList{QStringLiteral("102")});
    EXPECT_EQ(Column(table, 3), QStringList{QStringLiteral("Porte avant")}) << "sent trimmed";
    auto* visits = Named<QComboBox>("WorkshopVisit");
    ASSERT_EQ(visits->count(), 1);
    // The label begins with the bus number, which ties the choice to the visit just entered.
    EXPECT_TRUE(visits->itemText(0).startsWith(QStringLiteral("102 — ")));

    // Three characters are too few. Unlike the entry form, this one says nothing, so the test
    // counts boxes instead of reading the last one.
    Named<QPlainTextEdit>("WorkshopReport")->setPlainText(QStringLiteral("abc"));
    const std::size_t quiet = Boxes();
    Click("WorkshopClose", std::nullopt);
    EXPECT_EQ(Boxes(), quiet) << "a short report is refused silently";
    Named<QPlainTextEdit>("WorkshopReport")->setPlainText(QStringLiteral("Porte réglée"));
    Click("WorkshopClose");
    // The count taken earlier is the index of the first box shown since: with three boxes before,
    // that is Shown()[3]. LastBox would not do if another box followed the question.
    EXPECT_EQ(client->boxes.Shown()[quiet].text, "Clôturer cette intervention ?");
    Settle();
    ASSERT_TRUE(Eventually([&] { return Named<QComboBox>("WorkshopVisit") != nullptr; }));
    EXPECT_EQ(Named<QComboBox>("WorkshopVisit")->count(), 0) << "closed";

    // The register's entries appear in the interventions log, states as badges.
    Open(QStringLiteral("history"), "HistoryTable");
    EXPECT_GE(Named<QTableView>("HistoryTable")->model()->rowCount(), 1);
}

// Goes through the whole maintenance page: an operation is written, the logbook read on request,
// the vehicle changed, then due items refused and saved. Writes are checked against the Cloud's
// own answer and not against the page.
TEST_F(AdminPagesTest, TheLogbookIsReadOnDemandForTheVehicleShownAndOperationsAndDueItemsAreWritten) {
    SignInAdministrator();
    Open(QStringLiteral("maintenance"), "LogbookVehicle");
    auto* vehicle = Named<QComboBox>("LogbookVehicle");
    EXPECT_EQ(ChoiceItems(vehicle),
              (QStringList{QStringLiteral("101 — Citaro 101"), QStringLiteral("102 — Citaro 102")}));
    // The figure comes from the bus the fixture added, so it shows before any logbook has been
    // read.
    EXPECT_EQ(InfoValue(Window(), QStringLiteral("Prochain entretien")), QStringLiteral("30000 km"));

    Named<QPlainTextEdit>("OperationDescription")->setPlainText(QStringLiteral("Vidange moteur"));
    // The third choice is sent as "Controle", without the accent; the check below pins that stored
    // spelling.
    Named<QComboBox>("OperationType")->setCurrentIndex(2);
    Click("OperationAdd");
    Settle();
    ASSERT_TRUE(Eventually([&] { return Named<QComboBox>("LogbookVehicle") != nullptr; }));
    const auto operations = Logbook("101")["operations"];
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_EQ(operations[0]["type_operation"], "Controle");
    EXPECT_EQ(operations[0]["description"], "Vidange moteur");

    Click("LogbookRead", std::nullopt);
    // Checked straight after the click, before the answer can be handled: the disabled button is
    // what keeps a second read from starting, since the window's busy flag stays down.
    EXPECT_FALSE(Named<QPushButton>("LogbookRead")->isEnabled()) << "while the read runs";
    EXPECT_FALSE(Window().busy) << "the read does not mark the window busy";
    ASSERT_TRUE(Eventually([&] { return Named<QTableView>("LogbookTable") != nullptr; }));
    EXPECT_TRUE(Named<QPushButton>("LogbookRead")->isEnabled());
    EXPECT_EQ(Column(Named<QTableView>("LogbookTable"), 2), QStringList{QStringLiteral("Vidange moteur")});
    // InfoValue gives "<absent>" when the page has no such line, so this asks only that the alert
    // line is there, whatever it says.
    EXPECT_NE(InfoValue(Window(), QStringLiteral("Alerte")), QStringLiteral("<absent>"));

    // Another vehicle: the former one's logbook goes, not shown under the new number.
    Named<QComboBox>("LogbookVehicle")->setCurrentIndex(1);
    EXPECT_FALSE(LogbookShown());
    EXPECT_EQ(InfoValue(Window(), QStringLiteral("Alerte")), QStringLiteral("<absent>"));

    // Due items: the fields' rules, then what the Cloud keeps.
    const struct {
        // An empty form and a bad date share one message; a bad mileage has its own. The grouped
        // "12 000" comes with a good date on purpose: a valid date does not excuse a mileage that
        // cannot be read.
        const char* name;
        QString km, date;
        std::string message;
    } refused[] = {
        {"nothing", QString(), QStringLiteral("  "), "Renseignez un kilométrage ou une date valide."},
        {"impossible day", QString(), QStringLiteral("2026-02-30"), "Renseignez un kilométrage ou une date valide."},
        {"short month", QString(), QStringLiteral("2026-2-5"), "Renseignez un kilométrage ou une date valide."},
        {"digit grouping with a good date", QStringLiteral("12 000"), QStringLiteral("2026-03-01"),
         "Kilométrage invalide."},
        {"over the limit", QStringLiteral("100000001"), QString(), "Kilométrage invalide."},
    };
    for (const auto& c : refused) {
        Named<QLineEdit>("DueKm")->setText(c.km);
        Named<QLineEdit>("DueDate")->setText(c.date);
        Click("DueSave", std::nullopt);
        EXPECT_EQ(LastBox(), c.message) << c.name;
        // Still not busy, so the refusal came before any Cloud action began.
        EXPECT_FALSE(Window().busy) << c.name;
    }
    // Zero is a mileage like any other and has to be stored as 0, not taken for an empty field.
    // The cleared date is the empty case and reaches the Cloud as null.
    Named<QLineEdit>("DueKm")->setText(QStringLiteral("0"));
    Named<QLineEdit>("DueDate")->clear();
    Named<QLineEdit>("DueComment")->setText(QStringLiteral("  contrôle  "));
    Click("DueSave");
    Settle();
    auto due = Logbook("102")["vehicule"];
    EXPECT_EQ(due["km_cible"], 0);
    EXPECT_TRUE(due["date_cible"].is_null());
    EXPECT_EQ(due["commentaire_echeance"], "contrôle");

    ASSERT_TRUE(Eventually([&] { return Named<QComboBox>("LogbookVehicle") != nullptr; }));
    // The save may have rebuilt the page, so bus 102 is chosen again before the second save.
    Named<QComboBox>("LogbookVehicle")->setCurrentIndex(1);
    // A decimal comma is accepted: "45000,5" is stored as 45000.5. The blanks around the date are
    // trimmed before it is checked and sent.
    Named<QLineEdit>("DueKm")->setText(QStringLiteral("45000,5"));
    Named<QLineEdit>("DueDate")->setText(QStringLiteral(" 2027-01-31 "));
    Click("DueSave");
    Settle();
    due = Logbook("102")["vehicule"];
    EXPECT_DOUBLE_EQ(due["km_cible"].get<double>(), 45000.5);
    EXPECT_EQ(due["date_cible"], "2027-01-31");
}

// The user leaves while the read is under way; its late answer must neither draw a logbook on the
// page now open nor change any of its texts.
TEST_F(AdminPagesTest, ALogbookReadEndingAfterThePageWasLeftShowsNothing) {
    SignInAdministrator();
    Open(QStringLiteral("maintenance"), "LogbookVehicle");
    // Set after the page has opened, so only the read itself is slowed. The delay leaves time to
    // move to another page first.
    server.SetRouteDelay("/api/admin/carnet", 600ms);
    Click("LogbookRead", std::nullopt);
    ASSERT_TRUE(LogbookShown()) << "the card waits for the answer";
    Window().Navigate(QStringLiteral("history"));
    ASSERT_TRUE(Eventually([&] { return Named<QTableView>("HistoryTable") != nullptr; }));
    const QStringList shown = PageTexts(Window());
    // The waits outlast the answer: 900 ms against a delay of 600, then up to 200 ms more with a
    // condition that cannot come true, which leaves late events time to be handled.
    QTest::qWait(900);
    Eventually([] { return false; }, 200ms);
    EXPECT_EQ(PageTexts(Window()), shown);
    EXPECT_EQ(Named<QTableView>("LogbookTable"), nullptr);
}

// Shows that a number of the wrong form is stopped in the client, using time as the evidence.
TEST_F(AdminPagesTest, AFleetNumberTheAllowListRefusesIsNeverSent) {
    SignInAdministrator();
    Open(QStringLiteral("maintenance"), "LogbookVehicle");
    // Written straight into the window's fleet, since the test needs a number that the fixture did
    // not add through the Cloud.
    Window().fleet[0].Set("numero", "12345678");
    // Any request would be held for 2 s, yet the button has to come back within 1.5 s: it can only
    // do so if no answer was waited for.
    server.SetRouteDelay("/api/admin/carnet", 2s);
    Click("LogbookRead", std::nullopt);
    ASSERT_TRUE(Eventually([&] { return Named<QPushButton>("LogbookRead")->isEnabled(); }, 1500ms))
        << "refused before any request";
    EXPECT_TRUE(PageTexts(Window()).contains(QStringLiteral("Carnet indisponible.")));
}

// The flags are set by hand and nobody signs in, so the row shown cannot come from a Cloud
// session. The table is expected right after the click, without waiting.
TEST_F(AdminPagesTest, TheDemonstrationLogbookIsOneFixedRow) {
    Window().demo = true;
    Window().admin = true;
    Window().Navigate(QStringLiteral("maintenance"));
    Click("LogbookRead", std::nullopt);
    auto* table = LogbookArea()->findChild<QTableView*>();
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->model()->rowCount(), 1);
    EXPECT_EQ(table->model()->index(0, 2).data().toString(), QStringLiteral("Vérification périodique (démo)"));
    // The two writing actions are off in the demonstration; only the reading one works.
    for (const char* name : {"OperationAdd", "DueSave"}) EXPECT_FALSE(Named<QPushButton>(name)->isEnabled());
}

// Two rules are kept apart here: who counts as Direction when the server answers, and which rows
// may be managed. In the first, text is compared without regard to case, but the number 1 is not
// accepted as true.
TEST(AdministratorList, DirectionIsTrueOrItsTextOnly) {
    const struct {
        const char* name;
        Record answer;
        bool direction;
    } cases[] = {{"JSON true", D("direction", true), true},    {"text TRUE", D("direction", "TRUE"), true},
                 {"text true", D("direction", "true"), true},  {"number 1", D("direction", 1), false},
                 {"JSON false", D("direction", false), false}, {"absent", Record(), false},
                 {"text oui", D("direction", "oui"), false}};
    for (const auto& c : cases) EXPECT_EQ(IsDirection(c.answer), c.direction) << c.name;

    // Here the case does matter: "Direction" is left out, while "direction" in lower case stays in
    // the list. The state follows the fields: actif 1 or true gives "Actif", 0 gives "Suspendu",
    // and a pending invitation gives "En attente". The order of the rows is kept.
    const std::vector<Record> rows{D("identifiant", "chef", "niveau", "Direction", "actif", 1),
                                   D("identifiant", "delegue", "niveau", "Administrateur", "actif", true),
                                   D("identifiant", "minuscule", "niveau", "direction", "actif", 0),
                                   D("identifiant", "invite", "niveau", "Administrateur", "invitation_en_attente", 1)};
    QStringList delegated;
    for (const Record& row : DelegatedAccounts(rows))
        delegated << QString::fromStdString(Val(row, "identifiant") + "=" + Val(row, "etat_affiche"));
    EXPECT_EQ(delegated, (QStringList{QStringLiteral("delegue=Actif"), QStringLiteral("minuscule=Suspendu"),
                                      QStringLiteral("invite=En attente")}));
}

// The delegated account gets the explanation in place of the list and the invitation form, but can
// still change its own password.
TEST_F(AdminPagesTest, ADelegatedAdministratorSeesNoListAndNoForms) {
    SignInAdministrator("admin-essai");
    Open(QStringLiteral("adminaccounts"), "AdministratorsPanel");
    ASSERT_TRUE(Eventually([&] {
        return PageTexts(Window()).contains(QStringLiteral(
            "Gestion réservée au compte Direction. Vous pouvez modifier votre propre mot de passe ci-dessus."));
    }));
    EXPECT_EQ(Named<QTableView>("AdministratorsTable"), nullptr);
    EXPECT_EQ(Named<QPushButton>("AdminInvite"), nullptr);
    EXPECT_TRUE(Named<QPushButton>("AdminPasswordChange")->isEnabled());
    EXPECT_EQ(InfoValue(Window(), QStringLiteral("Identifiant")), QStringLiteral("admin-essai"));
}

TEST_F(AdminPagesTest, DirectionInvitesAndManagesDelegatedAdministratorsOnly) {
    SignInAdministrator("direction");
    Open(QStringLiteral("adminaccounts"), "AdminInvite");
    // The table lists both accounts while the choice below offers only the delegated one, so no
    // action on the page can be aimed at Direction.
    EXPECT_EQ(Column(Named<QTableView>("AdministratorsTable"), 0),
              (QStringList{QStringLiteral("direction"), QStringLiteral("admin-essai")}));
    EXPECT_EQ(ChoiceItems(Named<QComboBox>("AdminAccountChoice")), QStringList{QStringLiteral("admin-essai — Actif")})
        << "the Direction account is never offered";

    // The only account on offer is already active, so the resend stops at a message and no
    // question is asked.
    Click("AdminResend", std::nullopt);
    EXPECT_EQ(LastBox(), "Ce compte est déjà activé.");

    // Each row breaks one field and leaves the other two valid, so a refusal can be traced to that
    // field. " N " has a single letter once trimmed.
    const struct {
        const char* name;
        QString identifier, displayName, email;
    } refused[] = {{"dot in the identifier", QStringLiteral("a.b"), QStringLiteral("Nom"), QStringLiteral("a@b.fr")},
                   {"one-letter name", QStringLiteral("abc"), QStringLiteral(" N "), QStringLiteral("a@b.fr")},
                   {"no @", QStringLiteral("abc"), QStringLiteral("Nom"), QStringLiteral("ab.fr")}};
    for (const auto& c : refused) {
        Named<QLineEdit>("AdminInviteIdentifier")->setText(c.identifier);
        Named<QLineEdit>("AdminInviteName")->setText(c.displayName);
        Named<QLineEdit>("AdminInviteEmail")->setText(c.email);
        Click("AdminInvite", std::nullopt);
        EXPECT_EQ(LastBox(), "Vérifiez l’identifiant, le nom et l’email.") << c.name;
    }
    // Typed with blanks around them; the recipient of the mail and the label in the choice show
    // that they were removed.
    Named<QLineEdit>("AdminInviteIdentifier")->setText(QStringLiteral(" adjoint "));
    Named<QLineEdit>("AdminInviteName")->setText(QStringLiteral("Adjoint"));
    Named<QLineEdit>("AdminInviteEmail")->setText(QStringLiteral("  adjoint@example.test "));
    Click("AdminInvite");
    Settle();
    ASSERT_TRUE(Eventually([&] {
        auto* choice = Named<QComboBox>("AdminAccountChoice");
        return choice != nullptr && choice->count() == 2;
    }));
    ASSERT_FALSE(server.Mails().empty());
    EXPECT_EQ(server.Mails().back().mail.to, "adjoint@example.test") << "sent trimmed";
    auto* choice = Named<QComboBox>("AdminAccountChoice");
    EXPECT_EQ(choice->itemText(1), QStringLiteral("adjoint — En attente"));
    // The new account is still pending, so it cannot be suspended. Index 0, the active one, is
    // used afterwards for the toggle that goes through.
    choice->setCurrentIndex(1);
    Click("AdminToggle", std::nullopt);
    EXPECT_EQ(LastBox(), "Le compte doit être activé d’abord.");

    choice->setCurrentIndex(0);
    Click("AdminToggle");
    Settle();
    ASSERT_TRUE(Eventually([&] {
        auto* again = Named<QComboBox>("AdminAccountChoice");
        // Waits for the new label in a freshly found choice; the pointer used for the click may
        // belong to the page as it was before.
        return again != nullptr && again->itemText(0) == QStringLiteral("admin-essai — Suspendu");
    }));
}

// An answer is worth showing only if the window is still in the state that asked for it. Each case
// changes one part of that state while the answer is on its way.
TEST_F(AdminPagesTest, AnAdministratorListAnswerIsDroppedWhenThePageTheSessionOrTheIdlenessChanged) {
    SignInAdministrator("direction");
    const struct {
        const char* name;
        std::function<void(Interface&)> meanwhile;
    } cases[] = {
        {"another generation", [](Interface& w) { ++w.generation; }},
        {"another administrator session", [](Interface& w) { w.manager->Token = std::string(64, 'e'); }},
        {"a Cloud action running", [](Interface& w) { w.busy = true; }},
    };
    for (const auto& c : cases) {
        // Puts back what the previous case changed and lifts the delay, so the page loads fully
        // before the next slow read.
        Window().busy = false;
        server.SetRouteDelay("/api/admin/administrateurs", 0ms);
        Open(QStringLiteral("adminaccounts"), "AdminInvite");
        // Kept because one case replaces the token; it is put back at the end of the loop so that
        // the next page opens with a session the server knows.
        const std::string token = Window().manager->Token;
        // The answer takes 400 ms. The change is made at once and the checks come after 700 ms and
        // more, so the answer has arrived by then and been dropped.
        server.SetRouteDelay("/api/admin/administrateurs", 400ms);
        Click("AdminRefresh", std::nullopt);
        EXPECT_TRUE(PageTexts(Window()).contains(QStringLiteral("Lecture des permissions Direction…"))) << c.name;
        c.meanwhile(Window());
        QTest::qWait(700);
        Eventually([] { return false; }, 200ms);
        // The refresh itself replaced the form with the reading notice; a form that is back would
        // mean the late answer had been drawn.
        EXPECT_EQ(Named<QPushButton>("AdminInvite"), nullptr) << c.name << ": the panel stays as it was";
        EXPECT_TRUE(PageTexts(Window()).contains(QStringLiteral("Lecture des permissions Direction…"))) << c.name;
        Window().manager->Token = token;
    }
    // The last case leaves the flag up, and nothing after the loop would lower it.
    Window().busy = false;
}

TEST_F(AdminPagesTest, AFailedListReadIsReportedInTheCardAndTheSessionKept) {
    SignInAdministrator("direction");
    Open(QStringLiteral("adminaccounts"), "AdminInvite");
    // Ends the session on the server only. The window still holds the token, so its next read is
    // answered with 401.
    server.Client().Post("/api/logout", nlohmann::json::object(), Window().manager->Token);
    Click("AdminRefresh", std::nullopt);
    ASSERT_TRUE(Eventually([&] {
        return PageTexts(Window()).contains(QStringLiteral(
            "Réponse Cloud : HTTP 401. — Vérifiez que le Worker Alpha 7.2.1 et la migration D1 sont en place."));
    })) << PageTexts(Window()).join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(Window().manager) << "not dropped by this read";
}

// Two sessions live in the window at once, the driver's and the administrator's. Changing the
// administrator's password has to end the second and leave the first, with its engine run,
// untouched.
TEST_F(AdminPagesTest, AnAdministratorsOwnPasswordChangeKeepsTheDriverSessionAndTheEngine) {
    SignInAdministrator("admin-essai");
    ASSERT_TRUE(Eventually([&] { return client->parts.host->Running(); }));
    // Taken beforehand, so the end of the test can tell a kept session from one that was silently
    // renewed.
    const std::string driverToken = Window().driver->Token;
    Open(QStringLiteral("adminaccounts"), "AdminPasswordChange");
    auto type = [&](const QString& current, const QString& next, const QString& confirmation) {
        Named<QLineEdit>("AdminPasswordCurrent")->setText(current);
        Named<QLineEdit>("AdminPasswordNew")->setText(next);
        Named<QLineEdit>("AdminPasswordConfirm")->setText(confirmation);
    };
    const QString current = QString::fromStdString(kPassword);
    // Seven characters, one below the minimum, with the other two fields correct, so length alone
    // causes the refusal.
    type(current, QStringLiteral("1234567"), QStringLiteral("1234567"));
    Click("AdminPasswordChange", std::nullopt);
    EXPECT_EQ(LastBox(), "Vérifiez le mot de passe actuel et les deux nouveaux mots de passe (8 caractères minimum).");
    // A refusal empties the three fields too, which is why the accepted attempt types the current
    // password again.
    for (const char* name : {"AdminPasswordCurrent", "AdminPasswordNew", "AdminPasswordConfirm"})
        EXPECT_TRUE(Named<QLineEdit>(name)->text().isEmpty()) << name;
    EXPECT_EQ(Named<QLineEdit>("AdminPasswordNew")->maxLength(), 128);

    type(current, QStringLiteral("admin-nouveau"), QStringLiteral("admin-nouveau"));
    Click("AdminPasswordChange");
    Settle();
    EXPECT_EQ(LastBox(), "Mot de passe Admin modifié. Reconnectez-vous à l’Administration.");
    EXPECT_FALSE(Window().manager);
    EXPECT_FALSE(Window().admin);
    EXPECT_EQ(Window().page, QStringLiteral("adminlogin"));
    ASSERT_TRUE(Window().driver);
    // The same token has to be in the window and still be accepted by the server, as the request
    // to /api/me shows; either check alone would miss half of a lost session.
    EXPECT_EQ(Window().driver->Token, driverToken);
    EXPECT_TRUE(client->parts.host->Running()) << "the engine carries on";
    EXPECT_EQ(engine.Ended(), 0);
    EXPECT_EQ(server.Client().Get("/api/me", driverToken).status, 200);
    EXPECT_TRUE(SignsInWith("admin-essai", "admin-nouveau"));
}

// The creation date goes back in the type it came in: text stays text, a number stays a number,
// and null or no field at all becomes null. Turning it into another form would alter the value
// that is sent with the deletion.
TEST(DriverDeletion, TheBodyKeepsTheCreationDateAsReceived) {
    const Record text = D("id", 7, "identifiant", "c7", "date_creation", "04/12/2026 14:00");
    const std::optional<Record> body = DriverDeletionBody(text);
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, D("id", 7, "identifiant", "c7", "date_creation", "04/12/2026 14:00", "confirmer", true));
    EXPECT_EQ(Field(*DriverDeletionBody(D("id", 7, "date_creation", nullptr)), "date_creation")->GetKind(),
              Value::Kind::Null);
    EXPECT_EQ(Field(*DriverDeletionBody(D("id", 7)), "date_creation")->GetKind(), Value::Kind::Null) << "absent: null";
    EXPECT_EQ(*Field(*DriverDeletionBody(D("id", 7, "date_creation", 1733320800)), "date_creation"), Value(1733320800))
        << "a number stays a number";
    // Digits in text are accepted and converted, so "12" becomes 12. The table below draws the
    // limit: a sign, a fraction, a boolean, zero or a negative number gives no body at all, and so
    // nothing to send.
    EXPECT_EQ(*Field(*DriverDeletionBody(D("id", "12")), "id"), Value(12)) << "sent as a JSON integer";
    const struct {
        const char* name;
        Record row;
    } refused[] = {{"zero", D("id", 0)},           {"negative", D("id", -3)},  {"absent", Record()},
                   {"text", D("id", "abc")},       {"fraction", D("id", 2.5)}, {"null", D("id", nullptr)},
                   {"signed text", D("id", "+4")}, {"boolean", D("id", true)}};
    for (const auto& c : refused) EXPECT_FALSE(DriverDeletionBody(c.row)) << c.name;

    // A missing field reads as not verified, the same as 0.
    EXPECT_EQ(Val(ShownDriver(D("email_verifie", true)), "verifie_affiche"), "Oui");
    EXPECT_EQ(Val(ShownDriver(D("email_verifie", 0)), "verifie_affiche"), "Non");
    EXPECT_EQ(Val(ShownDriver(Record()), "verifie_affiche"), "Non");
}

TEST_F(AdminPagesTest, DriversAreInvitedAndAnAccountWithoutHistoryDeleted) {
    SignInAdministrator();
    Open(QStringLiteral("drivers"), "DriversTable");
    EXPECT_EQ(Column(Named<QTableView>("DriversTable"), 0), QStringList{QStringLiteral("conducteur07")});
    // Only the identifier is wrong, because of its dot. The refusal keeps the form as typed, so
    // the second attempt corrects that one field and sends the same name and address.
    Named<QLineEdit>("DriverInviteIdentifier")->setText(QStringLiteral("a.b"));
    Named<QLineEdit>("DriverInviteName")->setText(QStringLiteral("Nouveau"));
    Named<QLineEdit>("DriverInviteEmail")->setText(QStringLiteral("n@example.test"));
    Click("DriverInvite", std::nullopt);
    EXPECT_EQ(LastBox(), "Renseignez un identifiant valide, un nom et une adresse email.");
    // Underscore and hyphen are allowed, and three characters are enough.
    Named<QLineEdit>("DriverInviteIdentifier")->setText(QStringLiteral("n_-"));
    Click("DriverInvite");
    Settle();
    ASSERT_TRUE(Eventually([&] {
        auto* table = Named<QTableView>("DriversTable");
        return table != nullptr && table->model()->rowCount() == 2;
    }));
    auto* choice = Named<QComboBox>("DriverChoice");
    EXPECT_EQ(ChoiceItems(choice),
              (QStringList{QStringLiteral("conducteur07 — Actif"), QStringLiteral("n_- — En attente")}));
    // The invited driver is second. The refused toggle leaves the selection alone, so the deletion
    // below acts on the same account.
    choice->setCurrentIndex(1);
    Click("DriverToggle", std::nullopt);
    EXPECT_EQ(LastBox(), "Ce compte doit d’abord activer son invitation.");

    Click("DriverDelete");
    Settle();
    EXPECT_EQ(LastBox(), "Compte n_- supprimé.") << "the creation date went back as the text it was";
    ASSERT_TRUE(Eventually([&] {
        auto* table = Named<QTableView>("DriversTable");
        return table != nullptr && table->model()->rowCount() == 1;
    }));
}

// Declining has to stop before the request; accepting sends it and shows the Cloud's result on the
// same page.
TEST_F(AdminPagesTest, DiscordAsksTheCloudOnlyAfterYes) {
    SignInAdministrator();
    Window().Navigate(QStringLiteral("discord"));
    // The alert kinds are for display: none can be ticked and none appears ticked.
    for (QCheckBox* kind : Window().Find(QStringLiteral("ContentHost"))->findChildren<QCheckBox*>())
        EXPECT_FALSE(kind->isEnabled() || kind->isChecked()) << kind->text().toStdString();
    Click("DiscordCheck", BoxAnswer::No);
    EXPECT_EQ(LastBox(), "Demander au serveur de vérifier les alertes entretien ?");
    EXPECT_FALSE(Window().busy) << "nothing sent";
    Click("DiscordCheck");
    Settle();
    // The fixture's buses stand at 1200 km with the next service at 30000, so nothing is due and
    // the server has no alert to send.
    EXPECT_EQ(LastBox(), "Aucune échéance d’entretien atteinte : rien à signaler.");
    EXPECT_EQ(Window().page, QStringLiteral("discord"));

    Window().demo = true;
    // Opened again so that the page is built with the demonstration flag set; the button's state
    // is then the one chosen for that mode.
    Window().Navigate(QStringLiteral("discord"));
    EXPECT_FALSE(Named<QPushButton>("DiscordCheck")->isEnabled());
}

}  // namespace
}  // namespace norvale::client::testing
