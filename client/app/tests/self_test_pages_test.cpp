// The self-test over the whole wired client: every page of both spaces is
// built from the demonstration data, and a page whose builder fails is named.
#include <gtest/gtest.h>

#include <QLabel>
#include <stdexcept>

#include "client/app/wiring.h"
#include "client/selftest/check_views.h"
#include "client/shell/failure.h"
#include "client/shell/interface.h"
#include "platform/message_box.h"
#include "platform/testing/fake_user_registry.h"
#include "shell_fixture.h"

namespace norvale::client {
namespace {

// Each test builds its window as a local, so it is destroyed before these members. The order
// matters, because the window is wired to the boxes and, through the setup, to the registry, which
// is held by plain pointer.
class WiredSelfTest : public ::testing::Test {
protected:
    WiredSelfTest() {
        // The origin is this machine's loopback, so a page that did send a request would not reach
        // a real Cloud.
        setup.api.origin = "https://127.0.0.1:1";
        setup.pages.registry = &registry;
        // A fixed answer keeps the pages independent of what happens to run on the machine.
        setup.pages.processRunning = [](std::string_view) { return false; };
    }
    InstallCopy install;
    platform::FakeMessageBoxes boxes;
    platform::FakeUserRegistry registry;
    ClientSetup setup;
};

TEST_F(WiredSelfTest, EveryPageIsBuiltAndNothingReachesTheCloud) {
    Interface window(true, install.Root());
    WireClient(window, boxes, setup);
    EXPECT_NO_THROW(CheckViews(window));
    EXPECT_TRUE(boxes.Shown().empty());
    EXPECT_FALSE(window.isVisible());
}

QStringList ContentTexts(const Interface& window) {
    QStringList texts;
    // The search goes through nested widgets but starts at ContentHost, so a caption elsewhere in
    // the window cannot satisfy a test.
    for (QLabel* label : window.Find(QStringLiteral("ContentHost"))->findChildren<QLabel*>()) texts << label->text();
    return texts;
}

TEST_F(WiredSelfTest, EachPageIsBuiltUnderItsOwnIdFromTheDemonstrationData) {
    Interface window(true, install.Root());
    WireClient(window, boxes, setup);
    const struct {
        const char* page;
        bool administration;
        const char* card;
    } cases[] = {{"settings", false, "Application et démarrage"},
                 {"settings", true, "Sessions et sécurité"},
                 {"account", false, "Informations du compte"},
                 {"workshop", true, "Registre des passages atelier"},
                 {"history", true, "Journal des interventions"},
                 {"maintenance", true, "Carnet entretien par véhicule"},
                 {"adminaccounts", true, "Mon compte administrateur"},
                 {"drivers", true, "Comptes conducteurs"},
                 {"discord", true, "Intégration Discord"}};
    for (const auto& c : cases) {
        // The flag must be set before Navigate, because it decides what the builder shows:
        // settings is in the table twice and has a different card for false and for true.
        window.admin = c.administration;
        window.Navigate(QLatin1String(c.page));
        EXPECT_TRUE(ContentTexts(window).contains(QString::fromUtf8(c.card))) << c.page;
    }
}

TEST_F(WiredSelfTest, TheAdministratorAccountsPageReadsNothingInTheSelfTest) {
    Interface window(true, install.Root());
    WireClient(window, boxes, setup);
    window.admin = true;
    window.Navigate(QStringLiteral("adminaccounts"));
    const QStringList texts = ContentTexts(window);
    // The two texts are checked as a pair: the self-test line must be there and the loading line
    // must not, which shows that no read was begun.
    EXPECT_TRUE(texts.contains(QStringLiteral("Autotest : aucune action Cloud.")));
    EXPECT_FALSE(texts.contains(QStringLiteral("Lecture des permissions Direction…")));
    EXPECT_FALSE(window.busy);
}

TEST_F(WiredSelfTest, APageThatFailsIsNamedInTheFailure) {
    const struct {
        const char* page;
        const char* step;
    } cases[] = {{"settings", "Autotest : Conducteur / settings"},
                 {"maintenance", "Autotest : Administration / maintenance"}};
    for (const auto& c : cases) {
        // A fresh window for each case, so the builder replaced for settings cannot fail again in
        // the maintenance case.
        Interface window(true, install.Root());
        WireClient(window, boxes, setup);
        // Set after WireClient, so that it takes the place of the builder wired there.
        window.SetPageBuilder(QLatin1String(c.page), [](Interface&) { throw std::out_of_range("liste absente"); });
        try {
            CheckViews(window);
            ADD_FAILURE() << c.page << ": the self-test passed";
        } catch (const SelfTestFailure& failure) {
            // The outer failure names the space and the page; the inner one keeps the original
            // exception, shortened to its type without the namespace, a colon and its text.
            EXPECT_STREQ(failure.what(), c.step);
            EXPECT_EQ(ShortFailureText(failure.Inner()), "out_of_range: liste absente") << c.page;
        }
    }
}

}  // namespace
}  // namespace norvale::client
