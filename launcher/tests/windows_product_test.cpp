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
#include <cstdlib>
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
constexpr const char* kReleaseHost = "releases.norvale.test";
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
    // icon) and saved, and Wine names each DLL a process loads.
    {
        const fs::path shot = scratch / "installed-window.png";
        user.Set("WINEDEBUG", "+loaddll");
        user.Set("NORVALE_SCREENSHOT", WindowsPath(shot));
        const auto shown = user.Run(root / "Norvale-V11.exe", {}, 120s);
        user.Set("WINEDEBUG", "-all");
        user.Set("NORVALE_SCREENSHOT", std::nullopt);
        EXPECT_EQ(shown.exitCode, 0) << shown.output.substr(0, 4000);
        EXPECT_GT(fs::file_size(shot), 10000u) << "the window was painted and saved";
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
    user.Set("NORVALE_BOXES_ANSWERS", "oui");
    const auto removed = user.Run(root / "Programme" / "DESINSTALLER.exe", {});
    EXPECT_EQ(removed.exitCode, 0) << removed.output;
    EXPECT_TRUE(test_support::WaitUntil([&] { return BoxTexts(boxes).back() == "Aperçu désinstallé."; }, 120s))
        << BoxTexts(boxes).back();
    EXPECT_FALSE(fs::exists(root));
    EXPECT_FALSE(user.Registry(kUninstallEntry, "UninstallString").has_value());
    EXPECT_TRUE(user.Links().empty());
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
    user.Set("NORVALE_RELEASE_HOST_SUFFIX", ".norvale.test");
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

}  // namespace
}  // namespace norvale
