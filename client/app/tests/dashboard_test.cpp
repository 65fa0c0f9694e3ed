// The dashboard of both spaces, in demonstration and signed in, and the
// in-place fleet refresh, with a scripted Cloud where the real one does not
// serve a route yet.
#include <QCoreApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>

#include "client/pages/dashboard.h"
#include "client/session/sessions.h"
#include "client/status/grid_table.h"
#include "client/theme/builders.h"
#include "client/theme/palette.h"
#include "cloud/client/tests/test_https_server.h"
#include "common/record/record_json.h"
#include "signed_in_fixture.h"
#include "test_support/test_certificate_authority.h"

namespace norvale::client::testing {
namespace {

using cloud::testing::Script;
using cloud::testing::SeenRequest;
using cloud::testing::TestHttpsServer;

// Builds a complete answer with its JSON content type; the body is passed as is, so tests can also
// send something that isn't JSON.
Script JsonAnswer(int status, std::string body) {
    Script s;
    s.status = status;
    s.headers = {{"Content-Type", "application/json"}};
    s.body = std::move(body);
    return s;
}

// A Cloud whose answers the test sets per route.
class ScriptedCloud {
public:
    // Requests are answered on the server's side while the test may be changing the answers, hence
    // the lock around the lookup and the copy it returns. A route that was not set gets a 404 with
    // a JSON error, as a reply rather than a hang.
    ScriptedCloud() {
        server_.Handle([this](const SeenRequest& request) {
            std::lock_guard lock(mutex_);
            const auto found = answers_.find(request.target);
            return found != answers_.end() ? found->second : JsonAnswer(404, R"({"erreur":"Route inconnue."})");
        });
    }
    // Replaces the answer for a route, effective from the next request. Tests use it to change
    // what the Cloud says between two navigations.
    void Set(const std::string& route, Script script) {
        std::lock_guard lock(mutex_);
        answers_[route] = std::move(script);
    }
    std::vector<SeenRequest> Requests() const { return server_.Requests(); }
    // The origin is that of the running server, and the test authority's file lets the client
    // verify its certificate.
    cloud::ApiSettings Api() const {
        cloud::ApiSettings api;
        api.origin = server_.Origin();
        api.caBundle = test_support::TestCertificateAuthority::Shared().CaFile().string();
        return api;
    }

private:
    TestHttpsServer server_{test_support::TestCertificateAuthority::Shared()};
    std::mutex mutex_;
    std::map<std::string, Script> answers_;
};

// The client is built from the Cloud and the engine, so it is declared after both: it is then
// constructed last and destroyed first.
class DashboardTest : public ::testing::Test {
protected:
    DashboardTest() : client(cloud.Api(), engine) {}
    // Asks a run still going to stop before the members are destroyed. A test that started no
    // engine has no drive state, hence the check.
    ~DashboardTest() override {
        if (client.parts.host->driveState) client.parts.host->driveState->Set(engine::key::kStop, true);
    }

    Interface& Window() { return *client.window; }
    // Puts sessions in place without any exchange. The administrator also gets a driver session,
    // which lets a test check that losing the first leaves the second.
    void SignedIn(bool administration) {
        Window().driver = cloud::Session{std::string(64, 'd'), "conducteur07", "conducteur"};
        if (administration) Window().manager = cloud::Session{std::string(64, 'e'), "admin-essai", "administrateur"};
        Window().admin = administration;
    }
    // Joins the labels of the page into one string, for tests that look for a text wherever it
    // stands. The separator keeps two neighbouring labels from forming a match together.
    QString Texts() {
        QStringList texts;
        for (QLabel* label : Window().Find(QStringLiteral("ContentHost"))->findChildren<QLabel*>())
            texts << label->text();
        return texts.join(QLatin1Char('|'));
    }

