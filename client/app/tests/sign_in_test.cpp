// Sign-in, re-verification and writes against the real norvale-cloud on loopback.
#include <QLineEdit>

#include "cloud/server/testing/in_process_server.h"
#include "signed_in_fixture.h"

namespace norvale::client::testing {
namespace {

using server::testing::AccountKind;
using server::testing::InProcessServer;

// The real server, a scripted engine and the client share one process. Members are destroyed in
// reverse order of declaration, so the client goes first, while the engine and the server it uses
// still exist.
class SignInTest : public ::testing::Test {
protected:
    SignInTest() {
        server.AddAccount(AccountKind::Conducteur, "conducteur07", kPassword);
        server.AddAccount(AccountKind::Administrateur, "admin-essai", kPassword);
        // The client is created last because Api() asks the server for its origin and certificate
        // file.
        client = std::make_unique<ClientUnderTest>(Api(), engine);
    }

    cloud::ApiSettings Api() const {
        cloud::ApiSettings api;
        api.origin = server.Origin();
        // The client checks the connection against the test server's own certificate authority,
        // which the system's store would not know.
        api.caBundle = server.CaFile().string();
        return api;
    }

    // Open sessions of an account on the Cloud.
    std::int64_t OpenSessions(const std::string& identifiant) {
        std::int64_t count = 0;
        // The count comes from the server's own database, so it also shows a session the client
        // has forgotten but the Cloud still holds. No result counts as zero.
        server.Server().Store().Read([&](server::store::Connection& c) {
            count = c.QueryInt(
                         "SELECT COUNT(*) FROM sessions s JOIN comptes a ON a.id = s.compte_id WHERE a.identifiant = ?",
                         {identifiant})
                        .value_or(0);
        });
        return count;
    }

    Interface& Window() { return *client->window; }
    QString ErrorLine() { return TextOf(*Window().Find(QStringLiteral("ContentHost")), "LoginError"); }

    void SignInDriver() {
        client->SignIn("conducteur07", kPassword);
        // A fatal check inside a helper ends the helper and not the test that called it, so tests
        // that go on to read the session check it again themselves.
        ASSERT_TRUE(Eventually([&] { return Window().driver && Window().page == QLatin1String("dashboard"); }));
    }

