// The Windows product as a Windows user gets it, run under Wine: the release
// file QV-Update.exe of the Windows build installs into %LOCALAPPDATA%, the
// installed client passes its self-test during the install, the shortcuts
// and the uninstall entry name the installed programs, a second run refuses
// the same build, the installed client updates itself to the next build from
// the real Cloud's catalogue through the proxy Windows is set to, and the
// uninstaller removes what was registered. Every program is the real Windows
// one; each test has a Wine prefix of its own (a fresh Windows user).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "cloud/client/tests/test_https_server.h"
#include "cloud/server/testing/server_process.h"
#include "common/ascii.h"
#include "common/release.h"
#include "launcher/tests/release_proxy.h"
#include "payload/archive/payload_archive.h"
#include "platform/process.h"
#include "platform/testing/box_log.h"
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

const fs::path kWindowsBuild = NORVALE_WINDOWS_BUILD_DIR;
const fs::path kWineRun = NORVALE_WINE_RUN;
const fs::path kSetup = kWindowsBuild / "launcher" / "QV-Update.exe";
const fs::path kManifest = kWindowsBuild / "payload" / "archive" / "payload.manifest";
const fs::path kReadLink = kWindowsBuild / "platform" / "tests" / "platform_read_link.exe";
constexpr int kNextBuild = NORVALE_TEST_NEXT_BUILD;
const fs::path kNextRelease = kWindowsBuild / ("release-" + std::to_string(kNextBuild));
const fs::path kNextSetup = kNextRelease / "QV-Update.exe";
const fs::path kNextManifest = kNextRelease / "payload" / "payload.manifest";
// The release hosts' domain the installed client is told of: one below the
// Windows build's own (.releases.norvale.example), as it takes no wider one.
// Only the proxy resolves the host.
constexpr const char* kReleaseHostSuffix = ".test.releases.norvale.example";
constexpr const char* kReleaseHost = "updates.test.releases.norvale.example";
constexpr const char* kUninstallEntry = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\NorvaleV11Cloud";
constexpr const char* kInternetSettings = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// The name a Windows program gives a file of this machine: Wine's drive Z:
// is the root of the Linux file system.
std::string WindowsPath(const fs::path& path) {
    std::string text = "Z:" + path.string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> BoxTexts(const fs::path& log) {
    std::vector<std::string> texts;
    for (const auto& box : platform::ReadBoxLog(log)) texts.push_back(box.text);
    return texts;
}

// One Windows user on a machine of its own: a Wine prefix in the scratch
// folder, with the variables every program of the test inherits.
class WineUser {
public:
    explicit WineUser(const fs::path& folder) : root_(folder / "wine"), prefix_(root_ / "prefix") {
        fs::create_directories(root_ / "home");
        Set("NORVALE_WINE_ROOT", root_.string());
        Set("WINEPREFIX", prefix_.string());
        Set("HOME", (root_ / "home").string());
        Set("WINEDEBUG", "-all");
        Set("WINEDLLOVERRIDES", "mscoree,mshtml=");
        for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy",
                                 "no_proxy", "NO_PROXY", "QT_QPA_PLATFORM"}) {
            Set(name, std::nullopt);
        }
    }
    ~WineUser() {
        // Whatever a test left running in this prefix ends with it.
        const std::string kill = "WINEPREFIX='" + prefix_.string() + "' wineserver -k >/dev/null 2>&1";
        if (std::system(kill.c_str()) != 0) {
            // No server was running: nothing to end.
        }
    }
    WineUser(const WineUser&) = delete;
    WineUser& operator=(const WineUser&) = delete;

    void Set(const char* name, const std::optional<std::string>& value) {
        environment_.push_back(std::make_unique<test_support::ScopedEnvironment>(name, value));
    }

    // A Windows program (or one of Wine's own, such as "reg"), run to its end.
    platform::ChildResult Run(const fs::path& program, std::vector<std::string> arguments,
                              std::chrono::milliseconds limit = 240s) const {
        arguments.insert(arguments.begin(), program.string());
        platform::ChildSpec spec{kWineRun, std::move(arguments), root_, true, limit};
        return platform::RunChild(spec);
    }

    // The user's profile folder, C:\users\<name>, where Wine put it.
    fs::path Profile() const {
        for (const auto& entry : fs::directory_iterator(prefix_ / "drive_c" / "users")) {
            if (entry.path().filename() != "Public") return entry.path();
        }
        throw std::runtime_error("no user profile in the prefix");
    }
    std::string WindowsProfile() const { return "C:\\users\\" + Profile().filename().string(); }
    fs::path LocalAppData() const { return Profile() / "AppData" / "Local"; }
    // The user's temporary folder (%TEMP%), as Wine sets it.
    fs::path Temp() const {
        const auto echo = Run("cmd", {"/c", "echo %TEMP%"}, 60s);
        const auto lines = Lines(echo.output);
        const std::string windows = lines.empty() ? std::string() : lines.front();
        if (windows.rfind("C:\\", 0) != 0) throw std::runtime_error("no temporary folder: " + echo.output);
        std::string relative = windows.substr(3);
        std::replace(relative.begin(), relative.end(), '\\', '/');
        return prefix_ / "drive_c" / relative;
    }

    std::optional<std::string> Registry(const std::string& key, const std::string& name) const {
        const auto query = Run("reg", {"query", "HKCU\\" + key, "/v", name}, 60s);
        if (query.exitCode != 0) return std::nullopt;
        for (const std::string& line : Lines(query.output)) {
            const auto type = line.find("REG_SZ");
            if (type == std::string::npos || line.find(name) == std::string::npos) continue;
            const auto value = line.find_first_not_of(' ', type + 6);
            return value == std::string::npos ? std::string() : line.substr(value);
        }
        return std::nullopt;
    }
    void SetRegistry(const std::string& key, const std::string& name, const std::string& type,
                     const std::string& data) const {
        const auto added = Run("reg", {"add", "HKCU\\" + key, "/v", name, "/t", type, "/d", data, "/f"}, 60s);
        ASSERT_EQ(added.exitCode, 0) << added.output;
    }

    // The shell links of the Start menu's programs and of the desktop.
    std::vector<fs::path> Links() const {
        std::vector<fs::path> links;
        for (const fs::path& folder :
             {Profile() / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs",
              Profile() / "Desktop"}) {
            std::error_code error;
            // Wine links the Desktop to a folder of the Linux home: followed.
            for (auto it = fs::recursive_directory_iterator(folder, error); it != fs::recursive_directory_iterator();
                 it.increment(error)) {
                if (it->path().extension() == ".lnk") links.push_back(it->path());
            }
        }
        std::sort(links.begin(), links.end());
        return links;
    }

