// The operations the form pages share: vehicle choices, action buttons, boxes,
// the association shortcut and the write that ends on a reloaded page, against
// the real norvale-cloud on loopback.
#include <QComboBox>
#include <QVBoxLayout>

#include "client/pages/page_ops.h"
#include "page_fixture.h"

namespace norvale::client::testing {
namespace {

// Builds a fleet record with just the two fields that the choice's item text is made of.
Record Vehicle(const std::string& numero, const std::string& modele) { return D("numero", numero, "modele", modele); }

// Adds nothing to PageTest; the name groups these tests. Its constructor signs no one in, so tests
// that need a session set one or sign in themselves.
class PageOpsTest : public PageTest {};

// Covers the number's form, three to seven digits among the lengths tried, and the selected index.
// A refused choice must also give an empty number, so that ValidBus and BusNumber agree.
TEST_F(PageOpsTest, AVehicleChoiceListsTheFleetAndPassesOnlyAFleetNumberInRange) {
    const struct {
        const char* name;
        std::vector<Record> fleet;
        int select;  // -2: leave the builder's choice
        bool valid;
        const char* number;
    } cases[] = {
        {"first preselected", {Vehicle("101", "Citaro"), Vehicle("1234567", "Lion’s City")}, -2, true, "101"},
        {"seven digits", {Vehicle("101", "Citaro"), Vehicle("1234567", "Lion’s City")}, 1, true, "1234567"},
        {"nothing selected", {Vehicle("101", "Citaro")}, -1, false, ""},
        {"empty fleet", {}, -2, false, ""},
        {"two digits", {Vehicle("12", "Citaro")}, -2, false, ""},
        {"eight digits", {Vehicle("12345678", "Citaro")}, -2, false, ""},
        {"a letter", {Vehicle("10A", "Citaro")}, -2, false, ""},
        {"surrounding space", {Vehicle(" 101", "Citaro")}, -2, false, ""},
        {"empty number", {Vehicle("", "Citaro")}, -2, false, ""},
    };
    for (const auto& c : cases) {
        // The fleet is set before the choice is built, since BusChoice fills its items from the
        // window and ValidBus is later asked against that same list.
        Window().fleet = c.fleet;
        QWidget holder;
        // The layout belongs to the holder on the stack, so what is built in it goes at the end of
        // each round.
        auto* panel = new QVBoxLayout(&holder);
        QComboBox* choice = BusChoice(Window(), panel, QStringLiteral("Véhicule"));
        ASSERT_EQ(choice->count(), static_cast<int>(c.fleet.size())) << c.name;
        if (!c.fleet.empty()) {
            EXPECT_EQ(choice->itemText(0), QString::fromStdString(Val(c.fleet[0], "numero")) + QStringLiteral(" — ") +
                                               QString::fromStdString(Val(c.fleet[0], "modele")))
                << c.name;
        }
        // The builder selects the first vehicle when there is one; an empty fleet leaves Qt's
        // index of -1.
        EXPECT_EQ(choice->currentIndex(), c.fleet.empty() ? -1 : 0) << c.name;
        // The sentinel is -2 because -1 is itself a case, a choice with nothing selected.
        if (c.select != -2) choice->setCurrentIndex(c.select);
        EXPECT_EQ(ValidBus(Window(), choice), c.valid) << c.name;
        EXPECT_EQ(BusNumber(Window(), choice), QString::fromUtf8(c.number)) << c.name;
    }
    // An index beyond the fleet (the list shrank under the choice) is refused.
    Window().fleet = {Vehicle("101", "Citaro"), Vehicle("102", "Urbanway")};
    QWidget holder;
    QComboBox* choice = BusChoice(Window(), new QVBoxLayout(&holder), QStringLiteral("Véhicule"));
    choice->setCurrentIndex(1);
    // The choice keeps two items and index 1 while the fleet is down to one vehicle, so the index
    // must be checked against the fleet, not against the choice's own count.
    Window().fleet.pop_back();
    EXPECT_FALSE(ValidBus(Window(), choice));
    EXPECT_FALSE(ValidBus(Window(), nullptr));
}

TEST_F(PageOpsTest, TheSavedTextJoinsTheMessageAndTheDiscordNotification) {
    // The default sentence is expected when message and notification are both absent or empty. A
    // notification alone does not bring it in: that text starts with the line break that would
    // have followed the message.
    const struct {
        Record answer;
        QString text;
    } cases[] = {
        {Record(), QStringLiteral("Action enregistrée.")},
        {D("message", "", "notification_discord", ""), QStringLiteral("Action enregistrée.")},
        {D("message", "Véhicule 101 créé."), QStringLiteral("Véhicule 101 créé.")},
        {D("message", "Signalement enregistré.", "notification_discord", "envoyée"),
         QStringLiteral("Signalement enregistré.\nNotification Discord : envoyée")},
        {D("notification_discord", "échec"), QStringLiteral("\nNotification Discord : échec")},
    };
    for (const auto& c : cases) EXPECT_EQ(SavedText(c.answer), c.text) << c.text.toStdString();
}

TEST_F(PageOpsTest, BoxesAskWithTheQuestionIconAndTellWithoutCaption) {
    // The answers are queued in the order of the three questions below. Cancel must count as a
    // refusal, just as No does.
    client->boxes.QueueAnswer(platform::BoxAnswer::Yes);
    client->boxes.QueueAnswer(platform::BoxAnswer::No);
    client->boxes.QueueAnswer(platform::BoxAnswer::Cancel);
    EXPECT_TRUE(Confirm(Page(), QStringLiteral("Continuer ?")));
    EXPECT_FALSE(Confirm(Page(), QStringLiteral("Continuer ?"), QStringLiteral("Confirmation")));
    EXPECT_FALSE(Confirm(Page(), QStringLiteral("Continuer ?")));
    Tell(Page(), QStringLiteral("Sélectionnez un véhicule."));
    const auto shown = client->boxes.Shown();
    // Fatal, because the lines below index up to shown[3]. The count also shows that each call
    // opened one box.
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0].caption, "Norvale");
    EXPECT_EQ(shown[0].buttons, platform::BoxButtons::YesNo);
    EXPECT_EQ(shown[0].icon, platform::BoxIcon::Question);
    EXPECT_EQ(shown[1].caption, "Confirmation");
    EXPECT_EQ(shown[3].text, "Sélectionnez un véhicule.");
    EXPECT_EQ(shown[3].caption, "");
    EXPECT_EQ(shown[3].buttons, platform::BoxButtons::Ok);
    EXPECT_EQ(shown[3].icon, platform::BoxIcon::None);
}

