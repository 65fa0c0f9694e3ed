// The desktop chooser is driven through a stand-in zenity in PATH that
// records how it was called; without a graphical session the path is typed.

#include "openomsi/tools/file_dialog.h"

#include <gtest/gtest.h>

#include "openomsi/tools/tests/tool_fakes.h"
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
using testing::ScriptedConsole;

// The same texts as the plugin installer passes to its dialog.
const OpenFileRequest kRequest{"Selectionnez openomsi.exe (pas omsi-hub.exe)", "openOMSI (openomsi.exe)",
                               "openomsi.exe"};

// Each test sets DISPLAY itself; WAYLAND_DISPLAY is unset here, so that the session running the
// tests cannot decide whether a desktop is present.
class DialogTest : public ::testing::Test {
protected:
    // The game file has to exist, because a typed path is asked for again until it does.
    void SetUp() override { WriteWholeFile(exe_, "MZ"); }

    // A zenity that logs its arguments, prints `output` and exits with `code`.
    void FakeZenity(const std::string& output, int code) {
        // Arguments are appended one per line, which lets a test compare the whole call. The
        // output stands between single quotes in the script, so it must not contain one itself.
        const auto script = bin_ / "zenity";
        WriteWholeFile(script, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> '" + (s_ / "args").string() +
                                   "'; done\nprintf '%s' '" + output + "'\nexit " + std::to_string(code) + "\n");
        fs::permissions(script, fs::perms::owner_all);
    }

    ScratchFolder s_;
    // Members are initialised in this order: bin_ needs s_, and path_ puts bin_ first in PATH,
    // ahead of a zenity installed on the machine.
    fs::path bin_ = s_ / "bin";
    fs::path exe_ = s_ / "jeu/openomsi.exe";
    ScopedEnvironment path_{"PATH", bin_.string() + ":/usr/bin:/bin"};
    ScopedEnvironment wayland_{"WAYLAND_DISPLAY", std::nullopt};
    ScriptedConsole console_;
    DesktopFileDialog dialog_{console_};
};

TEST_F(DialogTest, TheDesktopChooserPicksTheFile) {
    ScopedEnvironment display("DISPLAY", ":42");
    // A line of toolkit chatter comes before the path; the dialog has to return the path alone.
    FakeZenity("Gtk-Message: no parent window\n" + exe_.string() + "\n", 0);
    EXPECT_EQ(dialog_.OpenFile(kRequest), exe_);
    EXPECT_EQ(ReadWholeFile(s_ / "args"),
              "--file-selection\n"
              "--title=Selectionnez openomsi.exe (pas omsi-hub.exe)\n"
              "--file-filter=openOMSI (openomsi.exe) | openomsi.exe\n");
    EXPECT_TRUE(console_.questions.empty());
}

TEST_F(DialogTest, CancellingTheChooserCancels) {
    ScopedEnvironment display("DISPLAY", ":42");
    // Exit code 1 is a cancel: no typed path is asked for, unlike after the 255 of the next test.
    FakeZenity("", 1);
    EXPECT_EQ(dialog_.OpenFile(kRequest), std::nullopt);
    EXPECT_TRUE(console_.questions.empty());
}

TEST_F(DialogTest, AChooserThatCannotShowFallsBackToATypedPath) {
    ScopedEnvironment display("DISPLAY", ":42");
    FakeZenity("cannot open display", 255);
    console_.answers = {exe_.string()};
    EXPECT_EQ(dialog_.OpenFile(kRequest), exe_);
    EXPECT_EQ(console_.questions.size(), 1u);
}

TEST_F(DialogTest, WithoutADesktopThePathIsTypedUntilItExists) {
    ScopedEnvironment display("DISPLAY", std::nullopt);
    FakeZenity(exe_.string(), 0);  // present but never used without a display
    // The first answer names no file, so the question is repeated; the second is quoted, and the
    // quotes have to be stripped.
    console_.answers = {(s_ / "absent.exe").string(), "\"" + exe_.string() + "\""};
    EXPECT_EQ(dialog_.OpenFile(kRequest), exe_);
    EXPECT_TRUE(console_.Has(kRequest.title));
    EXPECT_TRUE(console_.Has("Fichier introuvable : " + (s_ / "absent.exe").string()));
    // No args file means that the script was never started.
    EXPECT_FALSE(fs::exists(s_ / "args"));

    // An empty answer and the end of the input both cancel.
    for (const std::optional<std::string>& cancel : {std::optional<std::string>(""), std::optional<std::string>()}) {
        console_.answers = {cancel};
        EXPECT_EQ(dialog_.OpenFile(kRequest), std::nullopt);
    }
}

}  // namespace
}  // namespace norvale::openomsi
