// The uninstaller against a sandbox home: what it refuses, and what it
// removes and keeps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/known_folders.h"
#include "platform/message_box.h"
#include "platform/named_mutex.h"
#include "platform/user_registry.h"
#include "test_support/scoped_environment.h"
#include "test_support/scratch_folder.h"
#include "test_support/whole_files.h"
#include "uninstaller/uninstall.h"

namespace norvale::uninstaller {
namespace {

using test_support::ScopedEnvironment;
using test_support::WriteWholeFile;

const std::string kEntry = std::string(platform::kUninstallKey) + "\\NorvaleV11Cloud";

// Builds a full installation inside a scratch home before each test and points context_ at it,
// with a fake for the boxes and a settable name for the running process. Tests queue an answer or
// alter context_, call RunUninstaller, then look at the files and registry values.
class UninstallerTest : public ::testing::Test {
protected:
    UninstallerTest() {
        std::filesystem::create_directories(folder_ / "run");
        // The XDG rules ask for a runtime directory that its owner alone can access, so the mode
        // is set to 0700 whatever the umask gave.
        std::filesystem::permissions(folder_ / "run", std::filesystem::perms::owner_all);
        // An installation as the installer leaves it, with what must survive.
        WriteWholeFile(Root() / "Programme" / "DESINSTALLER", "programme");
        WriteWholeFile(Root() / "version-build.txt", "70201");
        // This sibling's name begins with the root's own name, so a removal that matched by prefix
        // instead of by exact path would be caught here.
        WriteWholeFile(Local() / "Norvale" / "Application-V1.1-Cloud.backup-0123" / "version-build.txt", "70100");
        WriteWholeFile(Local() / "Norvale" / "Mises-a-jour" / "abc" / "QV-Update", "lanceur");
        WriteWholeFile(Local() / "applications" / "Norvale" / "Norvale - Cloud.desktop", "[Desktop Entry]\n");
        registry_.WriteString(kEntry, "DisplayName", "Norvale V1.1 Alpha 7.2.1 (Cloud WPF)");
        registry_.WriteString(platform::kRunKey, "NorvaleV11", "\"client\"");
        registry_.WriteString(platform::kClientKey, "NorvaleAutoCheck", "0");
        context_.programFolder = Root() / "Programme";
        context_.boxes = &boxes_;
        context_.registry = &registry_;
        // running_ is read at call time, so a test can change it after construction. While it is
        // empty it does not equal the name RunUninstaller asks for, and the client counts as
        // stopped.
        context_.processRunning = [this](std::string_view name) { return name == running_; };
        context_.buildNumber = 70201;
    }

    // With XDG_DATA_HOME unset, the default data folder is .local/share under HOME; this path must
    // agree with that for Root() to match ExpectedInstallRoot().
    std::filesystem::path Local() const { return folder_ / "home" / ".local" / "share"; }
    std::filesystem::path Root() const { return Local() / "Norvale" / "Application-V1.1-Cloud"; }
    static std::vector<std::string> Texts(const platform::FakeMessageBoxes& boxes) {
        std::vector<std::string> texts;
        for (const auto& box : boxes.Shown()) texts.push_back(box.text);
        return texts;
    }
    // Looks at the tree, the uninstall key, the Run value and the menu shortcut, since
    // RunUninstaller removes them in separate steps and a refusal that came too late could lose
    // just one.
    void ExpectNothingRemoved() {
        EXPECT_TRUE(std::filesystem::exists(Root() / "version-build.txt"));
        EXPECT_TRUE(registry_.ReadString(kEntry, "DisplayName"));
        EXPECT_TRUE(registry_.ReadString(platform::kRunKey, "NorvaleV11"));
        EXPECT_TRUE(std::filesystem::exists(Local() / "applications" / "Norvale" / "Norvale - Cloud.desktop"));
    }