    ScriptedCloud cloud;
    ScriptedEngine engine;
    ClientUnderTest client;
};

TEST(DashboardFigures, MetricsReadTheirKeysInTheUsersCulture) {
    // The culture is shared by the whole process, so it is saved here and put back at the end for
    // the tests that follow.
    const Culture saved = Culture::Current();
    Culture::SetCurrent(Culture::French());
    // Distances are rounded to one decimal: 12345.26 gives 345,3 after the grouping, whose
    // separator is the narrow no-break space U+202F. An absent or null value gives a dash in both
    // functions. They differ on text: a distance that isn't a number becomes 0,0 km, while an
    // empty count becomes a dash.
    const struct {
        const char* name;
        Record payload;
        QString km;
        QString count;
    } cases[] = {
        {"figures", D("km_total", *Decimal::Parse("642.5"), "nombre_services", 12), QStringLiteral("642,5 km"),
         QStringLiteral("12")},
        {"grouping", D("km_total", 12345.26, "nombre_services", 0), QStringLiteral("12\u202F345,3 km"),
         QStringLiteral("0")},
        {"absent", Record(), QStringLiteral("—"), QStringLiteral("—")},
        {"null", D("km_total", nullptr, "nombre_services", nullptr), QStringLiteral("—"), QStringLiteral("—")},
        {"not a number", D("km_total", "beaucoup", "nombre_services", ""), QStringLiteral("0,0 km"),
         QStringLiteral("—")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KmMetric(c.payload, "km_total"), c.km) << c.name;
        EXPECT_EQ(Metric(c.payload, "nombre_services"), c.count) << c.name;
    }
    Culture::SetCurrent(saved);
}

TEST(DashboardFigures, ResolvedReportsAndAccountStates) {
    // Case and the accent don't matter, but the word must be whole: "Resolue" is refused below.
    // "Clôturé" isn't resolved either, so such a report still counts as open.
    for (const char* state : {"Resolu", "Résolu", "RÉSOLU", "resolu"})
        EXPECT_TRUE(IsResolved(D("statut", state))) << state;
    for (const char* state : {"Clôturé", "Nouveau", "En cours", "", "Resolue"})
        EXPECT_FALSE(IsResolved(D("statut", state))) << state;
    // A pending invitation wins over the active flag, whether that flag is 1 or 0. Without one,
    // the flag decides and is accepted as a number, a boolean or the text "1"; when it is absent
    // the account counts as suspended.
    const struct {
        Record row;
        QString state;
    } accounts[] = {
        {D("actif", 1, "invitation_en_attente", 1), QStringLiteral("En attente")},
        {D("actif", 0, "invitation_en_attente", true), QStringLiteral("En attente")},
        {D("actif", true, "invitation_en_attente", 0), QStringLiteral("Actif")},
        {D("actif", 1), QStringLiteral("Actif")},
        {D("actif", 0, "invitation_en_attente", 0), QStringLiteral("Suspendu")},
        {D("actif", "1"), QStringLiteral("Actif")},
        {Record(), QStringLiteral("Suspendu")},
    };
    for (const auto& a : accounts) EXPECT_EQ(AccountState(a.row), a.state) << WriteJson(a.row);
}

TEST(SignInAnswers, WhatTheAnswerHoldsDecidesAndAnOpenedSessionIsSignedOutWhenItCan) {
    const std::string lower(64, 'a');
    const std::string upper(64, 'A');
    // An error leaves no session, but the Cloud may already have opened one. A sign-out is then
    // expected when the token is usable: one for the forced password change with a lower-case
    // token, none for the upper-case token or an answer that isn't JSON. The forced change is
    // recognised as true or "TRUE", not as the number 1.
    const struct {
        const char* name;
        std::string answer;
        std::string error;
        int signOuts;
    } cases[] = {
        {"upper-case token: a wrong account, and no sign-out can be sent",
         R"({"token":")" + upper + R"(","utilisateur":{"identifiant":"c","role":"conducteur"}})",
         "Utilisez le compte correspondant à cet espace.", 0},
        {"forced change in capitals",
         R"({"token":")" + lower +
             R"(","utilisateur":{"identifiant":"c","role":"conducteur","changement_mdp_obligatoire":"TRUE"}})",
         "Modifiez d’abord le mot de passe dans la version stable.", 1},
        {"forced change as JSON true",
         R"({"token":")" + lower +
             R"(","utilisateur":{"identifiant":"c","role":"conducteur","changement_mdp_obligatoire":true}})",
         "Modifiez d’abord le mot de passe dans la version stable.", 1},
        {"the number 1 does not block",
         R"({"token":")" + lower +
             R"(","utilisateur":{"identifiant":"c","role":"conducteur","changement_mdp_obligatoire":1}})",
         "", 0},
        {"not JSON", "<html>", "Connexion indisponible.", 0},
    };
    for (const auto& c : cases) {
        // A new Cloud for each case, so that its list of requests holds this case's exchange
        // alone.
        ScriptedCloud cloud;
        cloud.Set("/api/login", JsonAnswer(200, c.answer));
        // The sign-out is scripted too, so that it succeeds and its count depends on the client's
        // decision rather than on a missing route.
        cloud.Set("/api/logout", JsonAnswer(200, "{}"));
        const SignInOutcome outcome = SignInExchange(cloud.Api(), "conducteur07", "secret", false);
        EXPECT_EQ(outcome.error, c.error) << c.name;
        // Exactly one of the two is set: a session without an error, or an error without a
        // session.
        EXPECT_EQ(outcome.session.has_value(), c.error.empty()) << c.name;
        int signOuts = 0;
        for (const SeenRequest& r : cloud.Requests()) signOuts += r.target == "/api/logout" ? 1 : 0;
        EXPECT_EQ(signOuts, c.signOuts) << c.name;
        ASSERT_FALSE(cloud.Requests().empty());
        // Compared as text, so the names of the fields and their order are both fixed. The sign-in
        // must also be the first request sent.
        EXPECT_EQ(cloud.Requests().front().body, R"({"identifiant":"conducteur07","mot_de_passe":"secret"})") << c.name;
    }
}

