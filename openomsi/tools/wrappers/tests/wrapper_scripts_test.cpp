// Each cmd wrapper, run by cmd.exe from another folder: it must run its tool
// from its own folder with the right switch, show an empty line and the
// pause, and end with the tool's exit code.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/environment.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "test_support/scoped_environment.h"
#include "test_support/scratch_folder.h"
#include "test_support/whole_files.h"

namespace norvale::openomsi {
namespace {

namespace fs = std::filesystem;

using test_support::ReadWholeFile;
using test_support::ScopedEnvironment;
using test_support::ScratchFolder;

class WrapperTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_);
        fs::create_directories(elsewhere_);
        const fs::path here = platform::CurrentExecutable().parent_path();
        for (const char* tool : {"INSTALLER-PLUGIN.exe", "TELEMETRIE.exe"}) {
            fs::copy_file(here / "wrapper_tool_standin.exe", root_ / tool);
        }
        for (const auto& entry : fs::directory_iterator(here / "wrappers")) {
            fs::copy_file(entry.path(), root_ / entry.path().filename());
        }
    }

    ScratchFolder scratch_;
    // A blank and an accent in the install root, as a profile folder may have.
    fs::path root_ = scratch_.Path() / platform::PathFromUtf8("Norvale É");
    fs::path elsewhere_ = scratch_ / "ailleurs";
};

TEST_F(WrapperTest, RunsItsToolFromItsFolderShowsThePauseAndKeepsTheExitCode) {
    const struct {
        const char* wrapper;
        const char* tool;
        const char* arguments;
        int code;
    } cases[] = {
        {"INSTALLER-PLUGIN.cmd", "INSTALLER-PLUGIN.exe", "", 0},
        {"VERIFIER-PLUGIN.cmd", "INSTALLER-PLUGIN.exe", "argument=-Verifier\n", 1},
        {"ACTIVER-TELEMETRIE.cmd", "TELEMETRIE.exe", "", 2},
        {"VERIFIER-TELEMETRIE.cmd", "TELEMETRIE.exe", "argument=-Verifier\n", 1},
    };
    const fs::path cmd = platform::EnvironmentValue("ComSpec").value_or("C:\\windows\\system32\\cmd.exe");
    for (const auto& c : cases) {
        ScopedEnvironment code("NORVALE_STANDIN_CODE", std::to_string(c.code));
        fs::remove(root_ / "appel.txt");
        const auto result =
            platform::RunChild({cmd, {"/c", platform::PathToUtf8(root_ / c.wrapper)}, elsewhere_, true});
        EXPECT_EQ(result.exitCode, c.code) << c.wrapper << "\n" << result.output;
        EXPECT_EQ(ReadWholeFile(root_ / "appel.txt"),
                  "dossier=" + platform::PathToUtf8(root_) + "\nprogramme=" + c.tool + "\n" + c.arguments)
            << c.wrapper;
        EXPECT_FALSE(fs::exists(elsewhere_ / "appel.txt")) << c.wrapper;
        // The tool's last line, then the empty line, then the pause's prompt.
        const auto tail = result.output.find("outil termine\r\n\r\n");
        ASSERT_NE(tail, std::string::npos) << c.wrapper << "\n" << result.output;
        EXPECT_GT(result.output.size(), tail + 17) << "the pause shows its prompt: " << result.output;
    }
}

}  // namespace
}  // namespace norvale::openomsi
