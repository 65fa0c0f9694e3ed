// The installer end to end: the test installer (the product's transaction,
// process names under the sandbox's prefix) in a sandbox home with
// unattended boxes, over fixture payloads around a stand-in client and once
// over the real payload with the real client.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "installer/registration.h"
#include "installer/tests/installer_sandbox.h"
#include "installer/transaction.h"
#include "payload/archive/payload_archive.h"
#include "platform/message_box.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "platform/shortcut.h"
#include "platform/user_registry.h"
#include "test_support/wait.h"
#include "test_support/whole_files.h"
#include "uninstaller/uninstall.h"

extern char** environ;

namespace norvale::installer::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The release in the text is that of build 70201, which the test installer uses unless
// NORVALE_TEST_BUILD_NUMBER says otherwise.
const std::string kQuestion = "Installer Norvale Alpha 7.2.1 ? Fermez les anciennes versions et OMSI.";
const std::string kOpen = "Autotest réussi. Ouvrir la nouvelle application ?";

// The log grows over all runs of a sandbox, so this is the box of the latest run only if that run
// showed one.
std::string LastBox(const Sandbox& sandbox) {
    const auto texts = sandbox.BoxTexts();
    return texts.empty() ? std::string() : texts.back();
}

// After every run: no staging folder, and the lock can be taken at once.
void ExpectCleanEnd(const Sandbox& sandbox) {
    EXPECT_FALSE(sandbox.StagingLeft());
    EXPECT_TRUE(sandbox.LockFree());
}

// UsePayload is not called, so the test installer falls back to the payload it carries. The three
// stages share one sandbox and build on each other: install, refused reinstall, removal.
TEST(InstallerTransaction, FreshInstallOfTheRealPayloadThenTheSameBuildIsRefusedAndTheUninstallerRemovesIt) {
    Sandbox sandbox;
    // One answer for each box in turn: yes to installing, no to opening the new client.
    sandbox.Answers("oui,non");
    const auto first = sandbox.RunInstaller();
    EXPECT_EQ(first.exitCode, 0) << first.output;
    EXPECT_EQ(first.output, "");
    EXPECT_THAT(sandbox.BoxTexts(), ElementsAre(kQuestion, kOpen));
    ExpectCleanEnd(sandbox);

    // The install tree is exactly the manifest's entries, byte for byte.
    const auto manifest = payload::ParseManifest(test_support::ReadWholeFile(NORVALE_TEST_REAL_MANIFEST).value_or(""));
    EXPECT_NO_THROW(payload::VerifyTree(sandbox.Root(), manifest));
    EXPECT_EQ(test_support::ReadWholeFile(sandbox.Root() / "version-build.txt"), "70201");

    // Start menu entry and uninstall entry; no desktop folder, no desktop entry.
    const auto menu = sandbox.Local() / "applications" / "Norvale";
    EXPECT_TRUE(std::filesystem::exists(menu / "Norvale - Cloud.desktop"));
    const auto entry = test_support::ReadWholeFile(menu / "NorvaleV11Cloud.desktop").value_or("");
    EXPECT_THAT(entry, HasSubstr((sandbox.Root() / "Programme" / "DESINSTALLER").string()));
    EXPECT_THAT(entry, HasSubstr("Norvale V1.1 Alpha 7.2.1 (Cloud WPF)"));
    EXPECT_FALSE(std::filesystem::exists(sandbox.Scratch() / "home" / "Desktop"));

    // The shortcut run again replaces, never duplicates.
    const auto again = platform::RunChild({sandbox.Root() / "Norvale-V11", {"--shortcuts"}, sandbox.Root(), true});
    EXPECT_EQ(again.exitCode, 0) << again.output;
    // Two files: the client's shortcut and the uninstall entry.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(menu), std::filesystem::directory_iterator()), 2);

    sandbox.Answers("oui");
    // Build 70201 over 70201: an equal build is refused just as a newer one would be.
    const auto second = sandbox.RunInstaller();
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(LastBox(sandbox), "Cette version ou une version plus récente est déjà installée.");
    ExpectCleanEnd(sandbox);

    // The uninstaller of the installed folder, answered Yes (run in process so
    // that it looks for the client under the sandbox's prefix): everything it
    // registered goes, the Start-menu folder stays.
    sandbox.Answers("oui");
    // The sandbox sets its variables in the test process too, so these boxes are unattended and
    // this registry writes below the sandbox's home.
    const auto boxes = platform::SystemBoxes();
    uninstaller::UninstallContext removal;
    removal.programFolder = sandbox.Root() / "Programme";
    removal.boxes = boxes.get();
    removal.registry = &platform::SystemRegistry();
    removal.processRunning = [&](std::string_view name) {
        return platform::ProcessExists(sandbox.Prefix() + std::string(name));
    };
    removal.buildNumber = 70201;
    EXPECT_EQ(uninstaller::RunUninstaller(removal), 0);
    EXPECT_EQ(LastBox(sandbox), "Aperçu désinstallé.");
    EXPECT_FALSE(std::filesystem::exists(sandbox.Root()));
    EXPECT_FALSE(std::filesystem::exists(menu / "NorvaleV11Cloud.desktop"));
    EXPECT_FALSE(std::filesystem::exists(menu / "Norvale - Cloud.desktop"));
    // The folder itself must survive even though both entries in it are gone.
    EXPECT_TRUE(std::filesystem::is_directory(menu));
}

