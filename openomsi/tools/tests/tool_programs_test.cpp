// INSTALLER-PLUGIN and TELEMETRIE run through their double-click wrappers,
// from the laid-out install root, in a temporary HOME with a fake openOMSI.

#include <gtest/gtest.h>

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
using test_support::WriteWholeFile;

// Set by the build. It is the folder the wrappers are started from, and tests that need altered
// files work on a copy instead.
const fs::path kRoot = NORVALE_OPENOMSI_ROOT;
const std::string kGreen = "\x1b[32m";
const std::string kRed = "\x1b[31m";
const std::string kReset = "\x1b[0m";

class ToolPrograms : public ::testing::Test {
protected:
    void SetUp() override { WriteWholeFile(home_ / "openOMSI/openomsi.exe", "MZ"); }

    // Runs a shell command line with the install root as working folder.
    platform::ChildResult Shell(const std::string& command, const fs::path& root = kRoot) {
        return platform::RunChild({"/bin/bash", {"-c", command}, root, true});
    }

    // Keeps spaces and dollar signs in a path from being read by the shell. The path itself must
    // not contain a single quote.
    static std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

    // Declared in order of use: the paths and HOME are derived from the scratch folder. The
    // variables set to nullopt would otherwise pass the developer's own display, data folder or
    // Wine prefix on to the child processes.
    ScratchFolder scratch_;
    fs::path home_ = scratch_ / "home";
    ScopedEnvironment homeVariable_{"HOME", home_.string()};
    ScopedEnvironment display_{"DISPLAY", std::nullopt};
    ScopedEnvironment wayland_{"WAYLAND_DISPLAY", std::nullopt};
    ScopedEnvironment xdgData_{"XDG_DATA_HOME", std::nullopt};
    ScopedEnvironment wine_{"WINEPREFIX", std::nullopt};
    fs::path target_ = home_ / "openOMSI/plugins/norvale_identification.lua";
};

TEST_F(ToolPrograms, TheVerificationWrapperPassesEachExitCodeThrough) {
    struct Case {
        const char* name;
        bool installed;
        const char* input;
        std::int64_t code;
        std::string line;
    };
    // The doubled backslash leaves \n for the shell's printf to expand. A cancelled run has its
    // own exit code, 2, apart from success and failure, and its line carries no colour.
    const Case cases[] = {
        {"identical", true, "O\\n", 0, kGreen + "OK - PLUGIN NORVALE IDENTIQUE ET INSTALLE" + kReset},
        {"absent", false, "O\\n", 1, kRed + "ECHEC : Plugin Norvale absent. Utilisez INSTALLER-PLUGIN.sh." + kReset},
        {"cancelled", true, "N\\n\\n", 2, "Operation annulee. Aucun changement."},
    };
    for (const Case& c : cases) {
        // Removes the copy of the case before, which would otherwise make the absent case find a
        // plugin.
        fs::remove_all(home_ / "openOMSI/plugins");
        // The installed file is a byte copy of the shipped one, which is what the identical case
        // needs.
        if (c.installed) WriteWholeFile(target_, ReadWholeFile(NORVALE_PLUGIN_FILE).value_or(""));
        const auto r = Shell(std::string("printf '") + c.input + "' | ./VERIFIER-PLUGIN.sh");
        EXPECT_EQ(r.exitCode, c.code) << c.name << "\n" << r.output;
        // The line end is part of the search, so nothing may follow the colour reset on that line.
        EXPECT_NE(r.output.find(c.line + "\n"), std::string::npos) << c.name << "\n" << r.output;
        EXPECT_NE(r.output.find("openOMSI detecte : " + (home_ / "openOMSI/openomsi.exe").string()), std::string::npos)
            << c.name;
        EXPECT_TRUE(r.output.ends_with("\n\n")) << "the wrapper prints an empty line: " << c.name;
    }
    EXPECT_FALSE(fs::exists(home_ / ".openomsi")) << "verification writes nothing";
}

