// The settings and account pages: the start-up value, the automatic-check
// value, the telemetry card, the plugin installer's start, and the profile
// and password forms against the real norvale-cloud.
#include <fstream>

#include "client/pages/account.h"
#include "client/pages/settings.h"
#include "page_fixture.h"
#include "platform/platform_constants.h"
#include "platform/platform_error.h"
#include "platform/process.h"
#include "platform/user_registry.h"

namespace norvale::client::testing {
namespace {

namespace key = engine::key;
using platform::kClientKey;
using platform::kRunKey;

// A registry whose every operation fails, as a locked-down account's would.
class RefusingRegistry final : public platform::UserRegistry {
public:
    std::optional<std::string> ReadString(std::string_view, std::string_view) override { Refuse(); }
    void WriteString(std::string_view, std::string_view, std::string_view) override { Refuse(); }
    void DeleteValue(std::string_view, std::string_view) override { Refuse(); }
    void DeleteKey(std::string_view) override { Refuse(); }

private:
    // Being noreturn lets ReadString, which has a return type, end on this call without a return
    // statement. PlatformError is what the pages are expected to catch and turn into a message or
    // a default.
    [[noreturn]] static void Refuse() { throw platform::PlatformError("Accès refusé", 5); }
};

TEST(StartupValue, IsRecognisedWhateverTheLetterCaseAndOnlyForThisClient) {
    // The path holds a letter outside ASCII, so the command is multi-byte UTF-8 and the comparison
    // has to cope with that.
    const std::filesystem::path folder = std::filesystem::path("/home") / "Élodie" / "Norvale";
    const std::string command = StartupCommand(folder);
    // These are fatal checks because the "without the quotes" case below cuts off the first and
    // last characters and is only meaningful if both are quotes.
    ASSERT_EQ(command.front(), '"');
    ASSERT_EQ(command.back(), '"');
    // The conversion goes through QString so that upper-casing works on characters; done byte by
    // byte it could not handle the accented letter.
    const QString upper = QString::fromStdString(command).toUpper();
    const struct {
        const char* name;
        std::optional<std::string> value;
        bool enabled;
    } cases[] = {
        {"same text", command, true},
        {"other letter case, accented letters too", upper.toStdString(), true},
        {"another folder", "\"/opt/Ailleurs/" + std::string(platform::kClientExecutable) + "\"", false},
        {"without the quotes", command.substr(1, command.size() - 2), false},
        {"no value", std::nullopt, false},
    };
    for (const auto& c : cases) {
        platform::FakeUserRegistry registry;
        // For the "no value" case nothing is written, so the registry is empty rather than holding
        // an empty text.
        if (c.value) registry.WriteString(kRunKey, "NorvaleV11", *c.value);
        EXPECT_EQ(StartupEnabled(registry, command), c.enabled) << c.name;
    }
    RefusingRegistry refusing;
    EXPECT_FALSE(StartupEnabled(refusing, command)) << "a failed read shows the box unticked";
}

// The steps build on one registry: delete with nothing there, replace a foreign value, then delete
// the client's own. Each call returns the text to show to the user, for success as well as for
// failure.
TEST(StartupValue, SavingWritesOrDeletesAndSaysSo) {
    platform::FakeUserRegistry registry;
    const std::string command = StartupCommand("/srv/Norvale");
    EXPECT_EQ(SaveStartup(registry, false, command), QStringLiteral("Démarrage automatique désactivé."))
        << "no value to delete is no failure";
    // The value sits under the same name but points to another folder. Saving with the box ticked
    // must overwrite it, not take it for an existing registration.
    registry.WriteString(kRunKey, "NorvaleV11", "\"/ailleurs/Norvale-V11\"");
    EXPECT_EQ(SaveStartup(registry, true, command),
              QStringLiteral("Démarrage automatique activé pour ce compte Windows."));
    EXPECT_EQ(registry.ReadString(kRunKey, "NorvaleV11"), command) << "the other folder's value is replaced";
    EXPECT_EQ(SaveStartup(registry, false, command), QStringLiteral("Démarrage automatique désactivé."));
    EXPECT_FALSE(registry.ReadString(kRunKey, "NorvaleV11").has_value());
    RefusingRegistry refusing;
    // Both directions are tried because ticking writes and unticking deletes; either failure has
    // to come back as the same sentence instead of an exception.
    for (const bool ticked : {true, false}) {
        EXPECT_EQ(SaveStartup(refusing, ticked, command),
                  QStringLiteral("Windows n’autorise pas la modification du démarrage."));
    }
}

// The comparison is with the exact text, not with a number or a truth value: "00" would be zero as
// a number, yet the check stays on, as it does for an empty text and for no value.
TEST(AutomaticCheck, IsOffOnlyForTheTextZero) {
    const struct {
        std::optional<std::string> value;
        bool on;
    } cases[] = {{std::nullopt, true}, {"0", false}, {"1", true}, {"00", true}, {"", true}, {"non", true}};
    for (const auto& c : cases) {
        platform::FakeUserRegistry registry;
        if (c.value) registry.WriteString(kClientKey, "NorvaleAutoCheck", *c.value);
        EXPECT_EQ(AutomaticUpdateCheck(registry), c.on) << c.value.value_or("<none>");
    }
    // The default on a failed read is the reverse of StartupEnabled's: here the check stays on,
    // whereas the start-up box shows unticked.
    RefusingRegistry refusing;
    EXPECT_TRUE(AutomaticUpdateCheck(refusing));
}

// The cases sit just outside the limits: an identifier has 3 to 32 characters, a name 2 to 80, and
// a new password 8 to 128. Apart from the valid rows, each row breaks one rule only, so a failure
// points to that rule.
TEST(PasswordForms, RefuseWhatTheCloudWouldRefuse) {
    const struct {
        const char* name;
        QString identifier, displayName, password;
        bool valid;
    } profiles[] = {
        {"fine", QStringLiteral("ab_-9"), QStringLiteral("Al"), QStringLiteral("x"), true},
        {"two characters", QStringLiteral("ab"), QStringLiteral("Nom"), QStringLiteral("x"), false},
        {"inner space", QStringLiteral("ab cd"), QStringLiteral("Nom"), QStringLiteral("x"), false},
        {"accented letter", QStringLiteral("andré"), QStringLiteral("Nom"), QStringLiteral("x"), false},
        {"33 characters", QString(33, QLatin1Char('a')), QStringLiteral("Nom"), QStringLiteral("x"), false},
        {"one-character name", QStringLiteral("abc"), QStringLiteral("A"), QStringLiteral("x"), false},
        {"81-character name", QStringLiteral("abc"), QString(81, QLatin1Char('n')), QStringLiteral("x"), false},
        {"no password", QStringLiteral("abc"), QStringLiteral("Nom"), QString(), false},
    };
    // The valid row has \"ab_-9\", which shows that underscore, hyphen and digits are accepted,
    // and a name of exactly two characters, the lower limit.
    for (const auto& c : profiles) EXPECT_EQ(ValidProfile(c.identifier, c.displayName, c.password), c.valid) << c.name;

    // At ten characters this is long enough to be a new password itself, so the row that reuses it
    // can only be refused for being equal to the current one.
    const QString current = QStringLiteral("ancien-mdp");
    const struct {
        const char* name;
        QString current, next, confirmation;
        bool valid;
    } changes[] = {
        {"fine", current, QStringLiteral("12345678"), QStringLiteral("12345678"), true},
        {"seven characters", current, QStringLiteral("1234567"), QStringLiteral("1234567"), false},
        {"129 characters", current, QString(129, QLatin1Char('p')), QString(129, QLatin1Char('p')), false},
        {"equal to the current one", current, current, current, false},
        {"confirmation differs", current, QStringLiteral("12345678"), QStringLiteral("12345679"), false},
        {"no current password", QString(), QStringLiteral("12345678"), QStringLiteral("12345678"), false},
    };
    // The accepted row uses exactly eight characters, the shortest length allowed; the row with
    // seven shows the other side of that limit.
    for (const auto& c : changes) EXPECT_EQ(ValidPasswordChange(c.current, c.next, c.confirmation), c.valid) << c.name;
}

// It adds nothing to PageTest and serves to group these tests under a suite name of their own.
class SettingsPageTest : public PageTest {};

TEST_F(SettingsPageTest, TheStartUpValueIsShownAndSavedForThisClient) {
    const std::string command = StartupCommand(Window().AppFolder());
    // Written before the page is opened, because the box takes its state from the registry when
    // the page is built.
    client->registry.WriteString(kRunKey, "NorvaleV11", QString::fromStdString(command).toUpper().toStdString());
    SignInDriver();
    Open(QStringLiteral("settings"), "StartupBox");
    auto* startup = Named<QCheckBox>("StartupBox");
    EXPECT_TRUE(startup->isEnabled());
    EXPECT_TRUE(startup->isChecked()) << "recognised in another letter case";

    // setChecked changes the state without emitting clicked, and the start-up box has its own save
    // button, so the registry must still hold the old value on the next line.
    startup->setChecked(false);
    EXPECT_TRUE(client->registry.ReadString(kRunKey, "NorvaleV11").has_value()) << "ticking alone changes nothing";
    Named<QPushButton>("StartupSave")->click();
    EXPECT_EQ(LastBox(), "Démarrage automatique désactivé.");
    // This message carries an empty caption, unlike the confirmation questions, whose caption is
    // \"Confirmation\".
    EXPECT_EQ(client->boxes.Shown().back().caption, "");
    EXPECT_FALSE(client->registry.ReadString(kRunKey, "NorvaleV11").has_value());
    startup->setChecked(true);
    Named<QPushButton>("StartupSave")->click();
    // The value is compared exactly this time: the upper-case text written at the start has been
    // deleted, and saving writes the command in its own letter case.
    EXPECT_EQ(client->registry.ReadString(kRunKey, "NorvaleV11"), command);

    // Every click on the automatic check writes its value at once.
    auto* automatic = Named<QCheckBox>("AutoCheckBox");
    EXPECT_TRUE(automatic->isChecked()) << "no value: the check runs";
    // click() toggles the box and then emits clicked, so the first click goes from ticked to
    // unticked and stores \"0\", and the second goes back and stores \"1\".
    automatic->click();
    EXPECT_EQ(client->registry.ReadString(kClientKey, "NorvaleAutoCheck"), "0");
    automatic->click();
    EXPECT_EQ(client->registry.ReadString(kClientKey, "NorvaleAutoCheck"), "1");

    RefusingRegistry refusing;
    // The open page reaches the registry through this pointer at the time of the click, so
    // swapping it makes the next write fail without rebuilding the page.
    client->parts.pages->ports.registry = &refusing;
    // The second click left the box ticked, so this third one unticks it. The failed write is
    // reported, but the box is not put back.
    automatic->click();
    EXPECT_EQ(LastBox(), "Impossible d’enregistrer ce réglage.");
    EXPECT_FALSE(automatic->isChecked()) << "left as clicked";
    Window().Navigate(QStringLiteral("settings"));
    // The widgets are looked up again after Navigate, because the page was built anew and the
    // pointers taken earlier belong to its previous build.
    EXPECT_FALSE(Named<QCheckBox>("StartupBox")->isChecked()) << "an unreadable value shows unticked";
    Named<QPushButton>("StartupSave")->click();
    EXPECT_EQ(LastBox(), "Windows n’autorise pas la modification du démarrage.");
}

// The test goes through the telemetry card without and with its file, then through the plugin
// button's three outcomes: refused while a game runs, started, and failed to start.
TEST_F(SettingsPageTest, TheTelemetryCardAndThePluginInstaller) {
    SignInDriver();
    // The engine's start made the file; without it the card says so.
    const std::filesystem::path telemetry = client->profile.Path() / ".openomsi" / "telemetry.json";
    // The page reads the file's presence while it is being built, so the file has to go before
    // Open. remove() does not fail when there is no such file.
    std::filesystem::remove(telemetry);
    Open(QStringLiteral("settings"), "PluginSetup");
    EXPECT_EQ(InfoValue(Window(), QStringLiteral("Fichier local")), QStringLiteral("Absent"));
    EXPECT_EQ(InfoValue(Window(), QStringLiteral("Dernière écriture")), QStringLiteral("—"));
    // Only the first ten characters are compared, up to and including the space after \"Alpha\";
    // the rest of the version text is left open.
    EXPECT_EQ(InfoValue(Window(), QStringLiteral("Version installée")).left(10), QStringLiteral("1.1 Alpha "));
    EXPECT_EQ(InfoValue(Window(), QStringLiteral("Conducteur")), QStringLiteral("conducteur07"));
    EXPECT_EQ(InfoValue(Window(), QStringLiteral("Administration")), QStringLiteral("Non connecté"));
    EXPECT_EQ(Named<QPushButton>("OwnAdminAccount"), nullptr) << "administration space only";
    EXPECT_TRUE(Named<QPushButton>("UpdateCheck")->isEnabled()) << "the update checker is attached";

    // The folder usually exists already, in which case this call does nothing; it makes the write
    // below independent of that.
    std::filesystem::create_directories(telemetry.parent_path());
    // The stream is a temporary that is flushed and closed at the end of the statement, so the
    // file is complete before the page is rebuilt.
    std::ofstream(telemetry) << "{}";
    const auto written = QDateTime::currentDateTime();
    Window().Navigate(QStringLiteral("settings"));
    EXPECT_EQ(InfoValue(Window(), QStringLiteral("Fichier local")), QStringLiteral("Présent"));
    const QString shown = InfoValue(Window(), QStringLiteral("Dernière écriture"));
    // The displayed text has to parse in the expected pattern, which checks its form without
    // fixing the seconds.
    EXPECT_TRUE(QDateTime::fromString(shown, QStringLiteral("dd/MM HH:mm:ss")).isValid()) << shown.toStdString();
    // Five characters cover the day and the month. The time is left out because it need not match
    // the clock read taken just after the write.
    EXPECT_EQ(shown.left(5), written.toString(QStringLiteral("dd/MM")));

    // The two ports below capture these variables by reference, so the test steers the same page
    // from click to click by changing them, with no need to install new ports.
    std::vector<std::string> running;
    std::vector<platform::ChildSpec> started;
    bool startFails = false;
    // The comparison ignores letter case, so \"Omsi\" in the list answers for whichever case the
    // page asks with, as process names do on Windows.
    client->parts.pages->ports.processRunning = [&](std::string_view name) {
        for (const std::string& r : running)
            if (QString::fromStdString(r).compare(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
                                                  Qt::CaseInsensitive) == 0)
                return true;
        return false;
    };
    client->parts.pages->ports.startDetached = [&](const platform::ChildSpec& child) {
        // The exception comes before push_back, so a failed start leaves no entry in the list.
        if (startFails) throw platform::PlatformError("introuvable", 2);
        started.push_back(child);
    };
    const std::string wrapper = "INSTALLER-PLUGIN" + std::string(platform::kWrapperSuffix);
    // One game at a time, which shows that either of them alone is enough to refuse the
    // installation.
    for (const char* game : {"openomsi", "Omsi"}) {
        running = {game};
        Named<QPushButton>("PluginSetup")->click();
        EXPECT_EQ(LastBox(), "Fermez openOMSI et OMSI avant d’installer le plugin.") << game;
    }
    // Neither refused click got as far as the start port, so the count of one checked below
    // belongs to the allowed click alone.
    EXPECT_TRUE(started.empty());
    running.clear();
    Named<QPushButton>("PluginSetup")->click();
    ASSERT_EQ(started.size(), 1u);
    // The program is given by its full path in the application folder, and that folder is also the
    // working folder, so the start does not depend on where the client was launched from.
    EXPECT_EQ(started[0].program, Window().AppFolder() / wrapper);
    EXPECT_EQ(started[0].workingFolder, Window().AppFolder());
    EXPECT_FALSE(started[0].hidden) << "the installer asks on its own console";
    // The PlatformError thrown by the port must be caught by the page, which then tells the user
    // which script to run by hand.
    startFails = true;
    Named<QPushButton>("PluginSetup")->click();
    EXPECT_EQ(LastBox(), "Lancez " + wrapper + " depuis le dossier de l’application.");
}

TEST_F(SettingsPageTest, InDemonstrationOnlyTheNavigationButtonsWork) {
    // Set before the first Navigate, since the builders decide from it which controls to disable.
    Window().demo = true;
    for (const char* page : {"settings", "account"}) {
        Window().Navigate(QLatin1String(page));
        QWidget* host = Window().Find(QStringLiteral("ContentHost"));
        // The texts of the enabled buttons are gathered and compared as a whole list, so one
        // button too many fails the test just as a navigation button that was wrongly disabled
        // would.
        QStringList enabled;
        for (QPushButton* button : host->findChildren<QPushButton*>())
            if (button->isEnabled()) enabled << button->text();
        for (QCheckBox* box : host->findChildren<QCheckBox*>())
            EXPECT_FALSE(box->isEnabled()) << page << ": " << box->text().toStdString();
        EXPECT_EQ(enabled, QString::fromLatin1(page) == QLatin1String("settings")
                               ? QStringList{QStringLiteral("Mon compte conducteur")}
                               : QStringList{QStringLiteral("Gérer mes associations personnelles")})
            << page;
    }
    // The loop ended on the account page, so these values are read from there; the settings page
    // is opened again further down.
    EXPECT_EQ(InfoValue(Window(), QStringLiteral("Identifiant")), QStringLiteral("conducteur-démo"));
    EXPECT_EQ(InfoValue(Window(), QStringLiteral("Session")), QStringLiteral("Démonstration"));
    EXPECT_EQ(InfoValue(Window(), QStringLiteral("Email")), QStringLiteral("<absent>"));
    EXPECT_EQ(InfoValue(Window(), QStringLiteral("Matricule")), QStringLiteral("<absent>"));
    EXPECT_EQ(Named<QLineEdit>("ProfileIdentifier")->text(), QStringLiteral("conducteur-demo"));
    // Only the administration space has the OwnAdminAccount button, so the page must be rebuilt
    // with the flag set before looking for it.
    Window().admin = true;
    Window().Navigate(QStringLiteral("settings"));
    EXPECT_EQ(InfoValue(Window(), QStringLiteral("Conducteur")), QStringLiteral("Démo"));
    ASSERT_NE(Named<QPushButton>("OwnAdminAccount"), nullptr);
    // The button leads to the driver's account even from the administration space, so it has to
    // clear the admin flag as well as change the page.
    Named<QPushButton>("OwnDriverAccount")->click();
    EXPECT_FALSE(Window().admin);
    EXPECT_EQ(Window().page, QStringLiteral("account"));
}

class AccountPageTest : public PageTest {
protected:
    void OpenAccount() { Open(QStringLiteral("account"), "ProfileSave"); }
    // Fills the boxes without clicking, so a test can still queue an answer or change the engine's
    // phase before it submits.
    void TypePasswords(const QString& current, const QString& next, const QString& confirmation) {
        Named<QLineEdit>("PasswordCurrent")->setText(current);
        Named<QLineEdit>("PasswordNew")->setText(next);
        Named<QLineEdit>("PasswordConfirm")->setText(confirmation);
    }
    // Checks the three boxes together, because the page has to clear them on a refusal too, when
    // the form itself stays open.
    bool PasswordBoxesEmpty() {
        for (const char* name : {"PasswordCurrent", "PasswordNew", "PasswordConfirm"})
            if (!Named<QLineEdit>(name)->text().isEmpty()) return false;
        return true;
    }
};

// A refused attempt comes first, then a successful one on the same form. The success has to reach
// the session, the identity label and the Cloud, not just the form.
TEST_F(AccountPageTest, TheProfileIsSavedWithoutConfirmationAndTheSessionNameFollows) {
    SignInDriver();
    OpenAccount();
    EXPECT_EQ(InfoValue(Window(), QStringLiteral("Email")), QStringLiteral("c07@example.test"));
    EXPECT_EQ(Named<QLineEdit>("ProfileIdentifier")->text(), QStringLiteral("conducteur07"));
    EXPECT_EQ(Named<QLineEdit>("ProfilePassword")->maxLength(), 128);
    EXPECT_EQ(Named<QLineEdit>("ProfilePassword")->echoMode(), QLineEdit::Password);

    // Refused before anything is sent; the password box is emptied anyway.
    Named<QLineEdit>("ProfileIdentifier")->setText(QStringLiteral("ab"));
    Named<QLineEdit>("ProfilePassword")->setText(QString::fromStdString(kPassword));
    Named<QPushButton>("ProfileSave")->click();
    EXPECT_EQ(LastBox(), "Identifiant 3 à 32 caractères, nom 2 à 80 caractères, mot de passe actuel requis.");
    EXPECT_TRUE(Named<QLineEdit>("ProfilePassword")->text().isEmpty());
    // Busy is raised for a Cloud write, so its being down straight after the click shows that none
    // was begun.
    EXPECT_FALSE(Window().busy);

    // The count taken here is what proves that no question was asked: a confirmation would make
    // the difference two instead of one.
    const std::size_t before = Boxes();
    // The spaces around the text are deliberate: the session name and the later sign-in use
    // \"conducteur-neuf\", so the form must trim what was typed.
    Named<QLineEdit>("ProfileIdentifier")->setText(QStringLiteral("  conducteur-neuf "));
    Named<QLineEdit>("ProfileName")->setText(QStringLiteral("Jeanne Neuve"));
    Named<QLineEdit>("ProfilePassword")->setText(QString::fromStdString(kPassword));
    Named<QPushButton>("ProfileSave")->click();
    Settle();
    ASSERT_EQ(Boxes(), before + 1) << "no confirmation, one message";
    EXPECT_EQ(LastBox(), "Profil enregistré.");
    // Fatal, because the next line dereferences the session.
    ASSERT_TRUE(Window().driver);
    EXPECT_EQ(Window().driver->Name, "conducteur-neuf");
    EXPECT_EQ(qobject_cast<QLabel*>(Window().Find(QStringLiteral("Identity")))->text(),
              QStringLiteral("conducteur-neuf"));
    // The page is built again after the write, so the test waits for its button before it looks at
    // where the window ended up.
    ASSERT_TRUE(Eventually([&] { return Named<QPushButton>("ProfileSave") != nullptr; }));
    EXPECT_EQ(Window().page, QStringLiteral("account"));
    // A new sign-in shows that the Cloud stored the identifier without the spaces and kept the
    // password, which this form asks for only as proof.
    EXPECT_TRUE(SignsInWith("conducteur-neuf", kPassword));
}

TEST_F(AccountPageTest, APasswordChangeIsRefusedWithEmptiedBoxesWhenItCannotBeRight) {
    SignInDriver();
    OpenAccount();
    // The right current password is typed in each case, so the refusal must come from the new
    // password or its confirmation.
    const QString current = QString::fromStdString(kPassword);
    const struct {
        const char* name;
        QString next, confirmation;
    } cases[] = {{"seven characters", QStringLiteral("1234567"), QStringLiteral("1234567")},
                 {"equal to the current one", current, current},
                 {"confirmation differs", QStringLiteral("nouveau-mdp"), QStringLiteral("nouveau-mdq")}};
    for (const auto& c : cases) {
        TypePasswords(current, c.next, c.confirmation);
        Named<QPushButton>("PasswordChange")->click();
        // The page gives one sentence for the three faults, so the case name in the failure output
        // is what tells them apart.
        EXPECT_EQ(LastBox(), "Vérifiez le mot de passe actuel et les deux nouveaux mots de passe.") << c.name;
        EXPECT_TRUE(PasswordBoxesEmpty()) << c.name;
        EXPECT_FALSE(Window().busy) << c.name;
    }
    // Answering No sends nothing either.
    TypePasswords(current, QStringLiteral("nouveau-mdp"), QStringLiteral("nouveau-mdp"));
    // No answer was queued, so the fake box counts as answered with No. The form is valid this
    // time, which is why the question appears at all.
    Named<QPushButton>("PasswordChange")->click();
    EXPECT_EQ(client->boxes.Shown().back().caption, "Confirmation");
    EXPECT_TRUE(PasswordBoxesEmpty());
    EXPECT_FALSE(Window().busy);
    // The old password still opens a session, which confirms on the Cloud's side that the attempts
    // changed nothing.
    EXPECT_TRUE(SignsInWith("conducteur07", kPassword));
}

// One window goes through three attempts: refused locally because a service is running, refused by
// the Cloud, then accepted. The order matters, since the engine's start and stop counts add up
// from one attempt to the next.
TEST_F(AccountPageTest, ADriverPasswordChangeDuringAServiceStopsAtTheEngineAndSendsNothing) {
    SignInAdministrator();
    // Both sessions stay open while the window goes back to the driver space, so the end of the
    // test can show that only the driver's is dropped.
    Window().admin = false;
    Window().Navigate(QStringLiteral("dashboard"));
    // The state appears once the engine has started, and the test writes to it directly below.
    ASSERT_TRUE(Eventually([&] { return client->parts.host->driveState != nullptr; }));
    OpenAccount();
    client->parts.host->driveState->Set(key::kPhase, std::string("Actif"));
    TypePasswords(QString::fromStdString(kPassword), QStringLiteral("nouveau-mdp"), QStringLiteral("nouveau-mdp"));
    // The confirmation is answered with Yes, so what stops the change is the running service and
    // not the user.
    client->boxes.QueueAnswer(platform::BoxAnswer::Yes);
    Named<QPushButton>("PasswordChange")->click();
    EXPECT_EQ(LastBox(), "Terminez votre service et attendez la confirmation Cloud avant de fermer la session.");
    EXPECT_FALSE(Window().busy) << "nothing sent";
    EXPECT_TRUE(PasswordBoxesEmpty());
    EXPECT_TRUE(client->parts.host->Running());
    EXPECT_TRUE(Window().driver);
    // The old password must still be valid, as the attempt ended before a request was made.
    EXPECT_TRUE(SignsInWith("conducteur07", kPassword));

    // A change the Cloud refuses leaves the session open, and the tracking stopped for it resumes.
    client->parts.host->driveState->Set(key::kPhase, std::string("Attente"));
    // The wrong current password is well formed and differs from the new one, so the local check
    // lets it through and the refusal has to come from the Cloud.
    TypePasswords(QStringLiteral("mauvais-mdp"), QStringLiteral("nouveau-mdp"), QStringLiteral("nouveau-mdp"));
    client->boxes.QueueAnswer(platform::BoxAnswer::Yes);
    Named<QPushButton>("PasswordChange")->click();
    // Read before Settle, while the answer is still outstanding: the engine is already stopped by
    // the time click() returns.
    EXPECT_FALSE(client->parts.host->Running()) << "stopped before the request";
    Settle();
    EXPECT_EQ(client->boxes.Shown().back().icon, platform::BoxIcon::Warning);
    EXPECT_TRUE(Window().driver);
    // The scripted engine records a start on the run's own thread.
    EXPECT_TRUE(Eventually([&] { return engine.Starts().size() == 2u; })) << "started again";
    EXPECT_TRUE(client->parts.host->Running());

    // Out of service: the engine stops, the Cloud takes the new password, the
    // driver session is forgotten without a sign-out and the administrator one stays.
    ASSERT_TRUE(Eventually([&] { return engine::S(client->parts.host->driveState, key::kPhase) == "Attente"; }));
    // A copy taken before the change, to show afterwards that the administrator session is the
    // same one and not a new sign-in.
    const std::string adminToken = Window().manager->Token;
    TypePasswords(QString::fromStdString(kPassword), QStringLiteral("nouveau-mdp"), QStringLiteral("nouveau-mdp"));
    client->boxes.QueueAnswer(platform::BoxAnswer::Yes);
    Named<QPushButton>("PasswordChange")->click();
    EXPECT_FALSE(client->parts.host->Running()) << "stopped before the request";
    // The first end was for the change the Cloud refused, the second is for this one; the attempt
    // made during the service ended nothing.
    EXPECT_TRUE(Eventually([&] { return engine.Ended() == 2; }));
    Settle();
    EXPECT_EQ(LastBox(), "Mot de passe modifié. Reconnectez-vous.");
    EXPECT_FALSE(Window().driver);
    // The drive state goes with the driver session, so code that reads it has to expect null once
    // the driver is signed out.
    EXPECT_EQ(client->parts.host->driveState, nullptr);
    ASSERT_TRUE(Window().manager);
    EXPECT_EQ(Window().manager->Token, adminToken);
    EXPECT_FALSE(Window().admin);
    EXPECT_EQ(Window().page, QStringLiteral("login"));
    // The request is sent outside the client with the saved token, so it asks the Cloud itself
    // whether the session is open and does not rely on what the window remembers.
    EXPECT_EQ(server.Client().Get("/api/admin/verifier", adminToken).status, 200) << "administrator session open";
    EXPECT_TRUE(SignsInWith("conducteur07", "nouveau-mdp"));
}

// The tracking is stopped before the write; a change the write path then
// refuses without sending it (here a user action started while the question
// was open) leaves the session open, and the tracking resumes.
TEST_F(AccountPageTest, APasswordChangeThatIsNotSentResumesTheTracking) {
    SignInDriver();
    // The run must have reported its phase first, or the engine could still be starting when the
    // change tries to stop it.
    ASSERT_TRUE(Eventually([&] { return engine::S(client->parts.host->driveState, key::kPhase) == "Attente"; }));
    OpenAccount();
    // The hook runs while a box is open. Filtering on the caption makes the window busy between
    // the click and the Yes, after the form was checked but before the write is attempted.
    client->boxes.WhileOpen([&](const platform::BoxRequest& box) {
        if (box.caption == "Confirmation") Window().SetBusy(true);
    });
    TypePasswords(QString::fromStdString(kPassword), QStringLiteral("nouveau-mdp"), QStringLiteral("nouveau-mdp"));
    client->boxes.QueueAnswer(platform::BoxAnswer::Yes);
    Named<QPushButton>("PasswordChange")->click();
    // The hook is removed once the click is over, so that a later box cannot make the window busy
    // again.
    client->boxes.WhileOpen({});
    // One end followed by a second start is the proof of a stop and a resume; Running() alone
    // would also be true if the engine had never been stopped.
    EXPECT_EQ(engine.Ended(), 1) << "stopped for the change";
    EXPECT_TRUE(client->parts.host->Running()) << "the tracking stayed stopped";
    EXPECT_TRUE(Eventually([&] { return engine.Starts().size() == 2u; }));
    EXPECT_TRUE(Window().driver);
    EXPECT_TRUE(PasswordBoxesEmpty());
    // The test raised the flag itself and no write ran that would lower it, so it has to be
    // cleared by hand.
    Window().SetBusy(false);
    EXPECT_TRUE(SignsInWith("conducteur07", kPassword)) << "nothing was sent";
}

// The same button is clicked twice: with no queued answer the question counts as No and both
// sessions stay, with Yes both are closed.
TEST_F(AccountPageTest, SigningOutAsksThenEndsBothSessions) {
    SignInAdministrator();
    Window().admin = false;
    Window().Navigate(QStringLiteral("account"));
    ASSERT_TRUE(Eventually([&] { return Named<QPushButton>("AccountSignOut") != nullptr; }));
    Named<QPushButton>("AccountSignOut")->click();
    EXPECT_EQ(LastBox(), "Fermer les deux sessions ?");
    EXPECT_TRUE(Window().driver && Window().manager) << "answered No";
    client->boxes.QueueAnswer(platform::BoxAnswer::Yes);
    Named<QPushButton>("AccountSignOut")->click();
    // Signing out finishes later than the click, so the test waits for the busy flag to fall and
    // the login page to appear before it looks at the sessions.
    ASSERT_TRUE(Eventually([&] { return !Window().busy && Window().page == QLatin1String("login"); }));
    EXPECT_FALSE(Window().driver);
    EXPECT_FALSE(Window().manager);
}

}  // namespace
}  // namespace norvale::client::testing
