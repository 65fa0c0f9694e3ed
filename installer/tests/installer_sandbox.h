#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "test_support/scoped_environment.h"
#include "test_support/scratch_folder.h"

namespace norvale::installer::testing {

// One test's own world: a home folder (so its own local application data,
// Start menu, registry files and installer lock), unattended boxes, and a
// process-name prefix under which the test installer looks for the client
// and the simulator, so tests side by side never see each other's stand-ins.
class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    std::filesystem::path Local() const { return home_ / ".local" / "share"; }
    std::filesystem::path Root() const { return Local() / "Norvale" / "Application-V1.1-Cloud"; }
    std::filesystem::path Scratch() const { return folder_.Path(); }

    // Sets a variable for this sandbox's runs (and the test process).
    void Set(const std::string& name, const std::optional<std::string>& value);
    void Answers(const std::string& answers) { Set("NORVALE_BOXES_ANSWERS", answers); }
    // Fixture payload: the archive of one variant, the manifest of another.
    void UsePayload(const std::string& archiveVariant, const std::string& manifestVariant = "good");

    platform::ChildResult RunInstaller(const std::vector<std::string>& arguments = {});
    // The texts of the boxes shown so far, in order, and their answers.
    std::vector<std::string> BoxTexts() const;
    // What the fixture client logged: one mode per start ("--check-ui", "open", …).
    std::vector<std::string> ClientStarts() const;

    bool StagingLeft() const;
    std::vector<std::filesystem::path> Backups() const;
    bool LockFree() const;

    // A process named <prefix><name> that runs until killed.
    pid_t StartStandIn(const std::string& name);
    static void Kill(pid_t pid);
    // Kills every process running this very program file; true when one was found.
    static bool KillProgram(const std::filesystem::path& program);
    std::string Prefix() const { return prefix_; }

    // An installed tree of an earlier build: the fixture client, the build
    // file (none when nothing) and a file of its own.
    void MakeOldInstall(const std::optional<std::string>& buildText);

private:
    test_support::ScratchFolder folder_{"installer"};
    std::filesystem::path home_;
    std::string prefix_;
    std::map<std::string, std::unique_ptr<test_support::ScopedEnvironment>> variables_;
};

// Every file below the folder, by forward-slash name, with its bytes.
std::map<std::string, std::string> Snapshot(const std::filesystem::path& folder);

}  // namespace norvale::installer::testing