TEST_F(ToolPrograms, AnAlteredShippedPluginStopsBothModesBeforeAnyQuestion) {
    // A separate install root, so the shipped plugin can be altered without touching the real one.
    const fs::path root = scratch_ / "app";
    fs::create_directories(root / "Plugin-openOMSI");
    for (const char* file : {"INSTALLER-PLUGIN", "INSTALLER-PLUGIN.sh", "VERIFIER-PLUGIN.sh"}) {
        fs::copy_file(kRoot / file, root / file);
    }
    std::string plugin = ReadWholeFile(NORVALE_PLUGIN_FILE).value_or("");
    // Changes one byte and keeps the length, so only a look at the content can reveal it. The
    // plugin must have been read by now: back() is undefined on an empty string.
    plugin.back() = plugin.back() == '\n' ? ' ' : '\n';
    WriteWholeFile(root / "Plugin-openOMSI/norvale_identification.lua", plugin);
    for (const char* wrapper : {"./INSTALLER-PLUGIN.sh", "./VERIFIER-PLUGIN.sh"}) {
        const auto r = Shell(std::string("printf 'O\\nO\\n' | ") + wrapper, root);
        EXPECT_EQ(r.exitCode, 1) << wrapper << r.output;
        // The failure must open the output, which proves that no question and no detection came
        // before it, although two answers were waiting.
        EXPECT_EQ(r.output.rfind(kRed + "ECHEC : Plugin fourni endommage. Extraire un ZIP intact." + kReset + "\n", 0),
                  0u)
            << wrapper << r.output;
        EXPECT_EQ(r.output.find("openOMSI detecte"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(target_));
}

TEST_F(ToolPrograms, TelemetryActivationNeverTruncatesAndTheCheckRefusesAnEmptyFile) {
    const fs::path file = home_ / ".openomsi/telemetry.json";
    // Input from /dev/null is at its end from the start, so a wrapper that waits for a key cannot
    // hang the test.
    auto r = Shell("./ACTIVER-TELEMETRIE.sh </dev/null");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find(kGreen + "OK - FICHIER PRESENT, SANS ECRASEMENT." + kReset), std::string::npos);
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::file_size(file), 0u);

    r = Shell("./VERIFIER-TELEMETRIE.sh </dev/null");
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find(kRed + "ECHEC : Fichier vide : aucun export openOMSI." + kReset), std::string::npos)
        << r.output;

    // This text need not pass the check; it only has to survive a second activation byte for byte.
    WriteWholeFile(file, R"({"updated": 1, "pid": 1})");
    r = Shell("./ACTIVER-TELEMETRIE.sh </dev/null");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(ReadWholeFile(file), R"({"updated": 1, "pid": 1})");
}