private:
    fs::path root_;
    fs::path prefix_;
    std::vector<std::unique_ptr<test_support::ScopedEnvironment>> environment_;
};

void ExpectSameWindowsPath(const std::string& seen, const std::string& expected) {
    EXPECT_TRUE(AsciiEqualsIgnoreCase(seen, expected)) << seen << " is not " << expected;
}

TEST(WindowsProduct, InstallsRegistersRefusesTheSameBuildAndUninstalls) {
    test_support::ScratchFolder scratch{"windows-product"};
    WineUser user(scratch.Path());
    const fs::path boxes = scratch / "boxes.jsonl";
    user.Set("NORVALE_BOXES_LOG", WindowsPath(boxes));

    // Yes to the installation, No to opening the client at the end.
    user.Set("NORVALE_BOXES_ANSWERS", "oui,non");
    const auto install = user.Run(kSetup, {});
    ASSERT_EQ(install.exitCode, 0) << install.output;
    const fs::path root = user.LocalAppData() / "Norvale" / "Application-V1.1-Cloud";
    const std::string windowsRoot = user.WindowsProfile() + "\\AppData\\Local\\Norvale\\Application-V1.1-Cloud";
    const auto manifest = payload::ParseManifest(test_support::ReadWholeFile(kManifest).value_or(""));
    ASSERT_FALSE(manifest.empty());
    EXPECT_NO_THROW(payload::VerifyTree(root, manifest));
    // The success question only follows the installed client's own self-test.
    EXPECT_THAT(BoxTexts(boxes), ElementsAre("Installer Norvale Alpha " + ReleaseName(kBuildNumber) +
                                                 " ? Fermez les anciennes versions et OMSI.",
                                             "Autotest réussi. Ouvrir la nouvelle application ?"));

    // The Start-menu and desktop shortcuts, read back through the shell.
    const auto links = user.Links();
    ASSERT_EQ(links.size(), 2u) << "a Start-menu and a desktop shortcut";
    bool onDesktop = false;
    bool inStartMenu = false;
    for (const fs::path& link : links) {
        onDesktop = onDesktop || link.parent_path().filename() == "Desktop";
        inStartMenu = inStartMenu || link.string().find("Start Menu") != std::string::npos;
        const auto read = user.Run(kReadLink, {WindowsPath(link)}, 60s);
        ASSERT_EQ(read.exitCode, 0) << link << ": " << read.output;
        const auto fields = Lines(read.output);
        ASSERT_GE(fields.size(), 4u) << read.output;
        ExpectSameWindowsPath(fields[0], windowsRoot + "\\Norvale-V11.exe");
        ExpectSameWindowsPath(fields[2], windowsRoot);
        ExpectSameWindowsPath(fields[3], windowsRoot + "\\Norvale.ico,0");
    }
    EXPECT_TRUE(onDesktop && inStartMenu) << links[0] << ", " << links[1];

    // The uninstall entry names the installed uninstaller.
    const auto uninstallString = user.Registry(kUninstallEntry, "UninstallString");
    ASSERT_TRUE(uninstallString.has_value());
    ExpectSameWindowsPath(*uninstallString, "\"" + windowsRoot + "\\Programme\\DESINSTALLER.exe\"");
    EXPECT_EQ(user.Registry(kUninstallEntry, "DisplayName"),
              "Norvale V1.1 Alpha " + ReleaseName(kBuildNumber) + " (Cloud WPF)");

    // The installed client runs from what the payload holds, and loads every
    // library it carries: the window is painted (platform, style, pictures,
    // icon), and Wine names each DLL a process loads. The release has no
    // option to picture its own window: the picture is the X server's, taken
    // until the window is on it; then the client, still running, is ended.
    {
        const fs::path shot = scratch / "installed-window.png";
        user.Set("WINEDEBUG", "+loaddll");
        auto running = std::async(std::launch::async, [&] { return user.Run(root / "Norvale-V11.exe", {}, 180s); });
        const bool painted = test_support::WaitUntil(
            [&] {
                const auto taken = platform::RunChild({"import", {"-window", "root", shot.string()}, {}, true, 30s});
                std::error_code error;
                if (taken.exitCode == 0 && fs::file_size(shot, error) > 10000u) return true;
                // The screen is read a few times a second, leaving the processor to Wine.
                std::this_thread::sleep_for(250ms);
                return false;
            },
            120s);
        const auto ended = user.Run("taskkill", {"/f", "/im", "Norvale-V11.exe"}, 60s);
        const auto shown = running.get();
        user.Set("WINEDEBUG", "-all");
        EXPECT_TRUE(painted) << "the window was painted on the screen: " << shown.output.substr(0, 4000);
        EXPECT_EQ(ended.exitCode, 0) << "the client was still running: " << ended.output.substr(0, 2000);
        EXPECT_FALSE(shown.timedOut);
        std::set<std::string> loaded;
        const std::string rootPrefix = AsciiLower(windowsRoot) + "\\";
        for (const std::string& line : Lines(shown.output)) {
            const auto start = line.find("Loaded L\"");
            if (start == std::string::npos) continue;
            const auto end = line.find('"', start + 9);
            std::string dll = AsciiLower(line.substr(start + 9, end - start - 9));
            // Wine writes each backslash of the path twice.
            for (auto at = dll.find("\\\\"); at != std::string::npos; at = dll.find("\\\\", at + 1)) dll.erase(at, 1);
            if (dll.rfind(rootPrefix, 0) == 0 && dll.size() > 4 && dll.substr(dll.size() - 4) == ".dll") {
                loaded.insert(dll.substr(rootPrefix.size()));
            }
        }
        std::set<std::string> shipped;
        for (const auto& file : manifest) {
            std::string name = AsciiLower(file.name);
            std::replace(name.begin(), name.end(), '/', '\\');
            if (name.size() > 4 && name.substr(name.size() - 4) == ".dll") shipped.insert(name);
        }
        EXPECT_FALSE(shipped.empty());
        EXPECT_EQ(loaded, shipped) << "every DLL of the payload is loaded, and none from elsewhere in it";
    }

    // The same build again: refused, the installation untouched.
    user.Set("NORVALE_BOXES_ANSWERS", "oui");
    const auto again = user.Run(kSetup, {});
    EXPECT_EQ(again.exitCode, 1) << again.output;
    EXPECT_EQ(BoxTexts(boxes).back(), "Cette version ou une version plus récente est déjà installée.");
    EXPECT_NO_THROW(payload::VerifyTree(root, manifest));

    // The uninstaller, as the uninstall entry starts it: it carries on from a
    // copy of itself in the temporary folder, so that its own folder can go.
    // A copy left in the temporary folder by an earlier uninstallation goes.
    const fs::path earlierCopy = user.Temp() / "Norvale-Desinstallation-0123456789abcdef0123456789abcdef.exe";
    test_support::WriteWholeFile(earlierCopy, "MZ");
    user.Set("NORVALE_BOXES_ANSWERS", "oui");
    const auto removed = user.Run(root / "Programme" / "DESINSTALLER.exe", {});
    EXPECT_EQ(removed.exitCode, 0) << removed.output;
    EXPECT_TRUE(test_support::WaitUntil([&] { return BoxTexts(boxes).back() == "Aperçu désinstallé."; }, 120s))
        << BoxTexts(boxes).back();
    EXPECT_FALSE(fs::exists(root));
    EXPECT_FALSE(user.Registry(kUninstallEntry, "UninstallString").has_value());
    EXPECT_TRUE(user.Links().empty());
    EXPECT_FALSE(fs::exists(earlierCopy));
}