TEST_F(PageOpsTest, AnActionButtonNeedsTheSessionOfItsActionOutsideTheDemonstration) {
    const cloud::Session driver{std::string(64, 'd'), "conducteur07", "conducteur"};
    const cloud::Session manager{std::string(64, 'e'), "admin-essai", "administrateur"};
    // The two rules are crossed here: a privileged action looks for the manager session and an
    // ordinary one for the driver session, while the demonstration disables both kinds whatever
    // sessions exist.
    const struct {
        const char* name;
        bool demo;
        bool withDriver;
        bool withManager;
        bool privileged;
        bool enabled;
    } cases[] = {
        {"driver action, driver session", false, true, false, false, true},
        {"driver action, no session", false, false, false, false, false},
        {"driver action, administrator only", false, false, true, false, false},
        {"administrator action, driver only", false, true, false, true, false},
        {"administrator action, both sessions", false, true, true, true, true},
        {"demonstration, both sessions", true, true, true, true, false},
        {"demonstration, driver action", true, true, false, false, false},
    };
    for (const auto& c : cases) {
        Window().demo = c.demo;
        // Both sessions are set or cleared in each round, so none carries over from the case
        // before.
        Window().driver = c.withDriver ? std::optional(driver) : std::nullopt;
        Window().manager = c.withManager ? std::optional(manager) : std::nullopt;
        int runs = 0;
        // The button is built without a parent, so the test owns it. The lambda captures runs by
        // reference, and the button is gone before runs is, being declared after it.
        std::unique_ptr<QPushButton> button(ActionButton(
            Page(), QStringLiteral("Enregistrer"), [&] { ++runs; }, c.privileged));
        EXPECT_EQ(button->isEnabled(), c.enabled) << c.name;
        EXPECT_TRUE(button->property("primary").toBool()) << c.name;
        // click() does nothing on a disabled button, so the count shows that the enabled state
        // really blocks the action.
        button->click();
        EXPECT_EQ(runs, c.enabled ? 1 : 0) << c.name;
    }
    // The last argument turns the primary mark off. The empty action is fine here because this
    // button is never clicked.
    std::unique_ptr<QPushButton> plain(ActionButton(Page(), QStringLiteral("Retirer"), {}, false, false));
    EXPECT_FALSE(plain->property("primary").toBool());
    // Removes the made-up sessions before the fixture takes the window down.
    Window().driver.reset();
    Window().manager.reset();
}