TEST(InstallerTransaction, DeclinedConfirmationCreatesNothing) {
    Sandbox sandbox;
    sandbox.UsePayload("good");
    sandbox.Answers("non");
    const auto run = sandbox.RunInstaller();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_THAT(sandbox.BoxTexts(), ElementsAre(kQuestion));
    // Looks at the parent of the install root, so that not even an empty folder may be left by a
    // refusal.
    EXPECT_FALSE(std::filesystem::exists(sandbox.Local() / "Norvale"));
    ExpectCleanEnd(sandbox);
}

TEST(InstallerTransaction, ASecondInstallerWhileTheFirstHoldsTheLockIsRefused) {
    Sandbox sandbox;
    sandbox.UsePayload("good");
    sandbox.Answers("oui");
    {
        // Held by the test process while the installer runs as a child, so the lock is tried
        // between two processes. The block ends before ExpectCleanEnd, which needs the lock free
        // again.
        const auto held = platform::NamedMutex::TryAcquire("Local\\NorvaleV11Install");
        ASSERT_NE(held, nullptr);
        const auto run = sandbox.RunInstaller();
        EXPECT_EQ(run.exitCode, 1);
        // Exactly one box: the lock is tried before the user is asked anything.
        EXPECT_THAT(sandbox.BoxTexts(), ElementsAre("Une installation est déjà en cours."));
    }
    EXPECT_FALSE(std::filesystem::exists(sandbox.Local() / "Norvale"));
    ExpectCleanEnd(sandbox);
}

// One ctest each: every case installs a real (sanitized) program or two.
struct RefusedPayload {
    const char* name;
    const char* archive;
    const char* checkUi;
    std::string expected;
};
// Must stay above the table: objects of one source file are initialised in order, and the table's
// texts are built from this one.
const std::string kSelfTestFailed = "Autotest des pages WPF en échec : ";
// The first three archives are checked against the good manifest, which they do not match. The
// last three are intact, and the client's self-test fails: with a message in ERREUR-V11.txt, which
// must show up in the box, with an abort that leaves no message, or by never ending.
const RefusedPayload kRefusedPayloads[] = {
    {"altered", "altered", "ok", "Paquet d’installation invalide — fichier modifié : Programme/note.txt"},
    {"missing", "missing", "ok", "Paquet d’installation invalide — fichier manquant : Programme/note.txt"},
    {"extra", "extra", "ok", "Paquet d’installation invalide — fichier en trop : Programme/extra.txt"},
    {"selftest_fails", "good", "fail", kSelfTestFailed + "Autotest : vue cassée"},
    {"selftest_crashes", "good", "crash", kSelfTestFailed + "Erreur inconnue."},
    {"selftest_hangs", "good", "hang", kSelfTestFailed + "délai dépassé."},
};

// Found by GoogleTest when it prints a parameter; without it the struct would be shown as raw
// bytes.
void PrintTo(const RefusedPayload& payload, std::ostream* out) { *out << payload.name; }

class FailureBeforeTheSwap : public ::testing::TestWithParam<RefusedPayload> {};