TEST(WindowsProduct, TheInstalledClientUpdatesItselfThroughTheSystemProxy) {
    ASSERT_GT(kNextBuild, kBuildNumber);
    test_support::ScratchFolder scratch{"windows-update"};
    WineUser user(scratch.Path());
    const fs::path boxes = scratch / "boxes.jsonl";
    user.Set("NORVALE_BOXES_LOG", WindowsPath(boxes));

    // The Cloud publishes the next Windows build on a release host that only
    // the proxy reaches.
    testing::NextReleaseCloud next(scratch.Path(), kReleaseHost, kNextSetup, kNextBuild, "norvale-windows-x64",
                                   "QV-Update.exe");
    const auto& cloud = next.cloud;
    const auto& proxy = next.proxy;
    const std::string& version = next.version;
    const std::string& notes = next.notes;

    user.Set("NORVALE_BOXES_ANSWERS", "oui,non");
    const auto install = user.Run(kSetup, {});
    ASSERT_EQ(install.exitCode, 0) << install.output;
    const fs::path root = user.LocalAppData() / "Norvale" / "Application-V1.1-Cloud";
    ASSERT_EQ(test_support::ReadWholeFile(root / "version-build.txt"), std::to_string(kBuildNumber));

    // The proxy, set the way the Internet options store it.
    ASSERT_NO_FATAL_FAILURE(user.SetRegistry(kInternetSettings, "ProxyEnable", "REG_DWORD", "1"));
    ASSERT_NO_FATAL_FAILURE(
        user.SetRegistry(kInternetSettings, "ProxyServer", "REG_SZ", "127.0.0.1:" + std::to_string(proxy.Port())));

    // The installed client's automatic check offers the next build; Yes. It
    // downloads, hands over to the downloaded launcher and closes.
    user.Set("NORVALE_CLOUD_ORIGIN", cloud.Origin());
    user.Set("NORVALE_CA_BUNDLE", WindowsPath(cloud.CaFile()));
    user.Set("NORVALE_RELEASE_HOST_SUFFIX", kReleaseHostSuffix);
    user.Set("NORVALE_BOXES_ANSWERS", "oui");
    const auto client = user.Run(root / "Norvale-V11.exe", {}, 180s);
    EXPECT_FALSE(client.timedOut) << "the client closes itself after the hand-over";
    EXPECT_EQ(client.exitCode, 0) << client.output;
    EXPECT_THAT(proxy.Targets(), ElementsAre(std::string("CONNECT ") + kReleaseHost + ":443 HTTP/1.1"));

    // The downloaded launcher's installer waits for the client to be gone,
    // then puts the next build in place.
    ASSERT_TRUE(test_support::WaitUntil(
        [&] { return test_support::ReadWholeFile(root / "version-build.txt") == std::to_string(kNextBuild); }, 240s))
        << "the next build was never installed";
    const auto nextManifest = payload::ParseManifest(test_support::ReadWholeFile(kNextManifest).value_or(""));
    EXPECT_NO_THROW(payload::VerifyTree(root, nextManifest));
    // The registration follows the swap.
    EXPECT_TRUE(test_support::WaitUntil(
        [&] {
            return user.Registry(kUninstallEntry, "DisplayName") ==
                   "Norvale V1.1 Alpha " + ReleaseName(kNextBuild) + " (Cloud WPF)";
        },
        60s))
        << user.Registry(kUninstallEntry, "DisplayName").value_or("(none)");
    const std::vector<std::string> offered = {
        "Autotest réussi. Ouvrir la nouvelle application ?",
        "Version " + version + " disponible.\n" + notes +
            "\n\nTélécharger, installer et redémarrer Norvale ? Les sessions seront fermées."};
    EXPECT_THAT(BoxTexts(boxes), ::testing::IsSupersetOf(offered));
}

