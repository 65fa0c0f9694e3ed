// Live reads against the real norvale-cloud: generations, refresh failures,
// refused sessions, and reads that end while a user action runs.
#include <QLabel>

#include "cloud/server/testing/in_process_server.h"
#include "signed_in_fixture.h"

namespace norvale::client::testing {
namespace {

using namespace std::chrono_literals;
using server::testing::AccountKind;
using server::testing::InProcessServer;

// Signs a driver in to an in-process server and leaves the window on a dashboard already read. The
// tests then delay routes on that server to decide when a read ends, and watch loadingGeneration,
// which is -1 while no read is marked as running.
class LiveLoadTest : public ::testing::Test {
protected:
    LiveLoadTest() {
        server.AddAccount(AccountKind::Conducteur, "conducteur07", kPassword);
        cloud::ApiSettings api;
        api.origin = server.Origin();
        api.caBundle = server.CaFile().string();
        // Short enough for a delayed route to run out of time.
        api.answerTimeout = 4s;
        client = std::make_unique<ClientUnderTest>(api, engine);
        client->SignIn("conducteur07", kPassword);
        // An EXPECT, because GoogleTest's fatal assertions cannot be used in a constructor.
        // Waiting for the five figures and for busy to clear gives each test a finished first read
        // to start from.
        EXPECT_TRUE(Eventually([&] { return Kpis(Window()).size() == 5 && !Window().busy; }));
    }

    Interface& Window() { return *client->window; }
    QString Banner() { return qobject_cast<QLabel*>(Window().Find(QStringLiteral("ModeBanner")))->text(); }
    QString Footer() { return qobject_cast<QLabel*>(Window().Find(QStringLiteral("Footer")))->text(); }
    // Joins the text of all labels in the content host, not just titles, so the tests search it
    // with contains rather than compare it whole.
    QString CardTitles() {
        QStringList titles;
        for (QLabel* label : Window().Find(QStringLiteral("ContentHost"))->findChildren<QLabel*>()) {
            titles << label->text();
        }
        return titles.join(QLatin1Char('|'));
    }

