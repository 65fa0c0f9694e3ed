/*
 * Checks the main window from the outside: which page a navigation ends on, what the sidebar,
 * identity and banner show, how the canvas scales, and when the window agrees to close. A test
 * sets the window's public state, such as driver, admin, demo or busy, then calls Navigate, Banner
 * or close and reads the widgets back by object name. The fixture replaces the Cloud read with a
 * counter, so a page that depends on it stays undrawn and the test sees just the request. The last
 * two tests run the self-test on a window of their own, with page builders that throw or record
 * their calls.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <stdexcept>

#include "client/selftest/check_views.h"
#include "client/shell/canvas_view.h"
#include "client/shell/failure.h"
#include "client/shell/interface.h"
#include "client/theme/style_sheet.h"
#include "shell_fixture.h"

namespace norvale::client {
namespace {

// A missing widget, or one of that name that is not a label, gives "<absent>", so the comparison
// fails with a readable text instead of a null pointer.
QString Text(const Interface& window, const char* name) {
    auto* label = qobject_cast<QLabel*>(window.Find(QLatin1String(name)));
    return label != nullptr ? label->text() : QStringLiteral("<absent>");
}

// The sidebar's entries as their texts, in order.
QStringList Entries(const Interface& window) {
    QStringList texts;
    for (QPushButton* button : window.Find(QStringLiteral("Navigation"))->findChildren<QPushButton*>()) {
        // An entry with an icon shows its text in a label of its own.
        QString text;
        for (const QLabel* label : button->findChildren<QLabel*>()) text += label->text();
        texts << (text.isEmpty() ? button->text() : text);
    }
    return texts;
}

cloud::Session DriverSession() { return {std::string(64, 'a'), "conducteur07", "conducteur"}; }

// Each test gets a fresh copy of the installation and a new window. The window is declared last
// and so destroyed first, while the services, the counter and the installation it was given still
// exist.
class InterfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The hook is set before the window is built, because the services are handed to its
        // constructor. It counts the request and delivers nothing.
        services.loadLive = [this] { ++liveLoads; };
        window = std::make_unique<Interface>(false, install.Root(), services);
    }
    // Lets the deferred deletions of the previous sidebar happen.
    static void Settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    InstallCopy install;
    ShellServices services;
    int liveLoads = 0;
    std::unique_ptr<Interface> window;
};

TEST_F(InterfaceTest, StartsOnTheSignInPageWithoutSession) {
    EXPECT_EQ(window->page, QStringLiteral("login"));
    EXPECT_FALSE(window->demo);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Norvale — V1.1 Alpha 7.2.1 | Cloud"));
    EXPECT_EQ(Text(*window, "Heading"), QStringLiteral("Connexion conducteur"));
    EXPECT_EQ(Text(*window, "Identity"), QStringLiteral("Non connecté"));
    EXPECT_EQ(Text(*window, "IdentityStatus"), QStringLiteral("• Connexion requise"));
    EXPECT_EQ(Text(*window, "ModeBanner"), QStringLiteral("CLOUD  •  Connexion"));
    EXPECT_EQ(window->size(), QSize(1520, 850));
    EXPECT_EQ(window->minimumSize(), QSize(1000, 600));
}

TEST_F(InterfaceTest, TheLayoutCarriesTheThemeStylesVerbatim) {
    // The layout file is where the styles live; the theme's copy must not drift from it.
    EXPECT_TRUE(
        window->Find(QStringLiteral("ContentHost"))->window()->styleSheet().contains(style::GlobalStyleSheet()));
}

TEST_F(InterfaceTest, WithoutADriverEveryKeyEndsOnTheSignInPage) {
    // The list mixes driver pages, an administration page and a key that does not exist. admin is
    // set again on each turn because the navigation before has cleared it.
    for (const char* key : {"dashboard", "fleet", "adminlogin", "drivers", "nowhere"}) {
        window->admin = true;
        window->Navigate(QLatin1String(key));
        EXPECT_EQ(window->page, QStringLiteral("login")) << key;
        EXPECT_FALSE(window->admin) << key;
    }
    EXPECT_EQ(liveLoads, 0);
}

TEST_F(InterfaceTest, ANavigationWhileBusyChangesNothing) {
    // The demonstration fills the fleet without a Cloud read, which gives the refused navigation
    // something it could wrongly empty.
    window->demo = true;
    window->Navigate(QStringLiteral("fleet"));
    const std::int64_t generation = window->generation;
    const std::size_t vehicles = window->fleet.size();
    window->busy = true;

    window->Navigate(QStringLiteral("reports"));

    EXPECT_EQ(window->page, QStringLiteral("fleet"));
    EXPECT_EQ(window->generation, generation);
    EXPECT_EQ(window->fleet.size(), vehicles);
    // Makes sure that the comparison above was not between two empty lists.
    EXPECT_EQ(vehicles, 5U);
}

TEST_F(InterfaceTest, EveryNavigationStartsANewGenerationWithEmptiedData) {
    window->driver = DriverSession();
    window->associationTarget = QStringLiteral("104");
    window->associationFromDetection = true;
    const std::int64_t before = window->generation;

    window->Navigate(QStringLiteral("dashboard"));
    EXPECT_EQ(window->generation, before + 1);
    EXPECT_EQ(liveLoads, 1);
    EXPECT_TRUE(window->fleet.empty());
    EXPECT_TRUE(window->payload.empty());
    EXPECT_FALSE(window->lastCloudRead.isValid());
    EXPECT_TRUE(window->associationTarget.isEmpty());
    EXPECT_FALSE(window->associationFromDetection);

    // Only the synchronisation page keeps the association target.
    window->associationTarget = QStringLiteral("104");
    // This navigation still counts as a new generation, hence before + 2; the target alone is
    // spared.
    window->Navigate(QStringLiteral("sync"));
    EXPECT_EQ(window->associationTarget, QStringLiteral("104"));
    EXPECT_EQ(window->generation, before + 2);
}

TEST_F(InterfaceTest, SomePagesRenderAtOnceTheOthersReadTheCloudFirst) {
    window->driver = DriverSession();
    struct Case {
        const char* key;
        bool live;
    };
    const Case cases[] = {{"settings", false}, {"dashboard", true}, {"fleet", true}, {"report", true},
                          {"reports", true},   {"account", true},   {"login", false}};
    for (const Case& c : cases) {
        int rendered = 0;
        // The counting builder tells the two kinds of page apart. A live page asks for one load
        // and is not drawn, since the fixture's hook brings no data back; the others are drawn
        // once and ask for none.
        window->SetPageBuilder(QLatin1String(c.key), [&rendered](Interface&) { ++rendered; });
        const int loadsBefore = liveLoads;
        window->Navigate(QLatin1String(c.key));
        EXPECT_EQ(liveLoads - loadsBefore, c.live ? 1 : 0) << c.key;
        EXPECT_EQ(rendered, c.live ? 0 : 1) << c.key;
    }
    window->admin = true;
    for (const char* key : {"discord", "adminaccounts"}) {
        const int loadsBefore = liveLoads;
        window->Navigate(QLatin1String(key));
        EXPECT_EQ(liveLoads, loadsBefore) << key;
    }
}

TEST_F(InterfaceTest, DemonstrationOpensTheAdministrationWithoutSignIn) {
    window->demo = true;
    window->Navigate(QStringLiteral("adminlogin"));

    EXPECT_TRUE(window->admin);
    EXPECT_EQ(window->page, QStringLiteral("dashboard"));
    EXPECT_EQ(Text(*window, "Identity"), QStringLiteral("Administrateur démo"));
    EXPECT_EQ(Text(*window, "IdentityStatus"), QStringLiteral("• Données fictives"));
    EXPECT_EQ(Text(*window, "Heading"), QStringLiteral("Espace Administration"));
    EXPECT_EQ(Text(*window, "RoleLabel"), QStringLiteral("ESPACE ADMINISTRATION"));
    EXPECT_EQ(Text(*window, "ModeBanner"), QStringLiteral("DÉMONSTRATION  •  Données fictives"));
    EXPECT_EQ(Text(*window, "Footer"), QStringLiteral("●  Suivi OMSI non actif — Démonstration"));
    EXPECT_EQ(window->Find(QStringLiteral("SidebarColumn"))->width(), 273);
    EXPECT_EQ(window->fleet.size(), 5U);
    // Until the deferred deletions have run, the buttons of the previous sidebar can still be
    // found as children and would be counted among the entries.
    Settle();
    const QStringList entries = Entries(*window);
    ASSERT_EQ(entries.size(), 13);
    EXPECT_EQ(entries.front(), QStringLiteral("Tableau de bord"));
    EXPECT_EQ(entries.back(), QStringLiteral("Retour Conducteur"));
}

TEST_F(InterfaceTest, TheDriverSidebarHasSixEntriesAndMonCompteReachesTheAccount) {
    window->demo = true;
    window->Navigate(QStringLiteral("dashboard"));
    Settle();
    EXPECT_EQ(Entries(*window), (QStringList{QStringLiteral("Tableau de bord"), QStringLiteral("Véhicules du parc"),
                                             QStringLiteral("Signaler une panne"), QStringLiteral("Mes signalements"),
                                             QStringLiteral("Paramètres"), QStringLiteral("Administration")}));
    EXPECT_EQ(window->Find(QStringLiteral("SidebarColumn"))->width(), 319);

    // The Account button is not among the six navigation entries, so it is clicked by its own
    // name.
    qobject_cast<QPushButton*>(window->Find(QStringLiteral("Account")))->click();
    EXPECT_EQ(window->page, QStringLiteral("account"));
    EXPECT_EQ(Text(*window, "Heading"), QStringLiteral("Mon compte"));
}

TEST_F(InterfaceTest, TheIdentityFollowsTheSessionOfTheSpaceShown) {
    window->driver = DriverSession();
    // The settings page is drawn without a Cloud read, so the identity can be checked at once.
    window->Navigate(QStringLiteral("settings"));
    EXPECT_EQ(Text(*window, "Identity"), QStringLiteral("conducteur07"));
    EXPECT_EQ(Text(*window, "IdentityStatus"), QStringLiteral("• Session Cloud active"));
    EXPECT_EQ(qobject_cast<QPushButton*>(window->Find(QStringLiteral("Mode")))->text(), QStringLiteral("Déconnexion"));

    window->lastCloudRead = QDateTime(QDate(2026, 12, 4), QTime(14, 32, 5));
    window->Banner();
    EXPECT_EQ(Text(*window, "ModeBanner"), QStringLiteral("CLOUD  •  Lecture : 14:32:05"));
    // lastCloudRead is still valid here, so the banner must let the error win over the time of the
    // last successful read.
    window->cloudReadError = QStringLiteral("Cloud indisponible.");
    window->Banner();
    EXPECT_EQ(Text(*window, "ModeBanner"), QStringLiteral("CLOUD  •  Actualisation échouée"));
}

TEST_F(InterfaceTest, TheClockShowsDayMonthYearAndTime) {
    // Day, month and hour are padded to two digits, and the 59 seconds are cut off, not rounded up
    // to 09:06.
    EXPECT_EQ(Interface::ClockText(QDateTime(QDate(2026, 3, 7), QTime(9, 5, 59))),
              QStringLiteral("07/03/2026  •  09:05"));
    EXPECT_TRUE(Text(*window, "Clock").contains(QStringLiteral("  •  ")));
}

TEST_F(InterfaceTest, TheCanvasScalesUniformlyAndNeverReflows) {
    window->show();
    for (const QSize size : {QSize(1520, 850), QSize(1000, 600), QSize(1900, 700)}) {
        window->resize(size);
        QCoreApplication::processEvents();
        // The smaller ratio wins, so the whole canvas fits. At 1520 x 850 the width decides, 0.922
        // against 0.973; at 1900 x 700 the height does, 0.801 against 1.153.
        const double expected = std::min(size.width() / 1648.0, size.height() / 874.0);
        EXPECT_NEAR(window->View()->Scale(), expected, 1e-9) << size.width() << "x" << size.height();
        // window() here is the top-level widget of the canvas, not the Interface. It keeps its
        // design size while the view around it is scaled.
        EXPECT_EQ(window->Find(QStringLiteral("SidebarColumn"))->window()->size(), QSize(1648, 874));
    }
}

TEST_F(InterfaceTest, ClosingIsRefusedWhileBusyOrWhileTheEngineCannotStop) {
    window->show();
    window->busy = true;
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());

    window->busy = false;
    bool engineStops = false;
    // The lambda reads engineStops by reference, so changing the variable is enough to let the
    // second attempt through. With no session open, that close succeeds at once.
    window->Services().stopDriveForExit = [&engineStops] { return engineStops; };
    EXPECT_FALSE(window->close());
    engineStops = true;
    EXPECT_TRUE(window->close());
}

TEST_F(InterfaceTest, ClosingWithSessionsSignsOutFirst) {
    window->show();
    window->driver = DriverSession();
    window->manager = cloud::Session{std::string(64, 'b'), "chef", "administrateur"};
    std::function<void()> pending;
    // The hook keeps the callback instead of calling it, which holds the window in the middle of
    // signing out for the checks that follow.
    window->Services().endSessions = [&pending](std::function<void()> done) { pending = std::move(done); };

    EXPECT_FALSE(window->close());
    ASSERT_TRUE(pending);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->close()) << "a second close while signing out is refused";

    // The hook has ended no session, so the test clears both itself before it reports completion.
    // The callback then closes the window without a further call to close.
    window->driver.reset();
    window->manager.reset();
    pending();
    EXPECT_FALSE(window->isVisible());
}

TEST_F(InterfaceTest, TheSelfTestNamesTheStepWhosePageFailed) {
    Interface selfTest(true, install.Root());
    selfTest.SetPageBuilder(QStringLiteral("fleet"), [](Interface& w) {
        // The builder throws in the administration space alone, so the driver's fleet step passes
        // and the failure has to name the right space as well as the page.
        if (w.admin) throw std::out_of_range("liste absente");
    });
    try {
        CheckViews(selfTest);
        FAIL() << "the self-test passed";
    } catch (const SelfTestFailure& failure) {
        EXPECT_STREQ(failure.what(), "Autotest : Administration / fleet");
        // The original exception stays available through Inner, and its short text gives the type
        // without "std::" followed by the message.
        EXPECT_EQ(ShortFailureText(failure.Inner()), "out_of_range: liste absente");
    }
}

TEST_F(InterfaceTest, TheSelfTestPassesAndClosesTheWindow) {
    Interface selfTest(true, install.Root());
    QStringList seen;
    for (const char* id : {"dashboard", "personal", "adminaccounts", "login", "adminlogin"}) {
        // The recorders note the space, A for administration and C for the driver, and the page.
        // Pages whose builder is not replaced leave no trace in the list.
        selfTest.SetPageBuilder(QLatin1String(id), [&seen](Interface& w) {
            seen << (w.admin ? QStringLiteral("A/") : QStringLiteral("C/")) + w.page;
        });
    }
    CheckViews(selfTest);
    EXPECT_FALSE(selfTest.isVisible());
    // The driver's "Administration" entry opens the demonstration administration dashboard.
    EXPECT_EQ(seen,
              (QStringList{QStringLiteral("C/dashboard"), QStringLiteral("A/dashboard"), QStringLiteral("C/personal"),
                           QStringLiteral("A/dashboard"), QStringLiteral("A/adminaccounts"), QStringLiteral("C/login"),
                           QStringLiteral("C/adminlogin")}));
}

}  // namespace
}  // namespace norvale::client