// The installer's transaction as a Windows program: the test installer of the
// Windows build (the product's transaction, processes looked for under a
// prefix of its own) over the fixture payload around the Windows stand-in
// client, killed at points of the transaction, then run again.
const fs::path kInstallerTests = kWindowsBuild / "installer" / "tests";
const fs::path kTestInstaller = kInstallerTests / "installer_test_program.exe";
const fs::path kFixtureClient = kInstallerTests / "fixture-client" / "Norvale-V11.exe";

class WindowsInstallerSandbox {
public:
    explicit WindowsInstallerSandbox(const std::string& name)
        : scratch_("windows-installer-" + name), user_(scratch_.Path()) {
        fs::create_directories(scratch_ / "programs");
        // A copy of its own, so that the kill finds this test's installer only.
        installer_ = scratch_ / "programs" / ("installer-" + name + ".exe");
        fs::copy_file(kTestInstaller, installer_);
        user_.Set("NORVALE_BOXES_LOG", WindowsPath(scratch_ / "boxes.jsonl"));
        user_.Set("NORVALE_TEST_PROCESS_PREFIX", "t" + name + "-");
        user_.Set("NORVALE_TEST_PAYLOAD_ARCHIVE", WindowsPath(kInstallerTests / "fixture-good" / "payload.zip"));
        user_.Set("NORVALE_TEST_PAYLOAD_MANIFEST", WindowsPath(kInstallerTests / "fixture-good" / "payload.manifest"));
        user_.Set("NORVALE_TEST_CLIENT_WAIT_MS", "10");
        user_.Set("NORVALE_FIXTURE_SHORTCUTS", std::nullopt);
        user_.Set("NORVALE_FIXTURE_HOLD_MS", std::nullopt);
        user_.Set("NORVALE_TEST_STOP_AT_STEP", std::nullopt);
        // Wine's first start in the prefix, before any timing matters.
        user_.Run("reg", {"query", "HKCU\\Software"}, 120s);
    }