TEST_P(FailureBeforeTheSwap, LeavesTheInstalledVersionUntouched) {
    const RefusedPayload& c = GetParam();
    Sandbox sandbox;
    sandbox.MakeOldInstall("70100");
    // Taken before the run and compared after it, file by file and byte for byte.
    const auto before = Snapshot(sandbox.Root());
    sandbox.UsePayload(c.archive);
    sandbox.Set("NORVALE_FIXTURE_CHECK_UI", c.checkUi);
    // Cuts the hanging self-test off after 1.5 seconds.
    sandbox.Set("NORVALE_TEST_SELFTEST_LIMIT_MS", "1500");
    sandbox.Answers("oui");
    const auto run = sandbox.RunInstaller();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(LastBox(sandbox), c.expected);
    EXPECT_EQ(Snapshot(sandbox.Root()), before);
    EXPECT_TRUE(sandbox.Backups().empty());
    ExpectCleanEnd(sandbox);
}

// The case's name becomes the end of the test's name, so it must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Payloads, FailureBeforeTheSwap, ::testing::ValuesIn(kRefusedPayloads),
                         [](const auto& info) { return std::string(info.param.name); });

// The installer looks for blocking programs twice. The first block has the simulator running from
// the start, the second has it appear only during the self-test, so that the first look passes and
// the second must stop the run.
TEST(InstallerTransaction, BlockingProcessesBeforeAndAfterTheSelfTest) {
    {
        Sandbox sandbox;
        sandbox.UsePayload("good");
        sandbox.Answers("oui");
        const pid_t simulator = sandbox.StartStandIn("openomsi");
        ASSERT_TRUE(test_support::WaitUntil([&] { return platform::ProcessExists(sandbox.Prefix() + "openomsi"); }));
        const auto run = sandbox.RunInstaller();
        Sandbox::Kill(simulator);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(LastBox(sandbox), "Fermez Norvale et OMSI avant installation.");
        EXPECT_FALSE(std::filesystem::exists(sandbox.Root()));
        ExpectCleanEnd(sandbox);
    }
    {
        // The simulator starts while the new client tests itself.
        Sandbox sandbox;
        sandbox.MakeOldInstall("70100");
        const auto before = Snapshot(sandbox.Root());
        sandbox.UsePayload("good");
        sandbox.Answers("oui");
        // The name needs the sandbox's prefix, as the test installer adds it to each name it looks
        // for.
        const std::filesystem::path standIn = sandbox.Scratch() / (sandbox.Prefix() + "Omsi");
        std::filesystem::copy_file(NORVALE_TEST_FIXTURE_CLIENT, standIn);
        // Handed down through the installer to the fixture client, which starts this program when
        // it runs with --check-ui.
        sandbox.Set("NORVALE_FIXTURE_SPAWN", standIn.string());
        const auto run = sandbox.RunInstaller();
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(LastBox(sandbox), "Une application de conduite est ouverte. Installation reportée.");
        EXPECT_EQ(Snapshot(sandbox.Root()), before);
        ExpectCleanEnd(sandbox);
        // Started by the stand-in client, detached: found by its unique path.
        EXPECT_TRUE(Sandbox::KillProgram(standIn));
    }
}

