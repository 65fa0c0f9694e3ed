/*
 * Exercises the client's start paths end to end: choosing a mode from the arguments, running the
 * window, making shortcuts and turning exceptions into reports. The fixtures hand the entry
 * functions a context that points at a per-test install folder and a fake message box recorder. A
 * test changes the layout, the files or the environment first, then runs, then reads back the
 * return code, the recorded boxes and ERREUR-V11.txt. The window tests also share a named mutex,
 * whose holder decides whether an interactive start may go on. The last test starts the built
 * client as a separate process instead of calling in.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "client/app/entry.h"
#include "client/shell/failure.h"
#include "client/shell/interface.h"
#include "platform/message_box.h"
#include "platform/named_mutex.h"
#include "platform/platform_constants.h"
#include "platform/shortcut.h"
#include "shell_fixture.h"

namespace norvale::client {
namespace {

using platform::BoxButtons;
using platform::BoxIcon;

TEST(ClientEntry, ModesFollowTheExactArguments) {
    struct Case {
        QStringList arguments;
        Mode mode;
    };
    // Matching is on whole arguments and is case-sensitive, but position does not matter. When
    // both flags are present the shortcut mode wins in either order, so {"--check-ui",
    // "--shortcuts"} and its reverse both give Mode::Shortcuts. Anything unrecognised falls back
    // to Interactive rather than failing.
    const Case cases[] = {
        {{}, Mode::Interactive},
        {{QStringLiteral("--check-ui")}, Mode::SelfTest},
        {{QStringLiteral("x"), QStringLiteral("--check-ui"), QStringLiteral("y")}, Mode::SelfTest},
        {{QStringLiteral("--CHECK-UI")}, Mode::Interactive},
        {{QStringLiteral("--check-ui=1")}, Mode::Interactive},
        {{QStringLiteral("--shortcuts")}, Mode::Shortcuts},
        {{QStringLiteral("--check-ui"), QStringLiteral("--shortcuts")}, Mode::Shortcuts},
        {{QStringLiteral("--shortcuts"), QStringLiteral("--check-ui")}, Mode::Shortcuts},
        {{QStringLiteral("--Shortcuts")}, Mode::Interactive},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseMode(c.arguments), c.mode) << c.arguments.join(QLatin1Char(' ')).toStdString();
    }
}

// GoogleTest builds a new fixture for each test, so layout edits, removed files and recorded boxes
// do not carry over from one test to the next.
class EntryTest : public ::testing::Test {
protected:
    EntryContext Context() {
        EntryContext context;
        context.appFolder = install.Root();
        // The context only points at the fixture's recorder, so it must not be used after the test
        // ends.
        context.boxes = &boxes;
        // Tests run side by side in several processes: a name of this process's own.
        context.mutexName = "Local\\NorvaleV11Test-" + std::to_string(QCoreApplication::applicationPid());
        return context;
    }
    std::string ErrorFile() const { return install.ReadFile("ERREUR-V11.txt"); }

    InstallCopy install;
    platform::FakeMessageBoxes boxes;
};

TEST_F(EntryTest, ASecondInteractiveStartShowsANoticeAndEnds) {
    EntryContext context = Context();
    // Kept in a named variable so that the mutex stays held during the run below. As a discarded
    // temporary it would be released before RunWindowed starts.
    const auto first = platform::NamedMutex::TryAcquire(context.mutexName);
    ASSERT_TRUE(first);
    bool built = false;
    context.windowBuilt = [&built](Interface&) { built = true; };

    // A second start counts as a normal end: the code is 0, the window is never built and the
    // notice has no icon.
    EXPECT_EQ(RunWindowed(Mode::Interactive, context), 0);

    EXPECT_FALSE(built);
    ASSERT_EQ(boxes.Shown().size(), 1U);
    EXPECT_EQ(boxes.Shown()[0].text, "Norvale est déjà ouverte.");
    EXPECT_EQ(boxes.Shown()[0].caption, "");
    EXPECT_EQ(boxes.Shown()[0].buttons, BoxButtons::Ok);
    EXPECT_EQ(boxes.Shown()[0].icon, BoxIcon::None);
}

TEST_F(EntryTest, TheSelfTestRunsBesideAnOpenInstance) {
    const EntryContext context = Context();
    const auto first = platform::NamedMutex::TryAcquire(context.mutexName);
    ASSERT_TRUE(first);

    // The mutex is held just as in the previous test, yet the self-test must still complete. It
    // may neither stop at the instance check nor show the notice.
    EXPECT_EQ(RunWindowed(Mode::SelfTest, context), 0);
    EXPECT_TRUE(boxes.Shown().empty());
    EXPECT_FALSE(std::filesystem::exists(install.Root() / "ERREUR-V11.txt"));
}

TEST_F(EntryTest, AnInteractiveRunHoldsTheInstanceUntilItsWindowCloses) {
    EntryContext context = Context();
    bool heldWhileOpen = false;
    context.windowBuilt = [&](Interface& window) {
        // Trying to take the same name from inside the run must fail, even though it is the same
        // process asking. The result is compared at once and not kept, so the probe itself holds
        // nothing afterwards.
        heldWhileOpen = platform::NamedMutex::TryAcquire(context.mutexName) == nullptr;
        // A zero timer defers the close until the event loop handles it, so the window is closed
        // from a running loop and not from within the callback. Without it the interactive run
        // would wait for a user.
        QTimer::singleShot(0, &window, [&window] { window.close(); });
    };

    EXPECT_EQ(RunWindowed(Mode::Interactive, context), 0);
    EXPECT_TRUE(heldWhileOpen);
    EXPECT_NE(platform::NamedMutex::TryAcquire(context.mutexName), nullptr);
}

TEST_F(EntryTest, AMissingLayoutElementFailsTheStartNamingIt) {
    install.EditLayout("name=\"Clock\"", "name=\"Horloge\"");

    EXPECT_EQ(RunWindowed(Mode::Interactive, Context()), 1);
    // An interactive failure is written in the short form: the type without its namespace, the
    // message and a newline. Comparing the whole file also proves that no call stack follows.
    EXPECT_EQ(ErrorFile(), "WindowDefinitionError: Élément absent de la fenêtre : Clock\n");
    ASSERT_EQ(boxes.Shown().size(), 1U);
    EXPECT_EQ(boxes.Shown()[0].text, "Impossible d'ouvrir Norvale. Consultez ERREUR-V11.txt.");
    EXPECT_EQ(boxes.Shown()[0].caption, "Norvale");
    EXPECT_EQ(boxes.Shown()[0].icon, BoxIcon::Error);
}

TEST_F(EntryTest, ASelfTestFailureWritesTheFullTextAndShowsNoBox) {
    install.EditLayout("name=\"ContentHost\"", "name=\"Contenu\"");

    EXPECT_EQ(RunWindowed(Mode::SelfTest, Context()), 1);
    const std::string text = ErrorFile();
    // Calling rfind with position 0 can match only at the start, so a result of 0 means the text
    // begins with this prefix. Self-test reports use the qualified type name, unlike interactive
    // ones.
    EXPECT_EQ(text.rfind("norvale::client::WindowDefinitionError: Élément absent de la fenêtre : ContentHost\n", 0), 0U)
        << text;
    EXPECT_NE(text.find("   at "), std::string::npos) << "no call stack in:\n" << text;
    EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(EntryTest, ALayoutTheReaderRefusesFailsTheStartNamingTheFileAndTheReason) {
    install.EditLayout("<widget class=\"QFrame\" name=\"HeaderFade\"/>",
                       "<widget class=\"QGraphicsView\" name=\"HeaderFade\"/>");

    EXPECT_EQ(RunWindowed(Mode::Interactive, Context()), 1);
    const std::string text = ErrorFile();
    // The expected prefix stops just before the line number and the reason is checked separately,
    // so moving lines in the layout does not break this test.
    const std::string start =
        "WindowDefinitionError: Définition de la fenêtre invalide : " + install.Layout().string() + " (ligne ";
    EXPECT_EQ(text.rfind(start, 0), 0U) << text;
    EXPECT_NE(text.find(" : classe de widget inconnue « QGraphicsView »)\n"), std::string::npos) << text;
}

TEST_F(EntryTest, TheLayoutMustCarryTheNavStyle) {
    // The style sheet has the nav selector both alone and combined with a current condition. Both
    // are renamed so that neither form is left to satisfy the style check.
    install.EditLayout("QPushButton[nav=\"true\"] {", "QPushButton[navigation=\"true\"] {");
    install.EditLayout("QPushButton[nav=\"true\"][current", "QPushButton[navigation=\"true\"][current");

    EXPECT_EQ(RunWindowed(Mode::Interactive, Context()), 1);
    EXPECT_EQ(ErrorFile(), "WindowDefinitionError: Style absent de la fenêtre : Nav\n");
}

TEST_F(EntryTest, AMissingPictureFailsTheStart) {
    std::filesystem::remove(install.Root() / "Programme" / "assets" / "banner.jpg");

    EXPECT_EQ(RunWindowed(Mode::Interactive, Context()), 1);
    EXPECT_NE(ErrorFile().find("banner.jpg"), std::string::npos) << ErrorFile();
}

TEST_F(EntryTest, AFailureInATimerEndsTheRunThroughTheSameReport) {
    EntryContext context = Context();
    context.windowBuilt = [](Interface& window) {
        // The exception is thrown from a timer callback, after the window is built, so a try block
        // around construction alone would not catch it. The run must carry it out of the event
        // loop and end with 1.
        QTimer::singleShot(0, &window, [] { throw std::runtime_error("panne du minuteur"); });
    };

    EXPECT_EQ(RunWindowed(Mode::Interactive, context), 1);
    EXPECT_EQ(ErrorFile(), "runtime_error: panne du minuteur\n");
    ASSERT_EQ(boxes.Shown().size(), 1U);
    EXPECT_EQ(boxes.Shown()[0].text, "Impossible d'ouvrir Norvale. Consultez ERREUR-V11.txt.");
    // The instance is given back on the way out.
    EXPECT_NE(platform::NamedMutex::TryAcquire(context.mutexName), nullptr);
}

TEST(FailureText, TheChainNamesTheWrapperThenTheInnerFailure) {
    std::exception_ptr failure;
    try {
        try {
            throw std::invalid_argument("Pastille : Disponible");
        } catch (...) {
            // The wrapper takes the inner exception as an exception_ptr, which keeps it alive
            // after this catch block ends.
            throw SelfTestFailure("Autotest : Contrôle des pastilles de statut", std::current_exception());
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The short text names only the outermost failure and has no trailing newline, whereas the
    // full text below follows the chain.
    EXPECT_EQ(ShortFailureText(failure), "SelfTestFailure: Autotest : Contrôle des pastilles de statut");
    const std::string full = FullFailureText(failure);
    EXPECT_EQ(full.rfind("norvale::client::SelfTestFailure: Autotest : Contrôle des pastilles de statut\n", 0), 0U);
    const std::size_t inner = full.find("---> std::invalid_argument: Pastille : Disponible");
    ASSERT_NE(inner, std::string::npos) << full;
    EXPECT_NE(full.find("   at "), std::string::npos);
    // Expected order is wrapper line, wrapper stack, then the "--->" line of the inner failure.
    EXPECT_LT(full.find("   at "), inner) << "the wrapper's stack comes before the inner failure";
}

}  // namespace
}  // namespace norvale::client

namespace norvale::client {
namespace {

// A private home whose folders the shortcut run writes into.
class ShortcutTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_DESKTOP_DIR", "XDG_CONFIG_HOME"}) {
            // Values are saved before they are overwritten, with nullopt for a variable that was
            // not set. TearDown can then unset it again instead of leaving it set but empty.
            saved_.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        }
        home_ = install.Root() / "home";
        std::filesystem::create_directories(home_);
        qputenv("HOME", home_.string().c_str());
        qputenv("XDG_DATA_HOME", (home_ / "data").string().c_str());
        qputenv("XDG_CONFIG_HOME", (home_ / "config").string().c_str());
        // An inherited value could send the desktop shortcut outside the private home.
        qunsetenv("XDG_DESKTOP_DIR");
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                qputenv(name, *value);
            } else {
                qunsetenv(name);
            }
        }
    }
    EntryContext Context() {
        EntryContext context;
        context.appFolder = install.Root();
        context.boxes = &boxes;
        return context;
    }
    std::filesystem::path StartMenuLink() const {
        return home_ / "data" / "applications" / "Norvale" / std::string(platform::kShortcutFileName);
    }

    InstallCopy install;
    platform::FakeMessageBoxes boxes;
    std::filesystem::path home_;

private:
    // Plain pointers are enough for the names because they refer to string literals, which outlive
    // the loop in SetUp.
    std::vector<std::pair<const char*, std::optional<QByteArray>>> saved_;
};

TEST_F(ShortcutTest, BothShortcutsPointAtTheClientAndARerunReplacesThem) {
    // The desktop shortcut is made only if this folder already exists; the next test covers its
    // absence.
    std::filesystem::create_directories(home_ / "Desktop");
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(RunShortcuts(Context()), 0);
    }
    for (const std::filesystem::path& link :
         {StartMenuLink(), home_ / "Desktop" / std::string(platform::kShortcutFileName)}) {
        const auto spec = platform::ReadLink(link);
        ASSERT_TRUE(spec) << link;
        EXPECT_EQ(spec->target, install.Root() / std::string(platform::kClientExecutable));
        EXPECT_EQ(spec->iconFile, install.Root() / "Norvale.ico");
        EXPECT_EQ(spec->workingFolder, install.Root());
        EXPECT_EQ(spec->arguments, "");
        EXPECT_EQ(spec->description, "Norvale Alpha 7.2.1 - Cloud WPF");
    }
    // Two runs must leave exactly one entry in the Start-menu folder, so a rerun may not add a
    // second link or leave a temporary file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(StartMenuLink().parent_path()),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(ShortcutTest, WithoutADesktopFolderOnlyTheStartMenuShortcutIsMade) {
    EXPECT_EQ(RunShortcuts(Context()), 0);
    EXPECT_TRUE(std::filesystem::exists(StartMenuLink()));
    // The run must not create the desktop folder itself.
    EXPECT_FALSE(std::filesystem::exists(home_ / "Desktop"));
}

TEST_F(ShortcutTest, AShortcutThatCannotBeWrittenFailsWithTheShortTextAndTheBox) {
    // A file where the Start-menu folder must go.
    std::filesystem::create_directories(home_ / "data" / "applications");
    // The temporary stream closes at the end of this statement, so the file is in place before the
    // run tries to use that path as a folder.
    std::ofstream(home_ / "data" / "applications" / "Norvale") << "pas un dossier";

    EXPECT_EQ(RunShortcuts(Context()), 1);
    const std::string text = install.ReadFile("ERREUR-V11.txt");
    // Exactly one newline means a one-line report, without the call stack of the full text.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    ASSERT_EQ(boxes.Shown().size(), 1U);
    EXPECT_EQ(boxes.Shown()[0].text, "Impossible d'ouvrir Norvale. Consultez ERREUR-V11.txt.");
}

// The installer runs the shortcut mode where no display may exist: the client
// must make no GUI application at all then (one would abort without a display).
TEST_F(ShortcutTest, TheBuiltClientMakesTheShortcutsWithoutADisplay) {
    QProcess client;
    // Taken from this process after SetUp has changed it, so the child inherits the private home
    // and writes its links there.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) environment.remove(QLatin1String(name));
    client.setProcessEnvironment(environment);
    client.start(QStringLiteral(NORVALE_STAGE_DIR "/Norvale-V11"), {QStringLiteral("--shortcuts")});
    // Waits up to 60 seconds; it also returns false if the program could not be started.
    ASSERT_TRUE(client.waitForFinished(60000));
    // Checked apart from the exit code, which means nothing after a crash such as an abort.
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.exitCode(), 0) << client.readAllStandardError().toStdString();
    EXPECT_TRUE(std::filesystem::exists(StartMenuLink()));
}

}  // namespace
}  // namespace norvale::client
