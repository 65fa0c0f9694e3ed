/*
 * Tests the search for game installations at two levels: FindGameCandidates on real files in a
 * scratch folder, and the lists of folders to search, from GameSearchFolders and
 * WindowsGameSearchFolders. For the Linux list, environment variables are replaced for the length
 * of a scope; the Windows list reads them through a function passed in, so its order is tested
 * without touching the environment.
 */
#include "openomsi/tools/game_search.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "common/ascii.h"
#include "test_support/scoped_environment.h"
#include "test_support/scratch_folder.h"
#include "test_support/whole_files.h"

namespace norvale::openomsi {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnvironment;
using test_support::ScratchFolder;
using test_support::WriteWholeFile;

TEST(GameCandidates, AreFoundAtEachUsualPlaceSortedAndCountedOnce) {
    ScratchFolder s;
    const fs::path a = s / "a";
    const fs::path b = s / "b";
    // Relative to a searched folder. All six are filled below a and one of them below b, so seven
    // results are expected.
    const char* places[] = {"openOMSI",          "open omsi/openOMSI", "openOMSI/openOMSI",
                            "Programs/openOMSI", "Games/openOMSI",     "Jeux/openOMSI"};
    for (const char* place : places) WriteWholeFile(a / place / "openomsi.exe", "MZ");
    WriteWholeFile(b / "Jeux/openOMSI/openomsi.exe", "MZ");
    WriteWholeFile(b / "Steam/openOMSI/openomsi.exe", "MZ");    // not a searched place
    fs::create_directories(b / "Games/openOMSI/openomsi.exe");  // a folder, not the game
    WriteWholeFile(b / "openOMSI/omsi-hub.exe", "MZ");          // the hub is not the game

    // b comes first, a twice, and b again with a trailing slash: the result must depend neither on
    // the order of the folders nor on their spelling. The absent folder adds nothing and raises no
    // error.
    const auto found = FindGameCandidates({b, a, a, s / "b/", s / "absent"});
    std::vector<fs::path> expected;
    for (const char* place : places) expected.push_back(a / place / "openomsi.exe");
    expected.push_back(b / "Jeux/openOMSI/openomsi.exe");
    // Sorting ignores case: "open omsi" < "openOMSI" < "Games" is not ASCII order.
    std::vector<fs::path> lowerSorted = expected;
    std::sort(lowerSorted.begin(), lowerSorted.end(),
              [](const fs::path& x, const fs::path& y) { return AsciiLower(x.string()) < AsciiLower(y.string()); });
    EXPECT_EQ(found, lowerSorted);
}

TEST(GameSearchFolders, CoverTheLinuxProfileAndTheWinePrefix) {
    ScopedEnvironment home("HOME", "/home/c");
    ScopedEnvironment data("XDG_DATA_HOME", "/data");
    {
        // Without WINEPREFIX the prefix is .wine under HOME. The inner scope ends this setting
        // before the next one is made.
        ScopedEnvironment wine("WINEPREFIX", std::nullopt);
        EXPECT_EQ(GameSearchFolders(),
                  (std::vector<fs::path>{"/data", "/home/c", "/home/c/.wine/drive_c/Program Files",
                                         "/home/c/.wine/drive_c/Program Files (x86)", "/home/c/.wine/drive_c"}));
    }
    ScopedEnvironment wine("WINEPREFIX", "/jeux/prefixe");
    const auto folders = GameSearchFolders();
    ASSERT_EQ(folders.size(), 5u);
    // The given prefix takes the place of the default one and adds no entries, hence still five
    // folders.
    EXPECT_EQ(folders[4], fs::path("/jeux/prefixe/drive_c"));
}

TEST(GameSearchFolders, OnWindowsTheSetVariablesComeFirstThenTheFixedDrives) {
    const std::map<std::string, std::optional<std::string>> variables = {
        {"LOCALAPPDATA", "C:\\Users\\Élise\\AppData\\Local"},
        {"ProgramFiles", "  "},  // blank: skipped
        {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
        {"USERPROFILE", std::nullopt},
    };
    // Records each name asked for, so that the order of the lookups can be checked as well.
    std::vector<const char*> asked;
    const auto read = [&](const char* name) {
        asked.push_back(name);
        const auto found = variables.find(name);
        return found == variables.end() ? std::nullopt : found->second;
    };
    const auto folders = WindowsGameSearchFolders(read, {"C:\\", "E:\\"});
    EXPECT_EQ(folders,
              (std::vector<fs::path>{"C:\\Users\\Élise\\AppData\\Local", "C:\\Program Files (x86)", "C:\\", "E:\\"}));
    // Turned into strings first, since comparing const char* values would compare addresses.
    EXPECT_EQ(std::vector<std::string>(asked.begin(), asked.end()),
              (std::vector<std::string>{"LOCALAPPDATA", "ProgramFiles", "ProgramFiles(x86)", "USERPROFILE"}));
}

}  // namespace
}  // namespace norvale::openomsi