    InProcessServer server;
    ScriptedEngine engine;
    std::unique_ptr<ClientUnderTest> client;
};

TEST_F(SignInTest, ADriverSignsInTheEngineStartsAndTheDashboardShowsCloudFigures) {
    // The spaces are deliberate: the session name checked below has none, so the page trims the
    // identifier before sending it.
    client->SignIn("  conducteur07 ", kPassword);
    auto* password =
        Window().Find(QStringLiteral("ContentHost"))->findChild<QLineEdit*>(QStringLiteral("LoginPassword"));
    ASSERT_NE(password, nullptr);
    // These three checks run before the test waits for the answer, so they describe the window
    // during the attempt: box emptied, window busy, progress text shown.
    EXPECT_TRUE(password->text().isEmpty()) << "cleared as soon as the attempt starts";
    EXPECT_TRUE(Window().busy);
    EXPECT_EQ(ErrorLine(), QStringLiteral("Connexion en cours…"));

    // Five figures mean that the sign-in, the page change and the dashboard's read are finished,
    // so one wait covers the whole chain.
    ASSERT_TRUE(Eventually([&] { return Kpis(Window()).size() == 5; }));
    ASSERT_TRUE(Window().driver);
    EXPECT_EQ(Window().driver->Name, "conducteur07");
    EXPECT_EQ(Window().driver->Role, "conducteur");
    EXPECT_FALSE(Window().admin);
    EXPECT_FALSE(Window().busy);
    const auto starts = engine.Starts();
    ASSERT_EQ(starts.size(), 1u);
    // The engine has to work with the very session the window holds, not with a second one of its
    // own.
    EXPECT_EQ(starts[0].token, Window().driver->Token);
    EXPECT_FALSE(starts[0].rearm);
    // A new account has done no service: counts and kilometres show zero, while the driving time
    // and the month's kilometres show a dash.
    EXPECT_EQ(Kpis(Window()),
              (QStringList{QStringLiteral("Services enregistrés=0"), QStringLiteral("Kilomètres cumulés=0,0 km"),
                           QStringLiteral("Temps de conduite=—"), QStringLiteral("Kilomètres (mois)=—"),
                           QStringLiteral("Services terminés=0")}));
    auto* banner = qobject_cast<QLabel*>(Window().Find(QStringLiteral("ModeBanner")));
    // Only the beginning is compared; what follows \"Lecture : \" is left open.
    EXPECT_TRUE(banner->text().startsWith(QStringLiteral("CLOUD  •  Lecture : "))) << banner->text().toStdString();
    EXPECT_EQ(qobject_cast<QLabel*>(Window().Find(QStringLiteral("Identity")))->text(), QStringLiteral("conducteur07"));
    EXPECT_EQ(qobject_cast<QPushButton*>(Window().Find(QStringLiteral("Mode")))->text(), QStringLiteral("Déconnexion"));
    // The engine controls show the run's state.
    ASSERT_TRUE(Eventually([&] {
        return TextOf(*Window().Find(QStringLiteral("ContentHost")), "DriveTitle") ==
               QStringLiteral("Synchronisation : Attente");
    }));
    // One session in the database: signing in, starting the engine and reading the dashboard
    // opened no other.
    EXPECT_EQ(OpenSessions("conducteur07"), 1);
}

// The first two cases fail the page's own check, the others are answered by the Cloud. One window
// serves them in turn, so each attempt also shows that the one before left the form usable.
TEST_F(SignInTest, RefusedAttemptsSayWhyAndLeaveNoSessionBehind) {
    const struct {
        const char* name;
        bool administratorPage;
        std::string identifier;
        std::string password;
        QString error;
    } cases[] = {
        {"two characters", false, "ab", kPassword, QStringLiteral("Saisissez vos identifiants.")},
        {"empty password", false, "conducteur07", "", QStringLiteral("Saisissez vos identifiants.")},
        {"administrator on the driver page", false, "admin-essai", kPassword,
         QStringLiteral("Utilisez le compte correspondant à cet espace.")},
        {"wrong password", false, "conducteur07", "mauvais-mot-de-passe", QStringLiteral("Réponse Cloud : HTTP 401.")},
    };
    for (const auto& c : cases) {
        client->SignIn(c.identifier, c.password);
        // A locally refused case passes this wait at once; the others have to wait for the Cloud's
        // answer.
        ASSERT_TRUE(Eventually([&] { return !Window().busy; })) << c.name;
        EXPECT_EQ(ErrorLine(), c.error) << c.name;
        EXPECT_FALSE(Window().driver) << c.name;
        EXPECT_EQ(Window().page, QStringLiteral("login")) << c.name;
        EXPECT_TRUE(Window()
                        .Find(QStringLiteral("ContentHost"))
                        ->findChild<QPushButton*>(QStringLiteral("LoginSubmit"))
                        ->isEnabled())
            << c.name;
        // Both accounts are counted each time. The administrator case is the one that matters
        // most, since its password is right and the Cloud does open a session before the client
        // finds the role unsuitable.
        EXPECT_EQ(OpenSessions("conducteur07"), 0) << c.name;
        EXPECT_EQ(OpenSessions("admin-essai"), 0) << c.name << ": the session the Cloud opened is signed out";
    }
    // The engine starts only for an accepted driver session, so after the refusals its list is
    // empty.
    EXPECT_TRUE(engine.Starts().empty());
}

TEST_F(SignInTest, TheAdministratorSpaceIsReenteredOnlyWithASessionTheCloudStillHolds) {
    SignInDriver();
    // A driver account on the administrator page is refused; the driver session stays.
    Window().Navigate(QStringLiteral("adminlogin"));
    // The password is right, so the Cloud opens a second session for this driver before the client
    // refuses the role. The count of one below shows that this second session is closed again.
    client->SignIn("conducteur07", kPassword);
    ASSERT_TRUE(Eventually([&] { return !Window().busy; }));
    EXPECT_EQ(ErrorLine(), QStringLiteral("Utilisez le compte correspondant à cet espace."));
    EXPECT_EQ(OpenSessions("conducteur07"), 1) << "only the new session was signed out";
    ASSERT_TRUE(Window().driver);

    // The refusal left the window on the administrator page, so the next attempt can be typed
    // there without navigating.
    client->SignIn("admin-essai", kPassword);
    ASSERT_TRUE(Eventually([&] { return Window().admin && Window().manager.has_value(); }));
    EXPECT_EQ(Window().manager->Role, "administrateur");
    EXPECT_EQ(Window().page, QStringLiteral("dashboard"));

    // "Retour Conducteur" keeps the administrator session; re-entry verifies it.
    Window().admin = false;
    Window().Navigate(QStringLiteral("dashboard"));
    // No identifiers are typed this time: opening the page with an administrator session in hand
    // is enough to have it verified and the space entered.
    Window().Navigate(QStringLiteral("adminlogin"));
    ASSERT_TRUE(Eventually([&] { return Window().admin && !Window().busy; }));
    EXPECT_EQ(Window().page, QStringLiteral("dashboard"));

    // The Cloud closes the administrator session meanwhile.
    Window().admin = false;
    Window().Navigate(QStringLiteral("dashboard"));
    // The logout is posted outside the client with the session's token, so the window still
    // believes in a session that the Cloud has closed.
    server.Client().Post("/api/logout", nlohmann::json::object(), Window().manager->Token);
    const auto boxesBefore = client->boxes.Shown().size();
    Window().Navigate(QStringLiteral("adminlogin"));
    // The busy flag alone is not enough, because the verification has to end and the dead session
    // has to be dropped as well.
    ASSERT_TRUE(Eventually([&] { return !Window().busy && !Window().manager; }));
    EXPECT_FALSE(Window().admin);
    EXPECT_EQ(Window().page, QStringLiteral("adminlogin"));
    EXPECT_EQ(client->boxes.Shown().size(), boxesBefore) << "no message box";
    // Only the administrator session is dropped; the driver's was opened separately and is left
    // alone.
    EXPECT_TRUE(Window().driver);
}

TEST_F(SignInTest, WritesKeepTheSessionsOnRefusalAndTellTheEngineAboutAssociations) {
    SignInDriver();
    {
        // A separate client with its own session adds vehicle 101, which the association further
        // down refers to. The braces keep this setup out of the rest of the test.
        auto admin = server.Client();
        const std::string token = admin.SignIn("admin-essai", kPassword);
        const auto added = admin.Post("/api/admin/parc/ajouter",
                                      {{"numero", "101"},
                                       {"modele", "Citaro"},
                                       {"categorie", "standards"},
                                       {"statut", "Disponible"},
                                       {"prochain_entretien", 30000},
                                       {"kilometrage_total", 0}},
                                      token);
        ASSERT_EQ(added.status, 200) << added.body;
    }
    Window().Navigate(QStringLiteral("adminlogin"));
    client->SignIn("admin-essai", kPassword);
    ASSERT_TRUE(Eventually([&] { return Window().manager.has_value() && !Window().busy; }));
    ASSERT_TRUE(Eventually([&] { return client->parts.host->driveState != nullptr; }));
    // The state is looked up again at each call, so the value is the current one, including when
    // it is read from inside a done callback.
    const auto revision = [&] { return client->parts.host->driveState->Integer(engine::key::kAssociationsRevision); };

    // A refused write: a warning box with the Cloud's text, sessions kept, done not called.
    bool called = false;
    // The record holds nothing but the confirmation, so the Cloud refuses it with a status in the
    // 400s.
    client->parts.sessions->WriteCloud("/api/admin/associations/modifier", D("confirmer", true), true,
                                       [&](const Record&) { called = true; });
    ASSERT_TRUE(Eventually([&] { return !Window().busy; }));
    ASSERT_FALSE(client->boxes.Shown().empty());
    const auto refused = client->boxes.Shown().back();
    EXPECT_EQ(refused.caption, "Norvale");
    EXPECT_EQ(refused.icon, platform::BoxIcon::Warning);
    // The prefix accepts a status from 400 to 499, so the test does not depend on which one the
    // server chooses.
    EXPECT_TRUE(refused.text.starts_with("Réponse Cloud : HTTP 4")) << refused.text;
    EXPECT_FALSE(called);
    EXPECT_EQ(revision(), 0);
    EXPECT_TRUE(Window().driver && Window().manager);

    // A good one bumps the engine's revision before done runs.
    std::int64_t seenByDone = -1;
    client->parts.sessions->WriteCloud("/api/admin/associations",
                                       D("numero", "101", "numero_omsi", "77", "fichier_bus", "vehicles/a/b.bus"), true,
                                       [&](const Record&) { seenByDone = revision(); });
    ASSERT_TRUE(Eventually([&] { return !Window().busy; }));
    EXPECT_EQ(seenByDone, 1) << client->boxes.Shown().back().text;

    // Without the right session nothing is sent.
    Window().manager.reset();
    client->parts.sessions->WriteCloud("/api/admin/associations", D("numero", "101"), true, [&](const Record&) {});
    // There is no wait before this check: the refusal is immediate, and the window is not busy
    // because no request was begun.
    EXPECT_FALSE(Window().busy);
    EXPECT_EQ(client->boxes.Shown().back().text, "Connexion requise.");
    EXPECT_EQ(client->boxes.Shown().back().caption, "");
}

TEST_F(SignInTest, SigningOutWhileDrivingIsRefusedAndOtherwiseClosesBothSessions) {
    // The run is queued before the sign-in because the sign-in starts the engine. It reports
    // \"Actif\", holds there until it is asked to stop, then reports \"Arrete\".
    engine.Queue([](engine::DriveState& state) {
        state.Set(engine::key::kPhase, std::string("Actif"));
        ScriptedEngine::WaitForStop(state);
        state.Set(engine::key::kPhase, std::string("Arrete"));
    });
    SignInDriver();
    ASSERT_TRUE(Eventually([&] { return engine::S(client->parts.host->driveState, "phase") == "Actif"; }));
    // The question is answered with Yes, so it is the active service that refuses the sign-out,
    // not the user.
    client->boxes.QueueAnswer(platform::BoxAnswer::Yes);
    qobject_cast<QPushButton*>(Window().Find(QStringLiteral("Mode")))->click();
    EXPECT_EQ(client->boxes.Shown().back().text,
              "Terminez votre service et attendez la confirmation Cloud avant de fermer la session.");
    EXPECT_TRUE(Window().driver);
    EXPECT_EQ(OpenSessions("conducteur07"), 1);

    // The scripted run is still waiting for its stop and writes no phase meanwhile, so the value
    // set here holds until the sign-out reads it.
    client->parts.host->driveState->Set(engine::key::kPhase, std::string("Attente"));
    client->boxes.QueueAnswer(platform::BoxAnswer::Yes);
    qobject_cast<QPushButton*>(Window().Find(QStringLiteral("Mode")))->click();
    ASSERT_TRUE(Eventually([&] { return !Window().busy && Window().page == QLatin1String("login"); }));
    EXPECT_FALSE(Window().driver);
    EXPECT_EQ(client->parts.host->driveState, nullptr);
    // The session is gone from the Cloud too, so signing out closed it there and did not merely
    // forget it.
    EXPECT_EQ(OpenSessions("conducteur07"), 0);
}

// Only the JSON value true and the text \"true\" in whatever letter case block. Numbers and other
// texts do not, and the text is not trimmed, so \" true \" with its spaces does not block either.
TEST(ForcedPasswordChange, OnlyTheTextTrueInAnyCaseBlocks) {
    const struct {
        const char* name;
        Value flag;
        bool blocks;
    } cases[] = {
        {"JSON true", true, true},    {"TRUE", "TRUE", true},  {"true", "true", true},
        {"JSON false", false, false}, {"number 1", 1, false},  {"text 1", "1", false},
        {"null", nullptr, false},     {"vrai", "vrai", false}, {" true ", " true ", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ForcedPasswordChange(D("identifiant", "x", "changement_mdp_obligatoire", c.flag)), c.blocks)
            << c.name;
    }
    // A record without the field counts as not blocked, the same result as for null.
    EXPECT_FALSE(ForcedPasswordChange(D("identifiant", "x"))) << "absent";
}

}  // namespace
}  // namespace norvale::client::testing
