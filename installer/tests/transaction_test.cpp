// The installer end to end: the test installer (the product's transaction,
// process names under the sandbox's prefix) in a sandbox home with
// unattended boxes, over fixture payloads around a stand-in client and once
// over the real payload with the real client.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>

#include <chrono>
#include <thread>

#include "installer/tests/installer_sandbox.h"
#include "payload/archive/payload_archive.h"
#include "platform/message_box.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "platform/user_registry.h"
#include "test_support/wait.h"
#include "test_support/whole_files.h"
#include "uninstaller/uninstall.h"

extern char** environ;

namespace norvale::installer::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string kQuestion = "Installer Norvale Alpha 7.2.1 ? Fermez les anciennes versions et OMSI.";
const std::string kOpen = "Autotest réussi. Ouvrir la nouvelle application ?";

std::string LastBox(const Sandbox& sandbox) {
    const auto texts = sandbox.BoxTexts();
    return texts.empty() ? std::string() : texts.back();
}

// After every run: no staging folder, and the lock can be taken at once.
void ExpectCleanEnd(const Sandbox& sandbox) {
    EXPECT_FALSE(sandbox.StagingLeft());
    EXPECT_TRUE(sandbox.LockFree());
}

TEST(InstallerTransaction, FreshInstallOfTheRealPayloadThenTheSameBuildIsRefusedAndTheUninstallerRemovesIt) {
    Sandbox sandbox;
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
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(menu), std::filesystem::directory_iterator()), 2);

    sandbox.Answers("oui");
    const auto second = sandbox.RunInstaller();
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(LastBox(sandbox), "Cette version ou une version plus récente est déjà installée.");
    ExpectCleanEnd(sandbox);

    // The uninstaller of the installed folder, answered Yes (run in process so
    // that it looks for the client under the sandbox's prefix): everything it
    // registered goes, the Start-menu folder stays.
    sandbox.Answers("oui");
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
    EXPECT_TRUE(std::filesystem::is_directory(menu));
}

TEST(InstallerTransaction, DeclinedConfirmationCreatesNothing) {
    Sandbox sandbox;
    sandbox.UsePayload("good");
    sandbox.Answers("non");
    const auto run = sandbox.RunInstaller();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_THAT(sandbox.BoxTexts(), ElementsAre(kQuestion));
    EXPECT_FALSE(std::filesystem::exists(sandbox.Local() / "Norvale"));
    ExpectCleanEnd(sandbox);
}

TEST(InstallerTransaction, ASecondInstallerWhileTheFirstHoldsTheLockIsRefused) {
    Sandbox sandbox;
    sandbox.UsePayload("good");
    sandbox.Answers("oui");
    {
        const auto held = platform::NamedMutex::TryAcquire("Local\\NorvaleV11Install");
        ASSERT_NE(held, nullptr);
        const auto run = sandbox.RunInstaller();
        EXPECT_EQ(run.exitCode, 1);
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
const std::string kSelfTestFailed = "Autotest des pages WPF en échec : ";
const RefusedPayload kRefusedPayloads[] = {
    {"altered", "altered", "ok", "Paquet d’installation invalide — fichier modifié : Programme/note.txt"},
    {"missing", "missing", "ok", "Paquet d’installation invalide — fichier manquant : Programme/note.txt"},
    {"extra", "extra", "ok", "Paquet d’installation invalide — fichier en trop : Programme/extra.txt"},
    {"selftest_fails", "good", "fail", kSelfTestFailed + "Autotest : vue cassée"},
    {"selftest_crashes", "good", "crash", kSelfTestFailed + "Erreur inconnue."},
    {"selftest_hangs", "good", "hang", kSelfTestFailed + "délai dépassé."},
};

void PrintTo(const RefusedPayload& payload, std::ostream* out) { *out << payload.name; }

class FailureBeforeTheSwap : public ::testing::TestWithParam<RefusedPayload> {};

TEST_P(FailureBeforeTheSwap, LeavesTheInstalledVersionUntouched) {
    const RefusedPayload& c = GetParam();
    Sandbox sandbox;
    sandbox.MakeOldInstall("70100");
    const auto before = Snapshot(sandbox.Root());
    sandbox.UsePayload(c.archive);
    sandbox.Set("NORVALE_FIXTURE_CHECK_UI", c.checkUi);
    sandbox.Set("NORVALE_TEST_SELFTEST_LIMIT_MS", "1500");
    sandbox.Answers("oui");
    const auto run = sandbox.RunInstaller();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(LastBox(sandbox), c.expected);
    EXPECT_EQ(Snapshot(sandbox.Root()), before);
    EXPECT_TRUE(sandbox.Backups().empty());
    ExpectCleanEnd(sandbox);
}

INSTANTIATE_TEST_SUITE_P(Payloads, FailureBeforeTheSwap, ::testing::ValuesIn(kRefusedPayloads),
                         [](const auto& info) { return std::string(info.param.name); });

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
        const std::filesystem::path standIn = sandbox.Scratch() / (sandbox.Prefix() + "Omsi");
        std::filesystem::copy_file(NORVALE_TEST_FIXTURE_CLIENT, standIn);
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
        EXPECT_TRUE(std::filesystem::exists(sandbox.Root() / "Norvale-V11"));
        ExpectCleanEnd(sandbox);
    }
}