TEST_F(DashboardTest, DemonstrationShowsItsFixedFiguresInBothSpaces) {
    // The demonstration needs neither session nor scripted route: the figures below are fixed, and
    // a change to them on the page must be repeated here.
    Window().demo = true;
    Window().Navigate(QStringLiteral("dashboard"));
    EXPECT_EQ(Kpis(Window()),
              (QStringList{QStringLiteral("Conduites aujourd’hui=1"), QStringLiteral("Kilomètres parcourus=42,8 km"),
                           QStringLiteral("Temps de conduite=01 h 27"), QStringLiteral("Kilomètres (mois)=642,5 km"),
                           QStringLiteral("Véhicules utilisés=2")}));
    EXPECT_TRUE(Texts().contains(QStringLiteral("En conduite (démo)")));
    EXPECT_TRUE(Texts().contains(QStringLiteral("ILLUSTRATION • GPS NON RACCORDÉ")));
    // In the demonstration this page leads straight into the administration space, without asking
    // for an account.
    Window().Navigate(QStringLiteral("adminlogin"));
    EXPECT_TRUE(Window().admin);
    EXPECT_EQ(
        Kpis(Window()),
        (QStringList{QStringLiteral("Parc Cloud synchronisé=Démo"), QStringLiteral("Comptes actifs=1 / 2"),
                     QStringLiteral("Véhicules en service=1 / 5"), QStringLiteral("Signalements ouverts (100 max)=1"),
                     QStringLiteral("Entretiens à prévoir=—"), QStringLiteral("Km flotte ce mois=—")}));
    // The quick tiles navigate.
    for (QPushButton* tile :
         Window().Find(QStringLiteral("ContentHost"))->findChildren<QPushButton*>(QStringLiteral("QuickTile"))) {
        // Each tile holds the page it leads to in a property, so the test picks the tile by
        // destination and not by its caption.
        if (tile->property("page").toString() == QLatin1String("drivers")) tile->click();
    }
    EXPECT_EQ(Window().page, QStringLiteral("drivers"));
}

