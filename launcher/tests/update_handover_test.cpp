// The whole update, from an installed client to the next one running: the
// product launcher installs this build for the user of a sandbox home; the
// installed client finds a higher build in the real Cloud's catalogue, fetches
// its launcher from a static release host (updates.test.releases.norvale.example, reached
// through a local HTTPS proxy, the way a client reaches the internet), hands
// over to it in update mode and closes; the launcher's installer replaces the
// installation and starts the new client. Real programs only: nothing here is
// a stand-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "cloud/client/tests/test_https_server.h"
#include "cloud/server/testing/server_process.h"
#include "common/guid.h"
#include "common/release.h"
#include "launcher/tests/release_proxy.h"
#include "payload/archive/payload_archive.h"
#include "platform/process.h"
#include "platform/testing/box_log.h"
#include "platform/user_registry.h"
#include "test_support/scoped_environment.h"
#include "test_support/scratch_folder.h"
#include "test_support/test_certificate_authority.h"
#include "test_support/wait.h"
#include "test_support/whole_files.h"

namespace norvale {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr int kNextBuild = NORVALE_TEST_NEXT_BUILD;
const fs::path kSetup = NORVALE_TEST_SETUP;           // this build's launcher
const fs::path kNextSetup = NORVALE_TEST_NEXT_SETUP;  // the next build's
const fs::path kManifest = NORVALE_TEST_MANIFEST;     // this build's payload manifest
const fs::path kNextManifest = NORVALE_TEST_NEXT_MANIFEST;
// The release hosts' domain the installed client is told of: one below the
// build's own (.releases.norvale.example), as it takes no wider one. Only the
// proxy resolves the host.
constexpr const char* kReleaseHostSuffix = ".test.releases.norvale.example";
constexpr const char* kReleaseHost = "updates.test.releases.norvale.example";

// The processes running this program file (a moved file keeps its processes'
// link, so the program of an install root moved aside is no longer found here).
std::vector<pid_t> ProcessesOf(const fs::path& program) {
    std::vector<pid_t> pids;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        std::error_code unreadable;
        const auto exe = fs::read_symlink(entry.path() / "exe", unreadable);
        if (!unreadable && exe == program) pids.push_back(std::stoi(entry.path().filename().string()));
    }
    return pids;
}

// The processes whose program lies below that folder.
bool AnyProcessBelow(const fs::path& folder) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        std::error_code unreadable;
        const auto exe = fs::read_symlink(entry.path() / "exe", unreadable);
        if (!unreadable && exe.string().rfind(folder.string() + "/", 0) == 0) return true;
    }
    return false;
}

std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_regular_file()) {
            files[fs::relative(it->path(), folder).generic_string()] =
                test_support::ReadWholeFile(it->path()).value_or("");
        }
    }
    return files;
}

int CatalogueReads(const server::testing::ServerProcess& cloud) {
    const std::string log = cloud.Stderr();
    int count = 0;
    for (auto at = log.find("GET /api/application/version 200"); at != std::string::npos;
         at = log.find("GET /api/application/version 200", at + 1)) {
        ++count;
    }
    return count;
}