// The shortcuts are made after the new tree is in place, so a failure there must be undone. With
// an earlier version the old tree comes back; without one there is nothing to return to, and the
// new tree stays and is reported.
TEST(InstallerTransaction, ShortcutFailureRestoresThePreviousVersionOrReportsAPartialInstallation) {
    {
        Sandbox sandbox;
        sandbox.MakeOldInstall("70100");
        const auto before = Snapshot(sandbox.Root());
        sandbox.UsePayload("good");
        sandbox.Set("NORVALE_FIXTURE_SHORTCUTS", "fail");
        sandbox.Set("NORVALE_TEST_CLIENT_WAIT_MS", "10");
        const auto run = sandbox.RunInstaller({"-MiseAJour"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(LastBox(sandbox), "Création des raccourcis impossible.\r\nVersion précédente restaurée.");
        EXPECT_EQ(Snapshot(sandbox.Root()), before);
        // The backup became the root again, so none may remain beside it.
        EXPECT_TRUE(sandbox.Backups().empty());
        ExpectCleanEnd(sandbox);
    }
    {
        Sandbox sandbox;
        sandbox.UsePayload("good");
        sandbox.Set("NORVALE_FIXTURE_SHORTCUTS", "fail");
        sandbox.Answers("oui");
        const auto run = sandbox.RunInstaller();
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(LastBox(sandbox), "Création des raccourcis impossible.\r\nInstallation partielle : " +
                                        sandbox.Root().string() + ". Les anciennes versions sont intactes.");
        // The partial installation is kept, with the client in it.
        EXPECT_TRUE(std::filesystem::exists(sandbox.Root() / "Norvale-V11"));
        ExpectCleanEnd(sandbox);
    }
}

// Three updates: with nothing installed, with a client that closes in time, and with one that
// never closes.
TEST(InstallerTransaction, UpdateModeWaitsForTheClientSwapsKeepsOneBackupAndRestartsTheClient) {
    {
        Sandbox sandbox;
        sandbox.UsePayload("newer", "newer");
        sandbox.Set("NORVALE_TEST_BUILD_NUMBER", "70202");
        const auto run = sandbox.RunInstaller({"-MiseAJour"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(LastBox(sandbox), "Application à mettre à jour introuvable.");
        // An update never turns into a first installation: not even the parent folder is made.
        EXPECT_FALSE(std::filesystem::exists(sandbox.Local() / "Norvale"));
        ExpectCleanEnd(sandbox);
    }
    {
        Sandbox sandbox;
        sandbox.MakeOldInstall("70201");
        sandbox.UsePayload("newer", "newer");
        sandbox.Set("NORVALE_TEST_BUILD_NUMBER", "70202");
        sandbox.Set("NORVALE_TEST_CLIENT_WAIT_MS", "100");
        // The client closes a moment after the update started.
        const pid_t client = sandbox.StartStandIn("Norvale-V11");
        std::thread closer([client] {
            // Much longer than the wait step of 100 ms, so the installer has to look more than
            // once before the client is gone.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            Sandbox::Kill(client);
        });
        const auto run = sandbox.RunInstaller({"-MiseAJour"});
        // Joined before the checks: a failing ASSERT leaves the test at once, and destroying a
        // thread that was not joined ends the whole program.
        closer.join();
        EXPECT_EQ(run.exitCode, 0) << run.output;
        // An update that succeeds asks nothing and reports nothing.
        EXPECT_TRUE(sandbox.BoxTexts().empty());
        EXPECT_EQ(test_support::ReadWholeFile(sandbox.Root() / "version-build.txt"), "70202");
        ASSERT_EQ(sandbox.Backups().size(), 1u);
        EXPECT_EQ(test_support::ReadWholeFile(sandbox.Backups()[0] / "version-build.txt"), "70201");
        // The last start may be logged after the installer has already ended, so the third line is
        // waited for.
        EXPECT_TRUE(test_support::WaitUntil([&] { return sandbox.ClientStarts().size() == 3; }));
        // This order is the contract: the new client tests itself, then makes its shortcuts, and
        // is opened last.
        EXPECT_THAT(sandbox.ClientStarts(), ElementsAre("--check-ui", "--shortcuts", "open"));
        ExpectCleanEnd(sandbox);
    }
    {
        Sandbox sandbox;
        sandbox.MakeOldInstall("70201");
        sandbox.UsePayload("newer", "newer");
        sandbox.Set("NORVALE_TEST_BUILD_NUMBER", "70202");
        // A short step, so that waiting for a client that never closes runs out quickly.
        sandbox.Set("NORVALE_TEST_CLIENT_WAIT_MS", "20");
        const pid_t client = sandbox.StartStandIn("Norvale-V11");
        ASSERT_TRUE(test_support::WaitUntil([&] { return platform::ProcessExists(sandbox.Prefix() + "Norvale-V11"); }));
        const auto run = sandbox.RunInstaller({"-MiseAJour"});
        Sandbox::Kill(client);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(LastBox(sandbox), "Fermez Norvale et OMSI avant installation.");
        // The old build is still the installed one, since the run gave up before the swap.
        EXPECT_EQ(test_support::ReadWholeFile(sandbox.Root() / "version-build.txt"), "70201");
        ExpectCleanEnd(sandbox);
    }
}

TEST(InstallerTransaction, ABrokenInstallationWithoutABuildFileIsMovedAsideAsABackup) {
    // No build file, and one whose text is not a number. Both count as an installation of unknown
    // build, which is replaced and not refused.
    for (const std::optional<std::string>& build : {std::optional<std::string>(), std::optional<std::string>("abc")}) {
        Sandbox sandbox;
        sandbox.MakeOldInstall(build);
        sandbox.UsePayload("good");
        sandbox.Answers("oui,non");
        const auto run = sandbox.RunInstaller();
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(test_support::ReadWholeFile(sandbox.Root() / "version-build.txt"), "70201");
        ASSERT_EQ(sandbox.Backups().size(), 1u);
        // This file exists only in the old tree, so finding it shows that the backup is that tree
        // and not a copy of the new one.
        EXPECT_TRUE(std::filesystem::exists(sandbox.Backups()[0] / "Programme" / "ancienne.txt"));
        ExpectCleanEnd(sandbox);
    }
}

TEST(InstallerTransaction, ABuildFileThatCannotBeReadOrNamesANewerBuildStopsTheRun) {
    struct Case {
        const char* name;
        bool unreadable;
        std::string text;
        std::string box;
    };
    // The first text is split after \xBF because a hex escape takes in all hex digits that follow
    // it, and 70300 would be swallowed. Its mark and line end must both be skipped for 70300 to be
    // read and found newer than 70201. The second case differs from a missing file: something is
    // there but cannot be read, and that stops the run.
    const Case cases[] = {
        {"newer, after a byte-order mark", false,
         "\xEF\xBB\xBF"
         "70300\r\n",
         "Cette version ou une version plus récente est déjà installée."},
        {"a folder where the file should be", true, "", "Version installée illisible : "},
    };
    for (const Case& c : cases) {
        Sandbox sandbox;
        // No file is written for the unreadable case, which leaves the name free for the folder
        // made next.
        sandbox.MakeOldInstall(c.unreadable ? std::nullopt : std::optional<std::string>(c.text));
        if (c.unreadable) std::filesystem::create_directory(sandbox.Root() / "version-build.txt");
        const auto before = Snapshot(sandbox.Root());
        sandbox.UsePayload("good");
        sandbox.Answers("oui");
        const auto run = sandbox.RunInstaller();
        EXPECT_EQ(run.exitCode, 1) << c.name;
        // Only the start is compared, as the unreadable case leaves open what follows the colon.
        EXPECT_THAT(LastBox(sandbox), ::testing::StartsWith(c.box)) << c.name;
        EXPECT_EQ(Snapshot(sandbox.Root()), before) << c.name;
        EXPECT_TRUE(sandbox.Backups().empty()) << c.name;
        ExpectCleanEnd(sandbox);
    }
}

// Runs the test installer until it reaches the point (then kills it, and
// says true) or ends by itself first (false).
bool RunKilledAt(Sandbox& sandbox, int point, bool update) {
    const auto marker = sandbox.Scratch() / ("stopped-" + std::to_string(point));
    sandbox.Set("NORVALE_TEST_STOP_AT_STEP", std::to_string(point));
    sandbox.Set("NORVALE_TEST_STEP_MARKER", marker.string());
    std::string program = NORVALE_TEST_INSTALLER;
    std::string mode = "-MiseAJour";
    // In install mode the null in second place already ends the list, so the program gets no
    // argument.
    char* argv[] = {program.data(), update ? mode.data() : nullptr, nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
    bool ended = false;
    const bool stopped = test_support::WaitUntil([&] {
        int status = 0;
        // Does not block: it gives the pid only once the installer has ended by itself, and reaps
        // it in the same call.
        ended = waitpid(pid, &status, WNOHANG) == pid;
        return ended || std::filesystem::exists(marker);
    });
    // An installer that ended was already reaped, and its pid may belong to another process by
    // now. One that is stopped at the point, or that ran out of time, is killed here.
    if (!ended) Sandbox::Kill(pid);
    // Cleared so that the next installer run in this sandbox goes through to its end.
    sandbox.Set("NORVALE_TEST_STOP_AT_STEP", std::nullopt);
    return stopped && !ended;
}

// What a run finds. Older is build 70100, installed and registered. SameBuildUnregistered is a
// first installation killed at step 19. RootLostBackupKept is an update of 70100 killed at step
// 18, when the old tree has been moved away and no root exists.
enum class Start { Nothing, Older, SameBuildUnregistered, RootLostBackupKept };

// One kill: the state before the run, its mode, and the step or the named point at which it is
// stopped.
struct KillCase {
    Start start;
    bool update;
    int point;
};

std::string StartName(Start start) {
    // The words go into the test names, so they are plain letters without spaces.
    switch (start) {
        case Start::Nothing:
            return "nothing";
        case Start::Older:
            return "older";
        case Start::SameBuildUnregistered:
            return "unregistered";
        case Start::RootLostBackupKept:
            return "rootlost";
    }
    return "?";
}

void PrintTo(const KillCase& c, std::ostream* out) {
    *out << StartName(c.start) << (c.update ? " update" : " install") << " point " << c.point;
}

std::vector<KillCase> KillCases() {
    std::vector<int> points;
    // Steps 4 to 24 are 21 points, and the three named ones make 24. With four starts and two
    // modes that gives 192 cases.
    for (int step = 4; step <= 24; ++step) points.push_back(step);
    points.insert(points.end(), {kPointExtracting, kPointRollbackAside, kPointRollbackRestored});
    std::vector<KillCase> cases;
    for (const Start start : {Start::Nothing, Start::Older, Start::SameBuildUnregistered, Start::RootLostBackupKept}) {
        for (const bool update : {false, true}) {
            for (const int point : points) cases.push_back({start, update, point});
        }
    }
    return cases;
}

// The build named by the registration: the uninstall entry and the shortcut.
std::string RegisteredEntry(const Sandbox& sandbox) {
    // Without the file the text is empty, which the test takes to mean that nothing is registered.
    return test_support::ReadWholeFile(sandbox.Local() / "applications" / "Norvale" / "NorvaleV11Cloud.desktop")
        .value_or("");
}
std::string ShortcutDescription(const Sandbox& sandbox) {
    const auto link = platform::ReadLink(sandbox.Local() / "applications" / "Norvale" / "Norvale - Cloud.desktop");
    return link ? link->description : "";
}

// Every backup, by its files: a backup may be moved back to the root and then
// aside again, but what it holds must never be lost.
std::vector<std::map<std::string, std::string>> BackupContents(const Sandbox& sandbox) {
    std::vector<std::map<std::string, std::string>> contents;
    for (const auto& backup : sandbox.Backups()) contents.push_back(Snapshot(backup));
    return contents;
}

// A kill at the start of every step, in the middle of the extraction and of
// the rollback, from every state an earlier crash can leave, in both modes;
// then the launcher runs again in the same mode. Whatever happened, the root
// holds one whole build (or none, when nothing was ever installed), the
// registration names that build, and nothing is left over or lost.
class InstallerKilled : public ::testing::TestWithParam<KillCase> {};

TEST_P(InstallerKilled, TheNextRunLeavesOneWholeRegisteredBuild) {
    const KillCase c = GetParam();
    Sandbox sandbox;
    sandbox.UsePayload("good");
    sandbox.Set("NORVALE_TEST_CLIENT_WAIT_MS", "10");
    sandbox.Answers("oui,non,oui,non");
    std::map<std::string, std::string> older;
    // The older build is registered as well as installed, so that the final checks on entry and
    // shortcut can tell new values from old ones: the shortcut says "build 70100" here and must
    // say "build 70201" at the end.
    if (c.start != Start::Nothing && c.start != Start::SameBuildUnregistered) {
        sandbox.MakeOldInstall("70100");
        older = Snapshot(sandbox.Root());
        // Run in the test process, whose environment already points at the sandbox, so the entry
        // lands in the sandbox's home.
        WriteUninstallEntry(platform::SystemRegistry(), sandbox.Root(), 70100);
        ASSERT_EQ(platform::RunChild({sandbox.Root() / "Norvale-V11", {"--shortcuts"}, sandbox.Root(), true}).exitCode,
                  0);
    }
    if (c.start == Start::SameBuildUnregistered) {
        // Here the point must really be reached, or the test would start from a state other than
        // the one it names.
        ASSERT_TRUE(RunKilledAt(sandbox, 19, false));
    }
    if (c.start == Start::RootLostBackupKept) {
        ASSERT_TRUE(RunKilledAt(sandbox, 18, true));
        // Confirms that step 18 lies between moving the old tree away and putting the new one in
        // its place.
        ASSERT_FALSE(std::filesystem::exists(sandbox.Root()));
    }
    // Taken after the start state is made and before the kill under test, so it holds the backup
    // that RootLostBackupKept begins with.
    const auto backupsBefore = BackupContents(sandbox);

    // The rollback's points are reached only after a failure past the swap.
    if (c.point > 900) sandbox.Set("NORVALE_FIXTURE_SHORTCUTS", "fail");
    // The result is left aside: some points do not occur for some starts, such as a late step of
    // an update with nothing installed. The run then ends by itself, and the checks below must
    // hold all the same.
    RunKilledAt(sandbox, c.point, c.update);
    // The next run has to be able to make its shortcuts, or it would fail for a reason of the
    // test's own.
    sandbox.Set("NORVALE_FIXTURE_SHORTCUTS", std::nullopt);

    sandbox.Answers("oui,non");
    const auto next =
        sandbox.RunInstaller(c.update ? std::vector<std::string>{"-MiseAJour"} : std::vector<std::string>{});
    const std::string box = LastBox(sandbox);
    // Three endings are right: the run finished the work, the killed run had already finished it
    // and the same build is refused, or there was nothing to update. The exit code comes first
    // because a run without boxes leaves an older text in LastBox.
    EXPECT_TRUE(next.exitCode == 0 || box == "Cette version ou une version plus récente est déjà installée." ||
                box == "Application à mettre à jour introuvable.")
        << box;

    if (c.start == Start::Nothing && c.update) {
        // Nothing to update: nothing is created.
        EXPECT_FALSE(std::filesystem::exists(sandbox.Root()));
        EXPECT_EQ(RegisteredEntry(sandbox), "");
    } else {
        // The new build, whole: the rerun finished or redid what was cut.
        const auto manifest =
            payload::ParseManifest(test_support::ReadWholeFile(std::filesystem::path(NORVALE_TEST_FIXTURES) /
                                                               "fixture-good" / "payload.manifest")
                                       .value_or(""));
        // Holds for refused reruns too: if the build counts as installed, its tree must match the
        // manifest in full.
        EXPECT_NO_THROW(payload::VerifyTree(sandbox.Root(), manifest));
        EXPECT_THAT(RegisteredEntry(sandbox), HasSubstr("Norvale V1.1 Alpha 7.2.1 (Cloud WPF)"));
        EXPECT_EQ(ShortcutDescription(sandbox), "build 70201");
    }
    ExpectCleanEnd(sandbox);
    // The record beside the root must be gone, or a later run would find a transaction that is
    // still open.
    EXPECT_FALSE(std::filesystem::exists(sandbox.Root().parent_path() / "Application-V1.1-Cloud.transaction"));
    std::error_code error;
    // A new tree set aside by a rollback must have been removed too. If the parent folder was
    // never made, the loop does not run.
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.Root().parent_path(), error)) {
        EXPECT_EQ(entry.path().filename().string().find(".failed-"), std::string::npos) << entry.path();
    }
    auto kept = BackupContents(sandbox);
    for (const auto& backup : backupsBefore) {
        // More backups than before are allowed, but each earlier one must still be there with the
        // same files and bytes.
        EXPECT_THAT(kept, ::testing::Contains(backup));
    }
    // The build that was installed before is never lost: it is a backup now.
    if (!older.empty()) {
        // Applies to both starts with build 70100, whether its tree was moved aside by the killed
        // run or only by the next one.
        EXPECT_THAT(kept, ::testing::Contains(older));
    }
}

// The name is put together from the case, for example "older_update_18", so a failing kill can be
// run again by itself.
INSTANTIATE_TEST_SUITE_P(Table, InstallerKilled, ::testing::ValuesIn(KillCases()), [](const auto& info) {
    return StartName(info.param.start) + (info.param.update ? "_update_" : "_install_") +
           std::to_string(info.param.point);
});

}  // namespace
}  // namespace norvale::installer::testing