TEST(InstallerTransaction, UpdateModeWaitsForTheClientSwapsKeepsOneBackupAndRestartsTheClient) {
    {
        Sandbox sandbox;
        sandbox.UsePayload("newer", "newer");
        sandbox.Set("NORVALE_TEST_BUILD_NUMBER", "70202");
        const auto run = sandbox.RunInstaller({"-MiseAJour"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(LastBox(sandbox), "Application à mettre à jour introuvable.");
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
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            Sandbox::Kill(client);
        });
        const auto run = sandbox.RunInstaller({"-MiseAJour"});
        closer.join();
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(sandbox.BoxTexts().empty());
        EXPECT_EQ(test_support::ReadWholeFile(sandbox.Root() / "version-build.txt"), "70202");
        ASSERT_EQ(sandbox.Backups().size(), 1u);
        EXPECT_EQ(test_support::ReadWholeFile(sandbox.Backups()[0] / "version-build.txt"), "70201");
        EXPECT_TRUE(test_support::WaitUntil([&] { return sandbox.ClientStarts().size() == 3; }));
        EXPECT_THAT(sandbox.ClientStarts(), ElementsAre("--check-ui", "--shortcuts", "open"));
        ExpectCleanEnd(sandbox);
    }
    {
        Sandbox sandbox;
        sandbox.MakeOldInstall("70201");
        sandbox.UsePayload("newer", "newer");
        sandbox.Set("NORVALE_TEST_BUILD_NUMBER", "70202");
        sandbox.Set("NORVALE_TEST_CLIENT_WAIT_MS", "20");
        const pid_t client = sandbox.StartStandIn("Norvale-V11");
        ASSERT_TRUE(test_support::WaitUntil([&] { return platform::ProcessExists(sandbox.Prefix() + "Norvale-V11"); }));
        const auto run = sandbox.RunInstaller({"-MiseAJour"});
        Sandbox::Kill(client);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(LastBox(sandbox), "Fermez Norvale et OMSI avant installation.");
        EXPECT_EQ(test_support::ReadWholeFile(sandbox.Root() / "version-build.txt"), "70201");
        ExpectCleanEnd(sandbox);
    }
}

TEST(InstallerTransaction, ABrokenInstallationWithoutABuildFileIsMovedAsideAsABackup) {
    for (const std::optional<std::string>& build : {std::optional<std::string>(), std::optional<std::string>("abc")}) {
        Sandbox sandbox;
        sandbox.MakeOldInstall(build);
        sandbox.UsePayload("good");
        sandbox.Answers("oui,non");
        const auto run = sandbox.RunInstaller();
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(test_support::ReadWholeFile(sandbox.Root() / "version-build.txt"), "70201");
        ASSERT_EQ(sandbox.Backups().size(), 1u);
        EXPECT_TRUE(std::filesystem::exists(sandbox.Backups()[0] / "Programme" / "ancienne.txt"));
        ExpectCleanEnd(sandbox);
    }
}

// kill -9 at the start of every step; the next run must leave a runnable
// version (the old one or the new one), no staging folder and a free lock.
class InstallerKilledAtStep : public ::testing::TestWithParam<int> {};

TEST_P(InstallerKilledAtStep, TheNextRunLeavesARunnableVersion) {
    const int step = GetParam();
    {
        Sandbox sandbox;
        sandbox.MakeOldInstall("70100");
        sandbox.UsePayload("good");
        sandbox.Answers("oui,non");
        const auto marker = sandbox.Scratch() / "stopped";
        sandbox.Set("NORVALE_TEST_STOP_AT_STEP", std::to_string(step));
        sandbox.Set("NORVALE_TEST_STEP_MARKER", marker.string());
        // Step 23 (restarting the client) belongs to update mode.
        sandbox.Set("NORVALE_TEST_CLIENT_WAIT_MS", "10");
        std::string program = NORVALE_TEST_INSTALLER;
        std::string update = "-MiseAJour";
        char* argv[] = {program.data(), step == 23 ? update.data() : nullptr, nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
        const bool stopped = test_support::WaitUntil([&] { return std::filesystem::exists(marker); });
        Sandbox::Kill(pid);
        EXPECT_TRUE(stopped) << "step " << step;

        sandbox.Set("NORVALE_TEST_STOP_AT_STEP", std::nullopt);
        sandbox.Answers("oui,non");
        const auto next = sandbox.RunInstaller();
        EXPECT_TRUE(next.exitCode == 0 ||
                    LastBox(sandbox) == "Cette version ou une version plus récente est déjà installée.")
            << "step " << step << ": " << LastBox(sandbox);
        const auto build = test_support::ReadWholeFile(sandbox.Root() / "version-build.txt");
        EXPECT_TRUE(build == "70100" || build == "70201") << "step " << step;
        const auto check = platform::RunChild({sandbox.Root() / "Norvale-V11", {"--check-ui"}, sandbox.Root(), true});
        EXPECT_EQ(check.exitCode, 0) << "step " << step;
        ExpectCleanEnd(sandbox);
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, InstallerKilledAtStep, ::testing::Range(4, 25));

}  // namespace
}  // namespace norvale::installer::testing