TEST(UpdateHandover, TheInstalledClientUpdatesItselfToTheNextBuildAndLeavesTheDriversStateAlone) {
    ASSERT_GT(kNextBuild, kBuildNumber);
    test_support::ScratchFolder scratch{"handover"};
    const fs::path home = scratch / "home";
    const fs::path run = scratch / "run";
    for (const fs::path& folder : {home, run, scratch / "tmp"}) fs::create_directories(folder);
    fs::permissions(run, fs::perms::owner_all);
    const fs::path local = home / ".local" / "share";
    const fs::path root = local / "Norvale" / "Application-V1.1-Cloud";
    const fs::path boxes = scratch / "boxes.jsonl";
    const fs::path downloads = local / "Norvale" / "Mises-a-jour";
    // Whatever happens, nothing of the sandbox runs on after the test.
    struct EndPrograms {
        fs::path root, downloads;
        ~EndPrograms() {
            for (const fs::path& program : {root / "Norvale-V11", downloads}) {
                std::error_code error;
                for (const auto& entry : fs::directory_iterator("/proc", error)) {
                    std::error_code unreadable;
                    const auto exe = fs::read_symlink(entry.path() / "exe", unreadable);
                    if (!unreadable && exe.string().rfind(program.string(), 0) == 0) {
                        ::kill(std::stoi(entry.path().filename().string()), SIGKILL);
                    }
                }
            }
        }
    } endPrograms{root, downloads};
    std::vector<std::unique_ptr<test_support::ScopedEnvironment>> environment;
    const auto set = [&](const char* name, const std::optional<std::string>& value) {
        environment.push_back(std::make_unique<test_support::ScopedEnvironment>(name, value));
    };
    set("HOME", home.string());
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DESKTOP_DIR", "DISPLAY", "WAYLAND_DISPLAY",
                             "http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) {
        set(name, std::nullopt);
    }
    set("XDG_RUNTIME_DIR", run.string());
    set("TMPDIR", (scratch / "tmp").string());
    set("QT_QPA_PLATFORM", "offscreen");
    set("NORVALE_BOXES_LOG", boxes.string());

    // The Cloud: the demonstration company, and the next build published for
    // this platform; the release host serves the next launcher, reached
    // through the proxy.
    testing::NextReleaseCloud next(scratch.Path(), kReleaseHost, kNextSetup, kNextBuild, "norvale-linux-x64",
                                   "QV-Update.run");
    const auto& cloud = next.cloud;
    const auto& proxy = next.proxy;
    const std::string& version = next.version;
    const std::string& notes = next.notes;
    const std::string& nextSetup = next.nextSetupBytes;
    for (const char* name : {"https_proxy", "HTTPS_PROXY"}) set(name, proxy.Address());
    for (const char* name : {"no_proxy", "NO_PROXY"}) set(name, "127.0.0.1");

    // This build, installed by its launcher (Yes to the question, No to
    // opening the client).
    set("NORVALE_BOXES_ANSWERS", "oui,non");
    const auto install = platform::RunChild({kSetup, {}, scratch.Path(), true, 120s});
    ASSERT_EQ(install.exitCode, 0) << install.output;
    ASSERT_EQ(test_support::ReadWholeFile(root / "version-build.txt"), std::to_string(kBuildNumber));

    // The driver's state: the automatic check on, the client started with
    // the session, and a service under way on the Cloud (from another machine).
    platform::SystemRegistry().WriteString(platform::kClientKey, "NorvaleAutoCheck", "1");
    platform::SystemRegistry().WriteString(platform::kRunKey, "NorvaleV11",
                                           "\"" + (root / "Norvale-V11").string() + "\"");
    const fs::path config = home / ".config";
    const auto settingsBefore = Snapshot(config);
    ASSERT_EQ(settingsBefore.size(), 2u);
    auto driver = cloud.Client();
    const std::string token = driver.SignIn("conducteur01", "conducteur-01");
    const std::string serviceId = Guid::New().Hyphenated();
    const auto started = driver.Post("/api/conducteur/service",
                                     {{"service_id", serviceId},
                                      {"numero_omsi", "101"},
                                      {"fichier_bus", "Vehicles\\Norvale_U12\\U12_Diesel.bus"},
                                      {"numero_parc", "101"},
                                      {"conflit_confirme", false}},
                                     token);
    ASSERT_EQ(started.status, 200) << started.body;

    // The installed client, pointed at the local Cloud and release host: its
    // automatic check five seconds after start offers the next build; Yes.
    set("NORVALE_CLOUD_ORIGIN", cloud.Origin());
    set("NORVALE_CA_BUNDLE", cloud.CaFile().string());
    set("NORVALE_RELEASE_HOST_SUFFIX", kReleaseHostSuffix);
    set("NORVALE_BOXES_ANSWERS", "oui");
    const auto client = platform::RunChild({root / "Norvale-V11", {}, root, true, 120s});
    EXPECT_EQ(client.exitCode, 0) << client.output;
    EXPECT_FALSE(client.timedOut) << "the client closes itself after the hand-over";
    ASSERT_THAT(proxy.Targets(), ElementsAre(std::string("CONNECT ") + kReleaseHost + ":443 HTTP/1.1"));

    // The downloaded launcher runs the installer, which waits for the client
    // to be gone, installs and starts the new client, then ends.
    ASSERT_TRUE(test_support::WaitUntil([&] { return !ProcessesOf(root / "Norvale-V11").empty(); }, 180s))
        << "the new client was never started";
    ASSERT_TRUE(test_support::WaitUntil([&] { return !AnyProcessBelow(downloads); }, 60s));
    const auto newClient = ProcessesOf(root / "Norvale-V11");
    ASSERT_EQ(newClient.size(), 1u);

    // The next build's tree, byte for byte, in the install root.
    EXPECT_EQ(test_support::ReadWholeFile(root / "version-build.txt"), std::to_string(kNextBuild));
    const auto nextManifest = payload::ParseManifest(test_support::ReadWholeFile(kNextManifest).value_or(""));
    EXPECT_NO_THROW(payload::VerifyTree(root, nextManifest));
    const auto entry =
        test_support::ReadWholeFile(local / "applications" / "Norvale" / "NorvaleV11Cloud.desktop").value_or("");
    EXPECT_THAT(entry, HasSubstr("Norvale V1.1 Alpha " + ReleaseName(kNextBuild) + " (Cloud WPF)"));

    // This build, moved aside whole.
    std::vector<fs::path> backups;
    for (const auto& e : fs::directory_iterator(root.parent_path())) {
        const std::string name = e.path().filename().string();
        if (name.rfind("Application-V1.1-Cloud.backup-", 0) == 0) backups.push_back(e.path());
    }
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(backups[0].filename().string().size(), std::string("Application-V1.1-Cloud.backup-").size() + 32);
    EXPECT_EQ(test_support::ReadWholeFile(backups[0] / "version-build.txt"), std::to_string(kBuildNumber));
    const auto manifest = payload::ParseManifest(test_support::ReadWholeFile(kManifest).value_or(""));
    for (const auto& file : manifest) {
        if (file.name == "Norvale-V11") {
            EXPECT_EQ(fs::file_size(backups[0] / file.name), file.size) << "the previous client moved aside";
        }
    }

    // The launcher stays where it was downloaded; nothing else was left.
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(downloads)) kept.push_back(e.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(test_support::ReadWholeFile(kept[0] / "QV-Update"), nextSetup);
    for (const auto& e : fs::directory_iterator(local)) {
        EXPECT_THAT(e.path().filename().string(), ::testing::Not(::testing::StartsWith("QV-Alpha4")));
    }

    // The new client is this next build: its own check of the same catalogue,
    // five seconds after its start, finds nothing newer and says nothing.
    EXPECT_TRUE(test_support::WaitUntil([&] { return CatalogueReads(cloud) >= 2; }, 60s)) << cloud.Stderr();
    // A question would follow the read at once; give it time to be logged.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(ProcessesOf(root / "Norvale-V11"), newClient) << "the new client keeps running";
    std::vector<std::string> texts;
    for (const auto& box : platform::ReadBoxLog(boxes)) texts.push_back(box.text);
    EXPECT_THAT(
        texts, ElementsAre(
                   "Installer Norvale Alpha " + ReleaseName(kBuildNumber) + " ? Fermez les anciennes versions et OMSI.",
                   "Autotest réussi. Ouvrir la nouvelle application ?",
                   "Version " + version + " disponible.\n" + notes +
                       "\n\nTélécharger, installer et redémarrer Norvale ? Les sessions seront fermées."));
    for (const pid_t pid : newClient) ::kill(pid, SIGKILL);
    EXPECT_TRUE(test_support::WaitUntil([&] { return ProcessesOf(root / "Norvale-V11").empty(); }));

    // The client took the entry as signed by the development key it was built
    // with, and remembers its build against a replay of an older one.
    EXPECT_EQ(platform::SystemRegistry().ReadString(platform::kClientKey, "NorvaleSignedBuild"),
              std::to_string(kNextBuild));
    platform::SystemRegistry().DeleteValue(platform::kClientKey, "NorvaleSignedBuild");

    // The driver's settings and the service on the Cloud are as they were.
    EXPECT_EQ(Snapshot(config), settingsBefore);
    const auto open = driver.Get("/api/conducteur/recuperation", token);
    ASSERT_EQ(open.status, 200) << open.body;
    ASSERT_EQ(open.json["services"].size(), 1u) << open.body;
    EXPECT_EQ(open.json["services"][0]["service_id"], serviceId);
    EXPECT_EQ(open.json["services"][0]["statut"], "En service");
}

}  // namespace
}  // namespace norvale