    WineUser& User() { return user_; }
    fs::path Root() const { return user_.LocalAppData() / "Norvale" / "Application-V1.1-Cloud"; }
    std::vector<std::string> Boxes() const { return BoxTexts(scratch_ / "boxes.jsonl"); }
    std::string LastBox() const {
        const auto texts = Boxes();
        return texts.empty() ? std::string() : texts.back();
    }

    platform::ChildResult Run(bool update, const std::string& answers) {
        user_.Set("NORVALE_BOXES_ANSWERS", answers);
        return user_.Run(installer_, update ? std::vector<std::string>{"-MiseAJour"} : std::vector<std::string>{});
    }

    // Runs the installer until it reaches the point, then kills the Windows
    // process (true), or lets it end by itself first (false).
    bool RunKilledAt(int point, bool update) {
        const fs::path marker = scratch_ / ("stopped-" + std::to_string(point));
        user_.Set("NORVALE_TEST_STOP_AT_STEP", std::to_string(point));
        user_.Set("NORVALE_TEST_STEP_MARKER", WindowsPath(marker));
        user_.Set("NORVALE_BOXES_ANSWERS", "oui,non");
        std::atomic<bool> ended = false;
        std::thread run([&] {
            Run(update, "oui,non");
            ended = true;
        });
        const bool stopped = test_support::WaitUntil([&] { return ended || fs::exists(marker); }, 120s);
        const bool killed = stopped && !ended;
        if (killed) {
            // The bracket keeps the pattern from matching the shell that runs pkill.
            const std::string name = installer_.filename().string();
            const std::string kill = "pkill -KILL -f '[" + name.substr(0, 1) + "]" + name.substr(1) + "'";
            EXPECT_EQ(std::system(kill.c_str()), 0);
        }
        run.join();
        user_.Set("NORVALE_TEST_STOP_AT_STEP", std::nullopt);
        return killed;
    }