TEST_F(PageOpsTest, OpenAssociationGoesToTheSynchronisationPageOnlyFromTheAdministrationSpace) {
    // No one signs in during this test; the page changes run with the demonstration flag set.
    Window().demo = true;
    Window().admin = false;
    Window().Navigate(QStringLiteral("fleet"));
    OpenAssociation(Window(), QStringLiteral("101"), true);
    EXPECT_EQ(Window().page, QStringLiteral("fleet")) << "driver space";

    Window().admin = true;
    Window().Navigate(QStringLiteral("fleet"));
    // The field is written directly, without SetBusy, so that nothing but OpenAssociation's own
    // check is exercised.
    Window().busy = true;
    OpenAssociation(Window(), QStringLiteral("101"), true);
    EXPECT_EQ(Window().page, QStringLiteral("fleet")) << "busy";
    // A refused call must not leave a target behind for a later visit to the synchronisation page.
    EXPECT_TRUE(Window().associationTarget.isEmpty());
    Window().busy = false;

    const std::int64_t generation = Window().generation;
    OpenAssociation(Window(), QStringLiteral("101"), false);
    EXPECT_EQ(Window().page, QStringLiteral("sync"));
    // A higher generation shows that a real navigation took place, not just a change of the page's
    // name.
    EXPECT_GT(Window().generation, generation);
    // Any other page forgets a target left behind.
    Window().associationTarget = QStringLiteral("101");
    // Both association fields are filled by hand so that the navigation below has something to
    // clear.
    Window().associationFromDetection = true;
    Window().Navigate(QStringLiteral("fleet"));
    EXPECT_TRUE(Window().associationTarget.isEmpty());
    EXPECT_FALSE(Window().associationFromDetection);
}

TEST_F(PageOpsTest, SavedWritesShowsTheCloudMessageAndReloadsTheDestinationOrLeavesThePageOnFailure) {
    // A real administrator session is needed, since the server itself accepts or refuses the
    // writes below.
    SignInAdministrator();
    Window().Navigate(QStringLiteral("fleet"));
    ASSERT_TRUE(Eventually([&] { return Window().lastCloudRead.isValid(); }));
    const Record body = D("numero", "205", "modele", "Citaro", "categorie", "standards", "statut", "Disponible",
                          "prochain_entretien", 30000, "kilometrage_total", 0);

    std::size_t before = client->boxes.Shown().size();
    std::int64_t generation = Window().generation;
    // The destination differs from the page shown, so arriving on it proves that the write's
    // success caused the move.
    Saved(Page(), "/api/admin/parc/ajouter", body, true, QStringLiteral("cloud"));
    // All three conditions are needed: before the write starts to act, the window may be idle with
    // a valid read, but its page is still the fleet.
    ASSERT_TRUE(Eventually(
        [&] { return !Window().busy && Window().lastCloudRead.isValid() && Window().page == QLatin1String("cloud"); }));
    auto boxes = BoxesSince(before);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Véhicule 205 créé.");
    EXPECT_EQ(boxes[0].caption, "");
    EXPECT_GT(Window().generation, generation);
    // The fixture seeds no vehicle, so the single entry is the one just written, and it can have
    // come only from a fresh read.
    ASSERT_EQ(Window().fleet.size(), 1u) << "the destination was read again";
    EXPECT_EQ(Val(Window().fleet[0], "numero"), "205");

    // The same number again: the Cloud refuses, the write path warns, the page stays.
    before = client->boxes.Shown().size();
    generation = Window().generation;
    // The destination is again another page than the one shown, so a move made in spite of the
    // refusal would be seen.
    Saved(Page(), "/api/admin/parc/ajouter", body, true, QStringLiteral("fleet"));
    // Waits for the new box as well as for busy to clear, because the page and generation stay the
    // same and cannot mark the end of a refused write.
    ASSERT_TRUE(Eventually([&] { return !Window().busy && client->boxes.Shown().size() > before; }));
    boxes = BoxesSince(before);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Norvale");
    EXPECT_EQ(boxes[0].icon, platform::BoxIcon::Warning);
    EXPECT_EQ(Window().page, QStringLiteral("cloud"));
    // An unchanged generation rules out a reload of the same page, which the page name alone would
    // not reveal.
    EXPECT_EQ(Window().generation, generation);
}

}  // namespace
}  // namespace norvale::client::testing