TEST_F(DashboardTest, EveryKpiLabelShowsWholeInBothSpaces) {
    // The canvas has one design size whatever the window's, so one layout pass tells.
    Window().demo = true;
    // The labels get their real size once the window is shown and its events are processed;
    // measured before that, their geometry would mean nothing.
    Window().show();
    for (const bool administration : {false, true}) {
        Window().Navigate(administration ? QStringLiteral("adminlogin") : QStringLiteral("dashboard"));
        // Makes sure the navigation changed space; otherwise the same labels would be measured
        // twice.
        ASSERT_EQ(Window().admin, administration);
        QCoreApplication::processEvents();
        const auto labels =
            Window().Find(QStringLiteral("ContentHost"))->findChildren<QLabel*>(QStringLiteral("KpiLabel"));
        // Guards the loop below, which would pass without checking anything if no label were
        // found.
        ASSERT_EQ(labels.size(), administration ? 6 : 5);
        for (QLabel* label : labels) {
            // Applies the style to the label first, since the font it sets is the one the text
            // must be measured with.
            label->ensurePolished();
            const QRect room = label->contentsRect();
            // Measures the text in the label's own width with practically unlimited height. A text
            // that wraps onto too many lines then fails on height, and a word too long to wrap
            // fails on width.
            const QRect needed = QFontMetrics(label->font())
                                     .boundingRect(QRect(0, 0, room.width(), 100000),
                                                   label->wordWrap() ? Qt::TextWordWrap : 0, label->text());
            EXPECT_LE(needed.width(), room.width()) << label->text().toStdString();
            EXPECT_LE(needed.height(), room.height()) << label->text().toStdString();
        }
    }
}

TEST_F(DashboardTest, TheSignedInDriverSeesCloudFiguresAndAtMostThreeServices) {
    SignedIn(false);
    // The page and its payload are set by hand and rendered, so the figures are checked without
    // any Cloud read.
    Window().page = QStringLiteral("dashboard");
    List services;
    // Five services for a table that shows three, to prove the cut. They are kept in the order
    // received: the third row is 103.
    for (const char* numero : {"101", "102", "103", "104", "105"})
        services.emplace_back(D("numero", numero, "km_local", 1.5, "etat", "Cloture"));
    // 12.26 is shown as 12,3 km. The driving time and the month's distance have no key in this
    // payload and must show a dash instead of a made-up zero.
    Window().payload = D("nombre_services", 5, "km_total", 12.26, "services_termines", 4, "services", services);
    Window().Render();
    EXPECT_EQ(Kpis(Window()),
              (QStringList{QStringLiteral("Services enregistrés=5"), QStringLiteral("Kilomètres cumulés=12,3 km"),
                           QStringLiteral("Temps de conduite=—"), QStringLiteral("Kilomètres (mois)=—"),
                           QStringLiteral("Services terminés=4")}));
    auto* table = Window().Find(QStringLiteral("ContentHost"))->findChild<QTableView*>();
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->model()->rowCount(), 3);
    EXPECT_EQ(table->model()->index(2, 0).data().toString(), QStringLiteral("103"));
    EXPECT_TRUE(Texts().contains(QStringLiteral("Carte GPS non raccordée")));
    EXPECT_NE(Window().Find(QStringLiteral("ContentHost"))->findChild<QPushButton*>(QStringLiteral("DriveAction")),
              nullptr);

    // An empty list is shown as a sentence, and the missing count as a dash: the page doesn't
    // derive a 0 from the length of the list.
    Window().payload = D("services", List{});
    Window().Render();
    EXPECT_TRUE(Texts().contains(QStringLiteral("Aucun service enregistré.")));
    EXPECT_EQ(Kpis(Window()).first(), QStringLiteral("Services enregistrés=—"));
}