    // An installation of an earlier build, registered as the installer would.
    void MakeOlderInstall() {
        fs::create_directories(Root() / "Programme");
        fs::copy_file(kFixtureClient, Root() / "Norvale-V11.exe");
        test_support::WriteWholeFile(Root() / "version-build.txt", "70100");
        test_support::WriteWholeFile(Root() / "Programme" / "ancienne.txt", "version précédente");
        user_.SetRegistry(kUninstallEntry, "DisplayName", "REG_SZ", "Norvale V1.1 Alpha 7.1.0 (Cloud WPF)");
        ASSERT_EQ(user_.Run(Root() / "Norvale-V11.exe", {"--shortcuts"}, 120s).exitCode, 0);
    }

    std::string ShortcutDescription() const {
        const auto links = user_.Links();
        if (links.empty()) return {};
        const auto read = user_.Run(kReadLink, {WindowsPath(links.front())}, 60s);
        const auto lines = Lines(read.output);
        return lines.size() >= 5 ? lines[4] : std::string();
    }

    // Folders the transaction must never leave behind once a run has ended.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> left;
        std::error_code error;
        for (const fs::path& folder : {user_.LocalAppData(), Root().parent_path()}) {
            for (const auto& entry : fs::directory_iterator(folder, error)) {
                const std::string name = entry.path().filename().string();
                if (name.rfind("QV-Alpha4-Setup-", 0) == 0 || name.find(".failed-") != std::string::npos ||
                    name.find(".transaction") != std::string::npos) {
                    left.push_back(name);
                }
            }
        }
        return left;
    }

    std::vector<std::map<std::string, std::string>> Backups() const {
        std::vector<std::map<std::string, std::string>> backups;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(Root().parent_path(), error)) {
            if (entry.path().filename().string().find(".backup-") != std::string::npos) {
                backups.push_back(FilesOf(entry.path()));
            }
        }
        return backups;
    }

    // Every file below the folder, by name, with its size and a hash of its
    // bytes (what a failure prints stays short).
    static std::map<std::string, std::string> FilesOf(const fs::path& folder) {
        std::map<std::string, std::string> files;
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(folder, error); it != fs::recursive_directory_iterator();
             it.increment(error)) {
            if (it->is_regular_file()) {
                const std::string bytes = test_support::ReadWholeFile(it->path()).value_or("");
                files[fs::relative(it->path(), folder).generic_string()] =
                    std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string>{}(bytes));
            }
        }
        return files;
    }

private:
    test_support::ScratchFolder scratch_;
    WineUser user_;
    fs::path installer_;
};

struct WindowsKill {
    const char* name;
    bool older;  // an earlier build installed and registered; else nothing
    bool update;
    int point;
};

