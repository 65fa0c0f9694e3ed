// The launcher around a fixture installer, run as a child in a folder of its
// own with unattended boxes: what reaches the installer, what the box says,
// the exit code, and that no temporary folder stays behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "launcher/launcher.h"
#include "platform/platform_constants.h"
#include "platform/process.h"
#include "test_support/scoped_environment.h"
#include "test_support/scratch_folder.h"
#include "test_support/whole_files.h"

namespace norvale::launcher {
namespace {

using test_support::ScopedEnvironment;

// A file that was never written reads as no lines, which is how a run without a box or without an
// installer start shows up.
std::vector<std::string> Lines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::istringstream in(test_support::WithoutCarriageReturns(test_support::ReadWholeFile(file).value_or("")));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The "text" of one unattended box line, unescaped.
std::string TextOf(const std::string& line) {
    const std::string key = "\"text\":\"";
    std::size_t at = line.find(key);
    if (at == std::string::npos) return {};
    std::string text;
    for (at += key.size(); at < line.size() && line[at] != '"'; ++at) {
        if (line[at] != '\\' || at + 1 >= line.size()) {
            text += line[at];
            continue;
        }
        const char escaped = line[++at];
        text += escaped == 'n' ? '\n' : escaped == 'r' ? '\r' : escaped;
    }
    return text;
}

// What one launcher run left behind, read from the two logs and the data folder once the launcher
// has ended.
struct LauncherRun {
    std::int64_t exitCode = 0;
    std::vector<std::string> boxes;       // texts
    std::vector<std::string> installers;  // "folder|argument|…" per installer start
    bool folderLeft = false;
};

// Runs the test launcher in a scratch folder and gathers its traces. The environment overrides are
// locals, so they hold while the child runs and end with the call. With noLocalFolder, both
// variables that name the data folder are empty.
LauncherRun StartLauncher(const std::vector<std::string>& arguments, const std::string& behaviour,
                          bool noLocalFolder = false) {
    test_support::ScratchFolder folder("launcher");
    const std::string local = noLocalFolder ? std::string() : (folder / "local").string();
    ScopedEnvironment localAppData("LOCALAPPDATA", local);
    ScopedEnvironment dataHome("XDG_DATA_HOME", local);
    std::optional<ScopedEnvironment> home;
    // HOME has to go as well, because the usual default of XDG_DATA_HOME lies below it.
    if (noLocalFolder) home.emplace("HOME", std::string());
    ScopedEnvironment log("NORVALE_BOXES_LOG", (folder / "boxes.jsonl").string());
    ScopedEnvironment answers("NORVALE_BOXES_ANSWERS", std::string());
    ScopedEnvironment installerLog("NORVALE_FIXTURE_INSTALLER_LOG", (folder / "installer.log").string());
    ScopedEnvironment what("NORVALE_FIXTURE_INSTALLER", behaviour);

    LauncherRun run;
    run.exitCode = platform::RunChild({NORVALE_TEST_LAUNCHER, arguments, folder.Path(), true}).exitCode;
    for (const std::string& line : Lines(folder / "boxes.jsonl")) {
        run.boxes.push_back(TextOf(line));
        // Checked here for every box of every test. The closing quote makes it the end of the
        // caption, and the release name is written out, so it has to follow the build number.
        EXPECT_THAT(line, ::testing::HasSubstr("\"caption\":\"Norvale - Alpha 7.2.1\""));
        EXPECT_THAT(line, ::testing::HasSubstr("\"icon\":\"error\""));
    }
    run.installers = Lines(folder / "installer.log");
    std::error_code error;
    // With the error code, a folder that was never created gives an empty loop instead of an
    // exception, as in the run without a data folder.
    for (const auto& entry : std::filesystem::directory_iterator(folder / "local", error)) {
        run.folderLeft = run.folderLeft || entry.path().filename().string().rfind("QV-Alpha41-Lanceur-", 0) == 0;
    }
    return run;
}

// The switch is compared as a whole: only the exact text, given once, reaches the installer, and
// there under its other name. The installer's own switch is refused when given to the launcher.
TEST(Launcher, ArgumentRules) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> installerArguments;  // nothing: the installer never ran
    };
    const Case cases[] = {
        {{}, ""},
        {{"--mise-a-jour"}, "|-MiseAJour"},
        {{"--MISE-A-JOUR"}, std::nullopt},
        {{"--mise-a-jour "}, std::nullopt},
        {{"--mise-a-jour", "--mise-a-jour"}, std::nullopt},
        {{"-MiseAJour"}, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::string name = c.arguments.empty() ? "(none)" : c.arguments[0];
        const LauncherRun run = StartLauncher(c.arguments, "exit 0");
        EXPECT_FALSE(run.folderLeft) << name;
        // A refused argument shows the launcher's own box and leaves no line in the installer's
        // log, which proves that it was not started.
        if (!c.installerArguments) {
            EXPECT_EQ(run.exitCode, 1) << name;
            EXPECT_THAT(run.boxes, ::testing::ElementsAre("Argument inconnu")) << name;
            EXPECT_TRUE(run.installers.empty()) << name;
            continue;
        }
        EXPECT_EQ(run.exitCode, 0) << name;
        EXPECT_TRUE(run.boxes.empty()) << name;
        // Fatal, because the next lines read the first element.
        ASSERT_EQ(run.installers.size(), 1u) << name;
        // Run in its private temporary folder, with exactly the switch expected.
        const std::string& line = run.installers[0];
        EXPECT_THAT(line.substr(0, line.find('|')), ::testing::HasSubstr("QV-Alpha41-Lanceur-")) << name;
        // Without arguments the line holds no bar and find gives npos; min turns that into the
        // line's length, so substr gives an empty text instead of throwing. "folder|-MiseAJour"
        // gives "|-MiseAJour".
        EXPECT_EQ(line.substr(std::min(line.find('|'), line.size())), *c.installerArguments) << name;
    }
}

TEST(Launcher, TheInstallersResultBecomesTheExitCodeAndTheBox) {
    struct Case {
        const char* behaviour;
        int exitCode;
        std::optional<std::string> box;
    };
    // Exit code 1 is silent only without output; with output it gets a box like any other failure.
    // The "nul" text is split in two literals because the "a" of "apres" would otherwise be read
    // as another digit of the hex escape. An abort ends with 3 on Windows and elsewhere with 128
    // plus signal 6, hence 134.
    const Case cases[] = {
        {"exit 0", 0, std::nullopt},
        {"exit 1", 1, std::nullopt},  // the installer showed its own box
        {"exit 3", 1, "exit status 3"},
        {"say Erreur du programme hôte", 1, "exit status 1\nsortie Erreur du programme hôte"},
        {"nul", 1,
         "exit status 1\navant\xEF\xBF\xBD"
         "apres"},
        {"abort", 1, platform::kIsWindows ? "exit status 3" : "exit status 134"},
    };
    for (const Case& c : cases) {
        const LauncherRun run = StartLauncher({}, c.behaviour);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.behaviour;
        EXPECT_FALSE(run.folderLeft) << c.behaviour;
        if (c.box) {
            EXPECT_THAT(run.boxes, ::testing::ElementsAre(*c.box)) << c.behaviour;
        } else {
            EXPECT_THAT(run.boxes, ::testing::IsEmpty()) << c.behaviour;
        }
    }
}

// The fixture writes "D", 69999 times "a" and "FIN", 70003 bytes in all. The last 65536 are kept,
// so the first 4467 go, the "D" among them, and the text still ends in "aFIN".
TEST(Launcher, OnlyTheLastOutputIsShown) {
    const LauncherRun run = StartLauncher({}, "flood");
    ASSERT_EQ(run.boxes.size(), 1u);
    const std::string& text = run.boxes[0];
    EXPECT_EQ(text.size(), std::string("exit status 1\n").size() + 64 * 1024);
    EXPECT_EQ(text.substr(text.size() - 4), "aFIN");
    EXPECT_EQ(text.find('D'), std::string::npos);
}

// Run gives up before it makes a folder or writes the installer, so the box holds the launcher's
// own text and the installer's log stays empty.
TEST(Launcher, WithoutALocalApplicationDataFolderNothingIsCreated) {
    const LauncherRun run = StartLauncher({}, "exit 0", true);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.boxes, ::testing::ElementsAre("LOCALAPPDATA introuvable"));
    EXPECT_TRUE(run.installers.empty());
}

TEST(Launcher, ExitStatusAndBoxTexts) {
    // 65535 and 65536 sit on either side of the change from decimal to hexadecimal.
    const std::pair<std::int64_t, const char*> statuses[] = {{0, "exit status 0"},         {134, "exit status 134"},
                                                             {65535, "exit status 65535"}, {65536, "0x10000"},
                                                             {0xC0000005, "0xc0000005"},   {0xC0000409, "0xc0000409"}};
    for (const auto& [code, text] : statuses) EXPECT_EQ(ExitStatusText(code), text) << code;
    // The length is given because a plain literal would end at its NUL. The expected text is split
    // since "b" is a hex digit too.
    EXPECT_EQ(BoxText(std::string("a\0b", 3)),
              "a\xEF\xBF\xBD"
              "b");
    // The complete two-byte letter stays as it is; the last byte opens a sequence that never
    // continues and becomes one U+FFFD.
    EXPECT_EQ(BoxText("\xC3\xA9t\xE9"), "\xC3\xA9t\xEF\xBF\xBD");
}

}  // namespace
}  // namespace norvale::launcher