TEST_F(DashboardTest, TheAdministratorDashboardCountsWhatTheCloudAnswered) {
    cloud.Set("/api/admin/verifier", JsonAnswer(200, R"({"identifiant":"admin-essai"})"));
    // The status is compared with its case: "En service" counts and "en service" doesn't, which
    // gives 1 / 3 below.
    cloud.Set("/api/parc", JsonAnswer(200, R"({"vehicules":[{"numero":"101","statut":"En service"},
        {"numero":"102","statut":"en service"},{"numero":"103","statut":"Disponible","affectation":"Réserve"}],
        "date_lecture":"2026-12-16 02:00:00"})"));
    // Two of the four reports are resolved, one spelt with its accent and one in capitals without
    // it. The closed one and the new one remain, hence 2 open.
    cloud.Set("/api/admin/signalements", JsonAnswer(200, R"({"signalements":[{"numero":"101","statut":"Résolu"},
        {"numero":"102","statut":"RESOLU"},{"numero":"103","statut":"Clôturé"},{"numero":"104","statut":"Nouveau"}]})"));
    // Accounts a and b are active, one by a number and one by a boolean; c has a pending
    // invitation and isn't. The tile reads 2 / 3.
    cloud.Set("/api/admin/conducteurs", JsonAnswer(200, R"({"conducteurs":[{"identifiant":"a","actif":1},
        {"identifiant":"b","actif":true},{"identifiant":"c","actif":0,"invitation_en_attente":1}]})"));
    SignedIn(true);
    Window().Navigate(QStringLiteral("dashboard"));
    // The page is complete once its six tiles exist. Waiting for them covers all the reads behind
    // the dashboard, whatever order they end in.
    ASSERT_TRUE(Eventually([&] { return Kpis(Window()).size() == 6; }));
    EXPECT_EQ(
        Kpis(Window()),
        (QStringList{QStringLiteral("Parc Cloud synchronisé=Lecture"), QStringLiteral("Comptes actifs=2 / 3"),
                     QStringLiteral("Véhicules en service=1 / 3"), QStringLiteral("Signalements ouverts (100 max)=2"),
                     QStringLiteral("Entretiens à prévoir=—"), QStringLiteral("Km flotte ce mois=—")}));
    // The page works on one payload that gathers the separate answers: the fleet's reading time
    // and the accounts are both found in it.
    EXPECT_EQ(Val(Window().payload, "date_lecture"), "2026-12-16 02:00:00");
    EXPECT_EQ(Rows(Window().payload, "conducteurs").size(), 3u);
    EXPECT_TRUE(Texts().contains(QStringLiteral("Consultation Cloud")));
    EXPECT_TRUE(Texts().contains(QStringLiteral("Véhicules : 3")));

    // An answer whose list is a record is no answer; a refused administrator goes back to sign in.
    cloud.Set("/api/admin/conducteurs", JsonAnswer(200, R"({"conducteurs":{"identifiant":"a"}})"));
    Window().Navigate(QStringLiteral("dashboard"));
    ASSERT_TRUE(Eventually([&] { return Texts().contains(QStringLiteral("Réponse non exploitable.")); }));
    // From here the administrator check itself is refused. That ends the administrator's session
    // and leaves the space, while the driver's session, which the refusal doesn't concern, is
    // kept.
    cloud.Set("/api/admin/verifier", JsonAnswer(403, R"({"erreur":"Accès refusé."})"));
    Window().Navigate(QStringLiteral("dashboard"));
    ASSERT_TRUE(Eventually([&] { return !Window().manager; }));
    EXPECT_FALSE(Window().admin);
    EXPECT_EQ(Window().page, QStringLiteral("adminlogin"));
    EXPECT_TRUE(Window().driver);
}