// With the stand-in playing a bus: installation is refused because the game
// runs, and the telemetry check accepts the live file it writes.
TEST_F(ToolPrograms, WithTheGameRunningInstallationIsRefusedAndTelemetryChecksOut) {
    WriteWholeFile(scratch_ / "scenario.json", R"({"segments": [
        {"bus": {"number": "101", "file": "a.bus"}, "duty": "12"},
        {"path": [[0, 500]], "speed": 10}], "end": "exit"})");
    // The game runs in the background, and the loop waits up to 100 times 0.1 s, about 10 s, for a
    // telemetry file that is not empty. Each tool's status is echoed right after it, because the
    // shell's own exit code comes from the final wait. Both tools must run before the kill, while
    // the process is alive and still writing.
    const std::string script = "'" NORVALE_OPENOMSI_BIN "' --scenario " + Quote(scratch_ / "scenario.json") +
                               " </dev/null >/dev/null 2>&1 & game=$!\n"
                               "for i in $(seq 100); do [ -s " +
                               Quote(home_ / ".openomsi/telemetry.json") +
                               " ] && break; sleep 0.1; done\n"
                               "printf 'O\\nO\\n' | ./INSTALLER-PLUGIN.sh; echo \"installer=$?\"\n"
                               "./VERIFIER-TELEMETRIE.sh </dev/null; echo \"check=$?\"\n"
                               "kill $game; wait $game\n";
    const auto r = Shell(script);
    EXPECT_NE(
        r.output.find(kRed + "ECHEC : Fermez openOMSI, OMSI Hub et OMSI avant installation, puis relancez." + kReset),
        std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("installer=1"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(kGreen + "OK - TELEMETRIE RECENTE ET ACTUALISEE, BUS JOUEUR PRESENT." + kReset),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("check=0"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(target_));
}

TEST_F(ToolPrograms, UnknownArgumentsAreRefused) {
    for (const char* tool : {"./INSTALLER-PLUGIN", "./TELEMETRIE"}) {
        const auto r = Shell(std::string(tool) + " --force </dev/null");
        EXPECT_EQ(r.exitCode, 1) << tool;
        // The programs are started directly here, so the whole output is this one line, without
        // the empty line a wrapper adds.
        EXPECT_EQ(r.output, kRed + "ECHEC : Argument inconnu : --force" + kReset + "\n") << tool;
    }
}

// The Windows wrappers cannot run here; what the payload requires of them can
// be read: ASCII, CR LF line ends, the right program and switch, the exit code
// kept across the pause.
TEST(WindowsWrappers, CallTheirToolFromTheirFolderAndKeepItsExitCode) {
    struct Case {
        const char* wrapper;
        const char* call;
    };
    // The line end belongs to each call: without it, the plain call could not be told from one
    // that adds a switch.
    const Case cases[] = {
        {"INSTALLER-PLUGIN.cmd", "\"%~dp0INSTALLER-PLUGIN.exe\"\r\n"},
        {"VERIFIER-PLUGIN.cmd", "\"%~dp0INSTALLER-PLUGIN.exe\" -Verifier\r\n"},
        {"ACTIVER-TELEMETRIE.cmd", "\"%~dp0TELEMETRIE.exe\"\r\n"},
        {"VERIFIER-TELEMETRIE.cmd", "\"%~dp0TELEMETRIE.exe\" -Verifier\r\n"},
    };
    for (const Case& c : cases) {
        // A missing file reads as empty text, which passes both loops below and then fails where
        // the call is looked up.
        const std::string text = ReadWholeFile(fs::path(NORVALE_WRAPPER_DIR) / c.wrapper).value_or("");
        // Unsigned, because a byte of 0x80 or more could be negative as a plain char and would
        // pass the comparison.
        for (unsigned char ch : text) ASSERT_LT(ch, 0x80) << c.wrapper;
        std::size_t lf = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n') {
                ++lf;
                EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << c.wrapper << " line " << lf;
            }
        }
        // Gives the offset of the first match, so the comparisons below check the order of the
        // commands: enter the folder, call the tool, save its code, print an empty line, pause,
        // exit with the saved code.
        const auto at = [&](const std::string& piece) { return text.find(piece); };
        ASSERT_NE(at(c.call), std::string::npos) << c.wrapper;
        EXPECT_LT(at("cd /d \"%~dp0\""), at(c.call)) << c.wrapper;
        // The code has to be saved before anything else runs, since later commands can replace
        // ERRORLEVEL.
        EXPECT_LT(at(c.call), at("set \"NORVALE_CODE=%ERRORLEVEL%\"")) << c.wrapper;
        EXPECT_LT(at("set \"NORVALE_CODE=%ERRORLEVEL%\""), at("echo.")) << c.wrapper;
        EXPECT_LT(at("echo."), at("pause")) << c.wrapper;
        EXPECT_LT(at("pause"), at("exit /b %NORVALE_CODE%")) << c.wrapper;
    }
}

}  // namespace
}  // namespace norvale::openomsi