// A subset of the Linux table's points: the swap's two moves, the
// registration, the middle of the extraction and of a rollback.
TEST(WindowsInstaller, KilledAtThePointsThatMatterTheNextRunLeavesOneWholeRegisteredBuild) {
    const WindowsKill cases[] = {
        {"older-update-130", true, true, 130},    {"older-update-18", true, true, 18},
        {"older-update-19", true, true, 19},      {"older-update-901", true, true, 901},
        {"nothing-install-19", false, false, 19}, {"nothing-install-21", false, false, 21},
    };
    const auto manifest = payload::ParseManifest(
        test_support::ReadWholeFile(kInstallerTests / "fixture-good" / "payload.manifest").value_or(""));
    ASSERT_FALSE(manifest.empty());
    for (const WindowsKill& c : cases) {
        SCOPED_TRACE(c.name);
        WindowsInstallerSandbox sandbox(c.name);
        std::map<std::string, std::string> older;
        if (c.older) {
            sandbox.MakeOlderInstall();
            older = WindowsInstallerSandbox::FilesOf(sandbox.Root());
        }
        if (c.point > 900) sandbox.User().Set("NORVALE_FIXTURE_SHORTCUTS", "fail");
        EXPECT_TRUE(sandbox.RunKilledAt(c.point, c.update));
        sandbox.User().Set("NORVALE_FIXTURE_SHORTCUTS", std::nullopt);

        const auto next = sandbox.Run(c.update, "oui,non");
        EXPECT_TRUE(next.exitCode == 0 ||
                    sandbox.LastBox() == "Cette version ou une version plus récente est déjà installée.")
            << sandbox.LastBox();
        EXPECT_NO_THROW(payload::VerifyTree(sandbox.Root(), manifest));
        EXPECT_EQ(sandbox.User().Registry(kUninstallEntry, "DisplayName"), "Norvale V1.1 Alpha 7.2.1 (Cloud WPF)");
        EXPECT_EQ(sandbox.ShortcutDescription(), "build 70201");
        EXPECT_THAT(sandbox.Leftovers(), ::testing::IsEmpty());
        if (!older.empty()) {
            EXPECT_THAT(sandbox.Backups(), ::testing::Contains(older));
        }
    }
}

// A file of the failed version held open without the share-delete right, as
// an antivirus or Explorer would: the rollback puts the previous version back
// at once, and deleting the failed copy waits for the hold to end; a hold
// longer than that is reported and the copy goes at the next run. (Wine
// renames a folder whose files are held, which Windows refuses: the hold
// before the swap cannot be shown here.)
TEST(WindowsInstaller, AHeldFileNeverLeavesTheRootWithoutARunnableVersion) {
    const std::string restored = "Création des raccourcis impossible.\r\nVersion précédente restaurée.";
    for (const bool longHold : {false, true}) {
        SCOPED_TRACE(longHold ? "held for longer than the installer waits" : "held for a moment");
        WindowsInstallerSandbox sandbox(longHold ? "held-long" : "held-short");
        sandbox.MakeOlderInstall();
        const auto older = WindowsInstallerSandbox::FilesOf(sandbox.Root());
        sandbox.User().Set("NORVALE_FIXTURE_SHORTCUTS", "fail");
        sandbox.User().Set("NORVALE_FIXTURE_HOLD_MS", longHold ? "12000" : "1500");
        const auto run = sandbox.Run(true, "");
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_EQ(WindowsInstallerSandbox::FilesOf(sandbox.Root()), older);
        const auto check = sandbox.User().Run(sandbox.Root() / "Norvale-V11.exe", {"--check-ui"}, 120s);
        EXPECT_EQ(check.exitCode, 0) << check.output;
        if (!longHold) {
            EXPECT_EQ(sandbox.LastBox(), restored);
            EXPECT_THAT(sandbox.Leftovers(), ::testing::IsEmpty());
            continue;
        }
        EXPECT_THAT(sandbox.LastBox(), ::testing::StartsWith(restored + "\r\nDossier à supprimer"));
        EXPECT_THAT(sandbox.Leftovers(), ::testing::Contains(::testing::HasSubstr(".failed-")));
        // Once the hold has ended, the next run removes the copy (here a
        // declined installation: the removal comes before the question).
        std::this_thread::sleep_for(12s);
        sandbox.User().Set("NORVALE_FIXTURE_HOLD_MS", std::nullopt);
        sandbox.Run(false, "non");
        EXPECT_THAT(sandbox.Leftovers(), ::testing::IsEmpty());
    }
}

}  // namespace
}  // namespace norvale