TEST_F(DashboardTest, TheFleetRefreshEditsTheTableInPlace) {
    SignedIn(false);
    // The test builds the fleet table itself and then hands it to the window, so that it keeps the
    // model, the proxy and the view whose state must survive the refresh.
    Window().page = QStringLiteral("fleet");
    Window().ClearContent();
    const std::vector<Record> rows{D("numero", "101", "modele", "Citaro", "statut", "Disponible"),
                                   D("numero", "102", "modele", "Crealis", "statut", "En service"),
                                   D("numero", "103", "modele", "Urbanway", "statut", "Atelier")};
    Grid grid =
        GridTable(Window().ContentHost(), rows,
                  {QStringLiteral("N° parc|numero"), QStringLiteral("Véhicule|modele"), QStringLiteral("État|statut")});
    auto* note = T(QString(), 14);
    Window().ContentHost()->addWidget(note);
    // The refresh works on the view and the note registered here; both must be set before it is
    // called.
    Window().liveFleetView = grid.view;
    Window().liveFleetNote = note;
    // Column -1 makes the filter look in every column. The text "1" is found in each vehicle
    // number, so the filter is active without hiding a row.
    grid.proxy->setFilterKeyColumn(-1);
    grid.proxy->setFilterFixedString(QStringLiteral("1"));
    grid.view->sortByColumn(0, Qt::DescendingOrder);
    grid.view->selectRow(1);  // "102" in descending order
    int rewritten = 0;
    // Cells of the rows kept (the appended row comes after them).
    QObject::connect(grid.model, &QStandardItemModel::itemChanged, [&](QStandardItem* item) {
        // Rows 0 and 1 are 101 and 102, the two vehicles present before and after. Changes further
        // down belong to the vehicle that leaves or the one that arrives.
        if (item->row() < 2) ++rewritten;
    });

    // The answer swaps 101 and 102, drops 103, adds 104 and changes one status. The model must end
    // as 101, 102, 104: vehicles kept don't move to follow the answer's order.
    cloud.Set("/api/parc", JsonAnswer(200, R"({"vehicules":[{"numero":"102","modele":"Crealis","statut":"En pause"},
        {"numero":"101","modele":"Citaro","statut":"Disponible"},{"numero":"104","modele":"Lion's City","statut":"Disponible"}]})"));
    client.parts.loader->RefreshFleetView();
    // -1 means no read is in progress, so the answer has been applied or given up.
    ASSERT_TRUE(Eventually([&] { return Window().loadingGeneration == -1; }));
    ASSERT_EQ(grid.model->rowCount(), 3);
    EXPECT_EQ(grid.model->item(0, 0)->text(), QStringLiteral("101")) << "kept in place";
    EXPECT_EQ(grid.model->item(1, 0)->text(), QStringLiteral("102"));
    EXPECT_EQ(grid.model->item(1, 2)->text(), QStringLiteral("En pause"));
    EXPECT_EQ(grid.model->item(2, 0)->text(), QStringLiteral("104")) << "appended at the end";
    // Rewriting cells with the value they already hold would also count here, so the refresh has
    // to compare before it writes.
    EXPECT_EQ(rewritten, 1) << "only the changed cell";
    EXPECT_EQ(grid.proxy->filterRegularExpression().pattern(), QStringLiteral("1"));
    EXPECT_EQ(grid.view->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    ASSERT_TRUE(grid.view->selectionModel()->hasSelection());
    // The selection is checked by vehicle number because the displayed row can change: in
    // descending order 104 now comes first.
    EXPECT_EQ(grid.view->selectionModel()->selectedRows().first().data().toString(), QStringLiteral("102"));
    EXPECT_TRUE(note->text().startsWith(QStringLiteral("État du parc : ")));
    EXPECT_TRUE(note->text().endsWith(QStringLiteral(" • Actualisation automatique des lignes (15 s).")));
    EXPECT_EQ(Window().fleet.size(), 3u);

    // Two vehicles with one number: nothing changes, the note says so in yellow.
    cloud.Set("/api/parc", JsonAnswer(200, R"({"vehicules":[{"numero":"101"},{"numero":"101"}]})"));
    client.parts.loader->RefreshFleetView();
    ASSERT_TRUE(Eventually([&] { return Window().loadingGeneration == -1; }));
    EXPECT_EQ(grid.model->rowCount(), 3);
    EXPECT_TRUE(note->text().startsWith(QStringLiteral("Dernier état connu : ")));
    EXPECT_TRUE(note->text().endsWith(QStringLiteral(" • Actualisation échouée.")));
    EXPECT_TRUE(note->styleSheet().contains(palette::yellow.name()));
    // The error is kept on the window as well as in the note, so the failure is known outside this
    // table.
    EXPECT_EQ(Window().cloudReadError, QStringLiteral("Lecture du parc impossible."));
    EXPECT_TRUE(Window().driver) << "a failed refresh never ends the session";
}

}  // namespace
}  // namespace norvale::client::testing