    // Declaration order matters: home_ and runtime_ build their values from folder_, so it must
    // come first, and being destroyed in reverse order it outlives them.
    test_support::ScratchFolder folder_{"uninstaller"};
    ScopedEnvironment home_{"HOME", (folder_ / "home").string()};
    ScopedEnvironment data_{"XDG_DATA_HOME", std::nullopt};
    ScopedEnvironment config_{"XDG_CONFIG_HOME", std::nullopt};
    ScopedEnvironment runtime_{"XDG_RUNTIME_DIR", (folder_ / "run").string()};
    platform::UserRegistry& registry_ = platform::SystemRegistry();
    platform::FakeMessageBoxes boxes_;
    std::string running_;
    UninstallContext context_;
};

TEST_F(UninstallerTest, RemovesWhatWasRegisteredAndKeepsBackupsDownloadsAndPreferences) {
    boxes_.QueueAnswer(platform::BoxAnswer::Yes);
    EXPECT_EQ(RunUninstaller(context_), 0);
    EXPECT_THAT(Texts(boxes_),
                ::testing::ElementsAre("Supprimer Norvale V1.1 ? Les anciennes versions restent installées.",
                                       "Aperçu désinstallé."));
    EXPECT_FALSE(std::filesystem::exists(Root()));
    EXPECT_FALSE(registry_.ReadString(kEntry, "DisplayName"));
    EXPECT_FALSE(registry_.ReadString(platform::kRunKey, "NorvaleV11"));
    EXPECT_FALSE(std::filesystem::exists(Local() / "applications" / "Norvale" / "Norvale - Cloud.desktop"));
    // RemoveShortcut deletes a single named file, so the menu folder that held it stays even when
    // empty.
    EXPECT_TRUE(std::filesystem::is_directory(Local() / "applications" / "Norvale"));
    EXPECT_EQ(registry_.ReadString(platform::kClientKey, "NorvaleAutoCheck"), "0");
    EXPECT_TRUE(std::filesystem::exists(Local() / "Norvale" / "Application-V1.1-Cloud.backup-0123"));
    EXPECT_TRUE(std::filesystem::exists(Local() / "Norvale" / "Mises-a-jour" / "abc" / "QV-Update"));
    // Nothing held: an installer can start at once.
    EXPECT_NE(platform::NamedMutex::TryAcquire(context_.lockName), nullptr);
}

TEST_F(UninstallerTest, TheInstallRootWrittenWithRedundantPartsStillMatches) {
    // The last component is still Programme, and parent_path gives Root()/Programme/.., which
    // weakly_canonical folds back to Root().
    context_.programFolder = Root() / "Programme" / ".." / "Programme";
    boxes_.QueueAnswer(platform::BoxAnswer::Yes);
    EXPECT_EQ(RunUninstaller(context_), 0);
    EXPECT_FALSE(std::filesystem::exists(Root()));
}

TEST_F(UninstallerTest, RefusalsRemoveNothing) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        int exitCode;
        std::vector<std::string> texts;
    };
    const std::string question = "Supprimer Norvale V1.1 ? Les anciennes versions restent installées.";
    std::unique_ptr<platform::NamedMutex> held;
    const Case cases[] = {
        {"a copy in another folder",
         [this] { context_.programFolder = folder_ / "ailleurs" / "Programme"; },
         1,
         {"Dossier non reconnu."}},
        {"the client runs", [this] { running_ = "Norvale-V11"; }, 1, {"Fermez Alpha 7.2.1 avant de le désinstaller."}},
        {"an installer runs",
         [this, &held] { held = platform::NamedMutex::TryAcquire(context_.lockName); },
         1,
         {"Une installation est déjà en cours."}},
        {"declined", [] {}, 0, {question}},
    };
    for (const Case& c : cases) {
        platform::FakeMessageBoxes boxes;  // answers No
        context_.boxes = &boxes;
        running_.clear();
        context_.programFolder = Root() / "Programme";
        // Runs after the defaults are restored, so each case differs from a valid installation in
        // its own condition alone.
        c.arrange();
        EXPECT_EQ(RunUninstaller(context_), c.exitCode) << c.name;
        EXPECT_EQ(Texts(boxes), c.texts) << c.name;
        ExpectNothingRemoved();
        // Without this release the declined case would stop at the lock and never reach its
        // question.
        held.reset();
    }
}

}  // namespace
}  // namespace norvale::uninstaller