    // Members are destroyed in reverse order: the client goes first, while the engine and the
    // server it was given still exist.
    InProcessServer server;
    ScriptedEngine engine;
    std::unique_ptr<ClientUnderTest> client;
};

TEST_F(LiveLoadTest, ASlowReadSupersededByANavigationIsDroppedAndLeavesTheNewMarkAlone) {
    // The delays fix the order of events. The dashboard read ends about 1500 ms after it starts;
    // the fleet read starts at 300 ms and is held for 3000 ms, to about 3300 ms. The check after
    // the second wait falls near 2100 ms, between the two ends.
    server.SetRouteDelay("/api/conducteur/statistiques", 1500ms);
    Window().Navigate(QStringLiteral("dashboard"));
    const std::int64_t slow = Window().generation;
    EXPECT_EQ(Window().loadingGeneration, slow);
    EXPECT_TRUE(CardTitles().contains(QStringLiteral("Lecture Cloudflare")));
    QTest::qWait(300);  // the slow read is past the fleet, waiting on its second route
    // Set after the first read has gone past this route, so the new page's read is the one held.
    // It stays under the 4 s answer timeout, so that read still succeeds.
    server.SetRouteDelay("/api/parc", 3000ms);
    Window().Navigate(QStringLiteral("fleet"));
    const std::int64_t fresh = Window().generation;
    ASSERT_EQ(Window().loadingGeneration, fresh) << "the new page's read starts at once";
    // The slow read ends first: dropped, and the new mark stays.
    QTest::qWait(1800);
    // Had the dropped read cleared the mark without comparing generations, this would already be
    // -1.
    EXPECT_EQ(Window().loadingGeneration, fresh);
    EXPECT_TRUE(Kpis(Window()).isEmpty()) << "the old dashboard never came back";
    ASSERT_TRUE(Eventually([&] { return Window().loadingGeneration == -1; }));
    EXPECT_EQ(Window().page, QStringLiteral("fleet"));
    EXPECT_TRUE(Window().lastCloudRead.isValid());
    EXPECT_FALSE(Window().payload.Contains("services")) << "the fleet page has no second route";
    EXPECT_TRUE(Window().payload.Contains("date_lecture"));
}

TEST_F(LiveLoadTest, ARefreshThatFailsAfterAGoodReadKeepsThePageAndTurnsTheBannerYellow) {
    EXPECT_TRUE(Banner().startsWith(QStringLiteral("CLOUD  •  Lecture : ")));
    EXPECT_TRUE(Footer().endsWith(QStringLiteral("Cloud : actions raccordées"))) << Footer().toStdString();
    // Longer than the 4 s answer timeout, so the refresh fails by running out of time while the
    // server is still up.
    server.SetRouteDelay("/api/conducteur/statistiques", 5000ms);
    client->parts.loader->RefreshTick();
    ASSERT_TRUE(Eventually([&] { return Window().loadingGeneration == -1; }));
    EXPECT_EQ(Banner(), QStringLiteral("CLOUD  •  Actualisation échouée"));
    EXPECT_EQ(Window().cloudReadError, QStringLiteral("Cloud indisponible ou délai dépassé."));
    EXPECT_TRUE(Footer().endsWith(QStringLiteral("Cloud : actualisation échouée")));
    EXPECT_EQ(Kpis(Window()).size(), 5) << "the page stays with its last data";

    server.SetRouteDelay("/api/conducteur/statistiques", 0ms);
    // A good read must undo both traces of the failure, the banner text and the stored error.
    client->parts.loader->RefreshTick();
    ASSERT_TRUE(Eventually([&] { return Banner().startsWith(QStringLiteral("CLOUD  •  Lecture : ")); }));
    EXPECT_TRUE(Window().cloudReadError.isEmpty());
}

TEST_F(LiveLoadTest, ARefusedDriverSessionStopsTheRunningEngineFirstThenEndsTheSession) {
    ASSERT_TRUE(client->parts.host->Running());
    const std::string token = Window().driver->Token;
    // Logs the token out through a separate client, so the window still holds a session that the
    // server now refuses.
    server.Client().Post("/api/logout", nlohmann::json::object(), token);
    // The engine ignores the stop for a while: the session stays meanwhile.
    Window().Navigate(QStringLiteral("dashboard"));
    ASSERT_TRUE(Eventually([&] { return CardTitles().contains(QStringLiteral("Lecture impossible")); }));
    EXPECT_TRUE(CardTitles().contains(
        QStringLiteral("Session refusée. Arrêt du suivi en cours ; vérifiez votre service dans Admin.")));
    // Ending the session must wait for the engine: at this point the stop has been asked for, and
    // the driver is still signed in.
    EXPECT_TRUE(Window().driver);
    EXPECT_TRUE(client->parts.host->driveStopping);
    EXPECT_TRUE(engine::Flag(client->parts.host->driveState, "stop"));

    // Once the engine has stopped, the next refused read ends the session.
    ASSERT_TRUE(Eventually([&] {
        // Ticks by hand inside the wait, so that the host can notice the engine's end.
        client->parts.host->DriveTick();
        return !client->parts.host->Running();
    }));
    Window().Navigate(QStringLiteral("dashboard"));
    ASSERT_TRUE(Eventually([&] { return !Window().driver; }));
    EXPECT_EQ(Window().page, QStringLiteral("login"));
}

TEST_F(LiveLoadTest, AReadThatEndsWhileBusyIsReadAgainOnceBusyClears) {
    server.SetRouteDelay("/api/conducteur/statistiques", 800ms);
    Window().Navigate(QStringLiteral("dashboard"));
    // Set after Navigate, so the read is already on its way when busy begins and ends 800 ms later
    // with busy still set.
    Window().SetBusy(true);  // a user action starts meanwhile
    ASSERT_TRUE(Eventually([&] { return Window().loadingGeneration == -1; }));
    EXPECT_TRUE(CardTitles().contains(QStringLiteral("Lecture Cloudflare"))) << "dropped while busy";
    EXPECT_TRUE(Kpis(Window()).isEmpty());
    server.SetRouteDelay("/api/conducteur/statistiques", 0ms);
    // Nothing navigates after this line, so the figures can come back only if clearing busy starts
    // the read again.
    Window().SetBusy(false);
    ASSERT_TRUE(Eventually([&] { return Kpis(Window()).size() == 5; }));
    EXPECT_TRUE(Window().lastCloudRead.isValid());
}

TEST_F(LiveLoadTest, AFirstReadThatFailsOffersToRetry) {
    // A token the Cloud does not know.
    Window().driver->Token = std::string(64, 'f');
    Window().Navigate(QStringLiteral("fleet"));
    ASSERT_TRUE(
        Eventually([&] { return !Window().driver || CardTitles().contains(QStringLiteral("Lecture impossible")); }));
    // An unknown token is a refused session: with the engine running, the card says so.
    EXPECT_TRUE(CardTitles().contains(QStringLiteral("Session refusée.")));
    auto* retry = Window().Find(QStringLiteral("ContentHost"))->findChild<QPushButton*>(QStringLiteral("LiveRetry"));
    ASSERT_NE(retry, nullptr);
    // The click must start exactly one new generation, and before it returns, as the next line
    // does not wait.
    const std::int64_t before = Window().generation;
    retry->click();
    EXPECT_EQ(Window().generation, before + 1);
    EXPECT_EQ(Window().page, QStringLiteral("fleet"));
}

}  // namespace
}  // namespace norvale::client::testing
