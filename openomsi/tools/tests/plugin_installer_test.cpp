// The plugin installer on real files in a temporary HOME with fake openOMSI
// folders; only the process list and the file dialog are the test's.

#include "openomsi/tools/plugin_installer.h"
#include "common/testing/fake_clock.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "common/culture.h"
#include "common/sha256.h"
#include "openomsi/tools/shipped_plugin_digest.h"
#include "openomsi/tools/tests/tool_fakes.h"
#include "openomsi/tools/wrapper_names.h"
#include "test_support/scoped_environment.h"
#include "test_support/scratch_folder.h"
#include "test_support/whole_files.h"

namespace norvale::openomsi {
namespace {

namespace fs = std::filesystem;
using test_support::ReadWholeFile;
using test_support::ScopedEnvironment;
using test_support::ScratchFolder;
using test_support::WriteWholeFile;
using testing::FakeDialog;
using testing::ScriptedConsole;

// Text other than the shipped plugin's, so the installer sees a different version.
const std::string kOldPlugin = "-- an older Norvale plugin\nomsi.log('v1')\n";

// Gives each test a fresh home with one game, and an installer folder with the real plugin. By
// default no process runs and the home is the one searched folder, so exactly one candidate is
// offered.
class PluginInstallerTest : public ::testing::Test {
protected:
    // The real plugin file is needed because Run expects its true digest; other text would be
    // refused as damaged. If the file cannot be read, shipped_ is empty and the runs fail at that
    // check.
    void SetUp() override {
        shipped_ = ReadWholeFile(NORVALE_PLUGIN_FILE).value_or("");
        WriteWholeFile(root_ / "Plugin-openOMSI/norvale_identification.lua", shipped_);
        WriteWholeFile(exe_, "MZ fake openOMSI");
    }

    // The lambdas read running_ and folders_ at the moment of the call, so a test can change them
    // before each Run, or let the answer depend on how far the run has come.
    int Run(InstallerMode mode) {
        InstallerParts parts;
        parts.console = &console_;
        parts.dialog = &dialog_;
        parts.clock = &clock_;
        parts.zone = &zone_;
        parts.root = root_;
        parts.expectedDigest = std::string(kShippedPluginSha256);
        parts.processRunning = [this](std::string_view name) { return running_(std::string(name)); };
        parts.searchFolders = [this] { return folders_; };
        return RunPluginInstaller(mode, parts);
    }

    // Replaces the answers still waiting. They are used up in the order of the questions, and
    // running out acts as the end of the input.
    void Answer(std::initializer_list<std::optional<std::string>> answers) { console_.answers = answers; }

    // Everything below a folder, sorted because directory iteration has no fixed order. A folder
    // that does not exist gives an empty list, where the iterator would throw.
    std::vector<fs::path> Listing(const fs::path& folder) const {
        std::vector<fs::path> out;
        if (!fs::exists(folder)) return out;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) out.push_back(entry.path());
        std::sort(out.begin(), out.end());
        return out;
    }

    bool TemporaryCopyLeft() const {
        for (const auto& p : Listing(game_ / "plugins")) {
            // The prefix that Replace gives its temporary copy; rfind from position 0 tests the
            // start of the name.
            if (p.filename().string().rfind(".norvale-", 0) == 0) return true;
        }
        return false;
    }

    // Declared in order of dependence: the paths build on scratch_, and HOME is set from home_.
    // That keeps the telemetry file in the scratch folder and out of the real profile.
    ScratchFolder scratch_;
    fs::path home_ = scratch_ / "home";
    ScopedEnvironment homeVariable_{"HOME", home_.string()};
    fs::path root_ = scratch_ / "app";
    fs::path game_ = home_ / "openOMSI";
    fs::path exe_ = game_ / "openomsi.exe";
    fs::path target_ = game_ / "plugins" / "norvale_identification.lua";
    fs::path telemetry_ = home_ / ".openomsi" / "telemetry.json";
    std::string shipped_;
    ScriptedConsole console_;
    FakeDialog dialog_;
    FakeClock clock_{Clock::WallTime{std::chrono::seconds{1'700'000'000}}};  // 2023-11-14 22:13:20 UTC
    // Moves the clock's time to 00:13:20 on the 15th, so a backup named in UTC would differ in its
    // date as well as its hour.
    FixedOffsetZone zone_{std::chrono::hours{2}};
    std::function<bool(const std::string&)> running_ = [](const std::string&) { return false; };
    std::vector<fs::path> folders_{home_};
};

// Ties the constant to the file: a plugin edited without renewing the digest fails here, where an
// installer built from both would refuse its own file as damaged.
TEST(ShippedPlugin, TheEmbeddedDigestIsThatOfThePluginFileWhichIsAscii) {
    EXPECT_EQ(Sha256FileHex(NORVALE_PLUGIN_FILE, HexCase::Lower), kShippedPluginSha256);
    const std::string text = ReadWholeFile(NORVALE_PLUGIN_FILE).value_or("");
    // The unsigned type matters: where char is signed, a byte from 0x80 up would be negative and
    // pass the test.
    for (unsigned char c : text) ASSERT_LT(c, 0x80) << "the plugin file is ASCII";
    // A carriage return would point to converted line endings, which change the digest.
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(PluginBackup, NameCarriesTheLocalDateTimeAndTheGuid) {
    std::tm t{};
    // A tm counts years from 1900 and months from 0, so tm_mon 2 is March and appears as 03. The
    // single digits show that day, minute and second are padded to two places.
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 17;
    t.tm_min = 8;
    t.tm_sec = 9;
    EXPECT_EQ(PluginBackupName(t, "0123456789abcdef0123456789abcdef"),
              "norvale_identification.lua.20240305-170809.0123456789abcdef0123456789abcdef.bak");
}

TEST_F(PluginInstallerTest, InstallsIntoAFreshGameAndActivatesTelemetry) {
    Answer({"O", "O"});
    EXPECT_EQ(Run(InstallerMode::Install), 0);
    EXPECT_EQ(ReadWholeFile(target_), shipped_);
    EXPECT_FALSE(TemporaryCopyLeft());
    // Nothing was replaced, so no backup folder may appear.
    EXPECT_FALSE(fs::exists(game_ / "Norvale-Sauvegardes"));
    EXPECT_TRUE(fs::exists(telemetry_));
    EXPECT_EQ(fs::file_size(telemetry_), 0u);
    EXPECT_EQ(console_.questions,
              (std::vector<std::string>{"Utiliser cette installation ? (O/N)", "Confirmer installation (O/N)"}));
    EXPECT_TRUE(dialog_.requests.empty());
    // The whole output in order: the plugin's success is announced before the telemetry step, so a
    // failure there would not hide it.
    const std::vector<std::string> expected = {
        "openOMSI detecte : " + exe_.string(),
        "Destination : " + target_.string(),
        "Seul le plugin Norvale sera installe. Les autres plugins restent intacts.",
        "OK - PLUGIN NORVALE INSTALLE ET VERIFIE",
        "OK - TELEMETRIE ACTIVEE : " + telemetry_.string(),
        "Le jeu remplit ce fichier pendant la conduite. Presence seule != reception validee.",
        "Lancez le Conducteur discret, connectez-vous, puis lancez un service dans OMSI Hub ou openOMSI directement.",
    };
    EXPECT_EQ(console_.Texts(), expected);
    EXPECT_TRUE(console_.Has("OK - PLUGIN NORVALE INSTALLE ET VERIFIE", Color::Green));
    EXPECT_TRUE(console_.Has("OK - TELEMETRIE ACTIVEE : " + telemetry_.string(), Color::Green));
}

TEST_F(PluginInstallerTest, AnIdenticalPluginIsLeftAloneInBothModes) {
    // Three runs share this state: Verify without a telemetry file, Install, which creates it, and
    // Verify again, which then finds it.
    WriteWholeFile(target_, shipped_);
    // Compared at the end to show that no run rewrote the file, not even with the same bytes.
    const auto written = fs::last_write_time(target_);

    Answer({"O"});
    EXPECT_EQ(Run(InstallerMode::Verify), 0);
    EXPECT_TRUE(console_.Has("OK - PLUGIN NORVALE IDENTIQUE ET INSTALLE", Color::Green));
    EXPECT_TRUE(console_.Has("Telemetrie : " + telemetry_.string()));
    EXPECT_TRUE(console_.Has("ATTENTION - fichier absent. Lancez " + Wrapper("INSTALLER-PLUGIN") + " ou " +
                                 Wrapper("ACTIVER-TELEMETRIE") + ".",
                             Color::Yellow));
    EXPECT_FALSE(fs::exists(telemetry_)) << "verification writes nothing";

    // A fresh console drops lines, questions and leftover answers, so the checks below see the
    // next run alone.
    console_ = {};
    Answer({"O"});
    EXPECT_EQ(Run(InstallerMode::Install), 0);
    EXPECT_EQ(console_.questions.size(), 1u) << "no confirmation: nothing to install";
    EXPECT_TRUE(console_.Has("OK - PLUGIN NORVALE IDENTIQUE ET INSTALLE", Color::Green));
    EXPECT_TRUE(console_.Has("OK - TELEMETRIE ACTIVEE : " + telemetry_.string(), Color::Green));
    EXPECT_TRUE(fs::exists(telemetry_));

    console_ = {};
    Answer({"O"});
    EXPECT_EQ(Run(InstallerMode::Verify), 0);
    EXPECT_TRUE(
        console_.Has("OK - FICHIER PRESENT. Lancez " + Wrapper("VERIFIER-TELEMETRIE") + " en conduite.", Color::Green));
    EXPECT_EQ(fs::last_write_time(target_), written);
    EXPECT_FALSE(fs::exists(game_ / "Norvale-Sauvegardes"));
}

TEST_F(PluginInstallerTest, ADifferentPluginIsReplacedWithABackupButFailsVerification) {
    WriteWholeFile(target_, kOldPlugin);
    WriteWholeFile(game_ / "plugins/autre.lua", "-- someone else's plugin\n");
    WriteWholeFile(game_ / "plugins/sous-dossier/donnees.txt", "x");
    const auto otherTime = fs::last_write_time(game_ / "plugins/autre.lua");

    Answer({"O"});
    EXPECT_EQ(Run(InstallerMode::Verify), 1);
    EXPECT_TRUE(console_.Has(
        "ECHEC : Une version differente est installee. Utilisez " + Wrapper("INSTALLER-PLUGIN") + " si necessaire.",
        Color::Red));
    EXPECT_EQ(ReadWholeFile(target_), kOldPlugin);

    console_ = {};
    Answer({"O", "o"});
    EXPECT_EQ(Run(InstallerMode::Install), 0);
    EXPECT_EQ(ReadWholeFile(target_), shipped_);
    const auto backups = Listing(game_ / "Norvale-Sauvegardes");
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(ReadWholeFile(backups[0]), kOldPlugin);
    // The local date and time: two hours ahead of the clock's UTC, past midnight.
    EXPECT_TRUE(std::regex_match(backups[0].filename().string(),
                                 std::regex("norvale_identification\\.lua\\.20231115-001320\\.[0-9a-f]{32}\\.bak")))
        << backups[0];
    EXPECT_TRUE(console_.Has("Sauvegarde : " + backups[0].string()));
    EXPECT_FALSE(TemporaryCopyLeft());
    // Other plugins are never read, moved or deleted.
    EXPECT_EQ(ReadWholeFile(game_ / "plugins/autre.lua"), "-- someone else's plugin\n");
    EXPECT_EQ(fs::last_write_time(game_ / "plugins/autre.lua"), otherTime);
    EXPECT_EQ(ReadWholeFile(game_ / "plugins/sous-dossier/donnees.txt"), "x");
}

TEST_F(PluginInstallerTest, AMissingPluginFailsVerificationWithoutTouchingTheGame) {
    // The answer accepts the detected game. The error comes after that, and no empty plugins
    // folder may be left behind.
    Answer({"O"});
    EXPECT_EQ(Run(InstallerMode::Verify), 1);
    EXPECT_TRUE(
        console_.Has("ECHEC : Plugin Norvale absent. Utilisez " + Wrapper("INSTALLER-PLUGIN") + ".", Color::Red));
    EXPECT_FALSE(fs::exists(game_ / "plugins"));
}

TEST_F(PluginInstallerTest, ABadShippedPluginStopsBeforeAnyQuestionInBothModes) {
    // The damage is done once per case and stays for both modes; the message is expected to be the
    // whole output.
    struct Case {
        const char* name;
        std::function<void()> damage;
        const char* message;
    };
    const Case cases[] = {
        {"one byte changed",
         [&] {
             std::string altered = shipped_;
             // Flips the lowest bit of one byte: the length stays the same and the text stays
             // ASCII, so the digest alone can tell.
             altered[10] = static_cast<char>(altered[10] ^ 0x01);
             WriteWholeFile(root_ / "Plugin-openOMSI/norvale_identification.lua", altered);
         },
         "ECHEC : Plugin fourni endommage. Extraire un ZIP intact."},
        {"missing", [&] { fs::remove(root_ / "Plugin-openOMSI/norvale_identification.lua"); },
         "ECHEC : Plugin fourni absent. Extraire tout le ZIP."},
    };
    for (const Case& c : cases) {
        c.damage();
        for (InstallerMode mode : {InstallerMode::Install, InstallerMode::Verify}) {
            console_ = {};
            Answer({"O", "O"});
            EXPECT_EQ(Run(mode), 1) << c.name;
            // One line and nothing else: the run ended before the game search could print or ask.
            EXPECT_EQ(console_.Texts(), std::vector<std::string>{c.message}) << c.name;
            EXPECT_TRUE(console_.questions.empty()) << c.name;
            EXPECT_TRUE(dialog_.requests.empty()) << c.name;
        }
        EXPECT_FALSE(fs::exists(target_)) << c.name;
    }
}

TEST_F(PluginInstallerTest, ARunningGameStopsInstallationButNotVerification) {
    // An identical plugin lets Verify end with 0, which leaves the process check as the reason why
    // the two modes differ.
    WriteWholeFile(target_, shipped_);
    for (const std::string name : {"openomsi", "omsi-hub", "Omsi"}) {
        // One process at a time, so each of the three names is proved to be asked for. The lambda
        // copies name because running_ outlives the loop variable.
        running_ = [name](const std::string& asked) { return asked == name; };
        console_ = {};
        Answer({"O", "O"});
        EXPECT_EQ(Run(InstallerMode::Install), 1) << name;
        EXPECT_EQ(
            console_.Texts(),
            std::vector<std::string>{"ECHEC : Fermez openOMSI, OMSI Hub et OMSI avant installation, puis relancez."})
            << name;
        EXPECT_TRUE(console_.questions.empty());

        console_ = {};
        Answer({"O"});
        EXPECT_EQ(Run(InstallerMode::Verify), 0) << name;
    }
}

TEST_F(PluginInstallerTest, AGameStartedDuringTheQuestionsStopsBeforeAnyChange) {
    // Reports a game once two questions have been asked. The first process check comes at zero
    // questions and passes; the one after the confirmation is the one that sees the game.
    running_ = [this](const std::string&) { return console_.questions.size() >= 2; };
    Answer({"O", "O"});
    EXPECT_EQ(Run(InstallerMode::Install), 1);
    EXPECT_TRUE(
        console_.Has("ECHEC : Fermez openOMSI, OMSI Hub et OMSI avant installation, puis relancez.", Color::Red));
    // That second check stands before create_directories, so not even the folder exists.
    EXPECT_FALSE(fs::exists(game_ / "plugins"));
}

TEST_F(PluginInstallerTest, OnlyOAcceptsTheDetectedGameOtherwiseTheDialogDecides) {
    struct Case {
        std::optional<std::string> answer;
        bool dialog;
    };
    // The answer is taken as typed: a leading space or a whole word is no O, and the end of the
    // input counts as a refusal.
    const Case cases[] = {{"O", false},  {"o", false}, {"N", true},         {"", true},
                          {"oui", true}, {" O", true}, {std::nullopt, true}};
    for (const Case& c : cases) {
        console_ = {};
        // A fresh dialog has no answer and acts as cancelled.
        dialog_ = {};
        Answer({c.answer});
        const int code = Run(InstallerMode::Install);
        const std::string what = c.answer.value_or("<fin>");
        // Both ways end with code 2, so the number of dialog requests and the message tell them
        // apart.
        EXPECT_EQ(dialog_.requests.size(), c.dialog ? 1u : 0u) << what;
        if (c.dialog) {
            // The dialog was cancelled.
            EXPECT_EQ(code, 2) << what;
            EXPECT_TRUE(console_.Has("Operation annulee. Aucun changement.")) << what;
        } else {
            // The confirmation got the end of the input.
            EXPECT_EQ(code, 2) << what;
            EXPECT_TRUE(console_.Has("Annule. Aucun changement.")) << what;
        }
    }
    ASSERT_FALSE(dialog_.requests.empty());
    EXPECT_EQ(dialog_.requests[0].title, "Selectionnez openomsi.exe (pas omsi-hub.exe)");
    EXPECT_EQ(dialog_.requests[0].filterLabel, "openOMSI (openomsi.exe)");
    EXPECT_EQ(dialog_.requests[0].filterPattern, "openomsi.exe");
    EXPECT_FALSE(fs::exists(game_ / "plugins"));
}

TEST_F(PluginInstallerTest, AnythingButOAtTheConfirmationCancelsWithCodeTwo) {
    for (const std::optional<std::string>& answer : {std::optional<std::string>("N"), std::optional<std::string>(""),
                                                     std::optional<std::string>("non"), std::optional<std::string>()}) {
        console_ = {};
        // The O gets past the detected game, so the second answer meets the confirmation.
        Answer({"O", answer});
        EXPECT_EQ(Run(InstallerMode::Install), 2);
        EXPECT_TRUE(console_.Has("Annule. Aucun changement."));
        EXPECT_FALSE(fs::exists(game_ / "plugins"));
    }
}

TEST_F(PluginInstallerTest, CandidatesAreCountedOnceAndOnlyASingleOneIsOffered) {
    // The same folder searched twice gives one candidate.
    folders_ = {home_, home_, home_ / "."};
    Answer({"O", "N"});
    EXPECT_EQ(Run(InstallerMode::Install), 2);
    EXPECT_TRUE(console_.Has("openOMSI detecte : " + exe_.string()));
    EXPECT_TRUE(dialog_.requests.empty());

    // Two installations, or none: straight to the dialog.
    WriteWholeFile(home_ / "Jeux/openOMSI/openomsi.exe", "MZ");
    // The first pass finds two games below home_, the second none, because nothing creates the
    // folder vide.
    for (const auto& folders : {std::vector<fs::path>{home_}, std::vector<fs::path>{scratch_ / "vide"}}) {
        folders_ = folders;
        console_ = {};
        dialog_ = {};
        dialog_.answer = exe_;
        // One answer suffices: were a candidate offered, this N would go to that question, which
        // would then show in the list checked below.
        Answer({"N"});
        EXPECT_EQ(Run(InstallerMode::Install), 2);
        EXPECT_EQ(dialog_.requests.size(), 1u);
        EXPECT_EQ(console_.questions, std::vector<std::string>{"Confirmer installation (O/N)"});
        EXPECT_TRUE(console_.Has("Destination : " + target_.string()));
    }
}

TEST_F(PluginInstallerTest, TheChosenFileMustBeOpenomsiExe) {
    // Without folders there is no candidate, so each run goes straight to the dialog and its
    // chosen path.
    folders_ = {};
    WriteWholeFile(game_ / "omsi-hub.exe", "MZ");
    WriteWholeFile(scratch_ / "autre/OpenOMSI.EXE", "MZ");
    struct Case {
        fs::path chosen;
        int code;
    };
    // A wrong name, a right name without a file, and the right name in other letter case. The last
    // one is accepted, reaches the confirmation and ends with 2 through the N.
    const Case cases[] = {
        {game_ / "omsi-hub.exe", 1}, {game_ / "absent/openomsi.exe", 1}, {scratch_ / "autre/OpenOMSI.EXE", 2}};
    for (const Case& c : cases) {
        console_ = {};
        dialog_.answer = c.chosen;
        Answer({"N"});
        EXPECT_EQ(Run(InstallerMode::Install), c.code) << c.chosen;
        EXPECT_EQ(console_.Has("ECHEC : Le fichier choisi doit etre openomsi.exe.", Color::Red), c.code == 1)
            << c.chosen;
    }
}

TEST_F(PluginInstallerTest, AnEntryThatAppearsAfterTheExistenceCheckIsNeverOverwritten) {
    // A link to a file that does not exist passes the existence check as no
    // plugin at all, as a plugin created by someone else just after that check
    // would: the move onto it must refuse.
    fs::create_directories(target_.parent_path());
    // The exists call follows the link to its absent end and returns false, so Replace takes the
    // branch without a backup.
    fs::create_symlink(game_ / "ailleurs.lua", target_);
    Answer({"O", "O"});
    EXPECT_EQ(Run(InstallerMode::Install), 1);
    ASSERT_FALSE(console_.lines.empty());
    // The wording comes from the platform, so the test pins only the prefix and the target's path.
    EXPECT_EQ(console_.lines.back().text.rfind("ECHEC : ", 0), 0u) << console_.lines.back().text;
    EXPECT_NE(console_.lines.back().text.find(target_.string()), std::string::npos) << console_.lines.back().text;
    EXPECT_TRUE(fs::is_symlink(target_));
    EXPECT_EQ(fs::read_symlink(target_), game_ / "ailleurs.lua");
    // The refused move throws, and the cleanup in Replace runs while that exception unwinds.
    EXPECT_FALSE(TemporaryCopyLeft());
    EXPECT_FALSE(fs::exists(game_ / "Norvale-Sauvegardes"));
}

TEST_F(PluginInstallerTest, AFailedReplacementLeavesThePluginAndNoTemporaryCopy) {
    WriteWholeFile(target_, kOldPlugin);
    // By the time Replace creates the backup folder, the temporary copy is written and checked.
    // That step fails on this file, before the installed plugin is touched.
    WriteWholeFile(game_ / "Norvale-Sauvegardes", "a file where the backup folder should be");
    Answer({"O", "O"});
    EXPECT_EQ(Run(InstallerMode::Install), 1);
    ASSERT_FALSE(console_.lines.empty());
    EXPECT_EQ(console_.lines.back().text.rfind("ECHEC : ", 0), 0u);
    EXPECT_EQ(console_.lines.back().color, Color::Red);
    EXPECT_EQ(ReadWholeFile(target_), kOldPlugin);
    EXPECT_FALSE(TemporaryCopyLeft());
}

}  // namespace
}  // namespace norvale::openomsi
