/*
 * Checks the text handling behind process names, key files, Exec lines and the desktop folder,
 * with literal strings as input. The process and user-dirs tests are tables of input and expected
 * result. The key file and Exec tests go both ways: what one function writes, its counterpart must
 * read back unchanged, so writer and reader have to change together.
 */
#include <gtest/gtest.h>

#include "platform/posix/key_file.h"
#include "platform/posix/proc_image_name.h"
#include "platform/posix/xdg.h"

namespace norvale::platform::posix {
namespace {

// A known exe path decides: folder, extension and a trailing " (deleted)" are dropped, so a binary
// replaced while running keeps its name. If the exe is a Wine loader, argv0 names the program
// instead, with either kind of slash. With an empty exe, comm is used without its newline. Other
// interpreters get no such treatment: bash running a script stays "bash".
TEST(ProcImageName, FollowsTheExecutableThenArgv0ForWineThenComm) {
    const struct {
        const char* name;
        const char* exe;
        const char* argv0;
        const char* comm;
        const char* image;
    } cases[] = {
        {"native", "/opt/openomsi/openomsi", "./openomsi", "openomsi\n", "openomsi"},
        {"extension dropped", "/tmp/x/Norvale-V11.exe", "x", "x", "Norvale-V11"},
        {"replaced binary", "/home/u/.local/share/Norvale/Application-V1.1-Cloud/Norvale-V11 (deleted)", "", "",
         "Norvale-V11"},
        {"wine, Windows path", "/usr/lib/wine/wine64-preloader", "C:\\Games\\openOMSI\\openomsi.exe", "openomsi.exe",
         "openomsi"},
        {"Debian's wine64, relative argv0", "/usr/lib/wine/wine64", "./openomsi.exe", "openomsi.exe", "openomsi"},
        {"proton, Unix path", "/home/u/.steam/proton/files/bin/wine64-preloader", "/home/u/pfx/drive_c/OMSI 2/Omsi.exe",
         "Omsi.exe", "Omsi"},
        {"wine loader without argv0", "/usr/bin/wine", "", "wine", "wine"},
        {"unreadable exe: comm", "", "", "omsi-hub\n", "omsi-hub"},
        {"script run by its interpreter", "/usr/bin/bash", "/usr/local/bin/openomsi", "openomsi", "bash"},
    };
    for (const auto& c : cases) EXPECT_EQ(ImageNameFromProc(c.exe, c.argv0, c.comm), c.image) << c.name;
}

TEST(KeyFile, EscapesRoundTripAndUnknownLinesSurvive) {
    const std::string text =
        "# a comment\n[Desktop Entry]\nType=Application\nName[fr]=Norvale\nX-Other = kept\n\n[Other Group]\nA=1\n";
    KeyFile file = KeyFile::Parse(text);
    // An untouched file must come back byte for byte, including the comment, the empty line and
    // the blanks around "=" in "X-Other = kept".
    EXPECT_EQ(file.Serialize(), text);
    EXPECT_EQ(file.Get("Desktop Entry", "X-Other"), "kept");
    EXPECT_EQ(file.Get("Other Group", "a", KeyFile::Match::IgnoreCase), "1");
    EXPECT_FALSE(file.Get("Other Group", "a").has_value());

    // Written raw, the newline would split the value over two lines and the leading blank could be
    // taken for padding after "=", so these characters have to be escaped.
    const std::string tricky = " leading blank\\back\nline\ttab\rcr";
    file.Set("Desktop Entry", "Comment", tricky);
    const KeyFile reread = KeyFile::Parse(file.Serialize());
    EXPECT_EQ(reread.Get("Desktop Entry", "Comment"), tricky);
    EXPECT_EQ(reread.Get("Other Group", "A"), "1");
    EXPECT_NE(file.Serialize().find("# a comment\n"), std::string::npos);
    EXPECT_TRUE(file.Remove("Desktop Entry", "Comment"));
    // Remove tells whether the key was there, so the second call gives false.
    EXPECT_FALSE(file.Remove("Desktop Entry", "Comment"));
}

TEST(KeyFile, ExecLineKeepsProgramAndArgumentsApart) {
    const struct {
        const char* program;
        const char* arguments;
    } cases[] = {
        {"/home/u/.local/share/Norvale/Application-V1.1-Cloud/Norvale-V11", ""},
        {"/home/Élise Dupré/Norvale V11", "--check-ui"},
        {"/tmp/a\"b$c`d\\e", "--x \"y z\""},
        {"/tmp/100%/Norvale", "50% %f"},
    };
    for (const auto& c : cases) {
        const std::string exec = ExecLine(c.program, c.arguments);
        // A "%" followed by a letter would be a field code for the desktop.
        for (std::size_t i = 0; i < exec.size(); ++i) {
            if (exec[i] == '%') {
                // A percent sign must come doubled, as in "/tmp/100%%/Norvale". At the end of the
                // line at() throws, so a lone last "%" fails the test too.
                ASSERT_EQ(exec.at(i + 1), '%') << exec;
                // Steps over the second half of the pair, which would otherwise be taken for the
                // start of a new one.
                ++i;
            }
        }
        const ExecParts parts = ParseExecLine(exec);
        EXPECT_EQ(parts.program, c.program) << exec;
        EXPECT_EQ(parts.arguments, c.arguments) << exec;
    }
    EXPECT_EQ(CommandFromExec(ExecFromCommand("\"/a b/Norvale-V11\" 100%")), "\"/a b/Norvale-V11\" 100%");
}

// $HOME is replaced by the given home, absolute paths are kept and escaped quotes are resolved. A
// relative path or a missing entry gives nothing. "$HOME/" must give "/home/u" without the final
// slash, since std::filesystem compares the two as different paths.
TEST(Xdg, DesktopFolderFromUserDirs) {
    const std::filesystem::path home = "/home/u";
    const struct {
        const char* text;
        std::optional<std::filesystem::path> desktop;
    } cases[] = {
        {"XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n", home / "Bureau"},
        {"# c\nXDG_DOWNLOAD_DIR=\"$HOME/T\"\n  XDG_DESKTOP_DIR=\"/srv/desk top\"\n", "/srv/desk top"},
        {"XDG_DESKTOP_DIR=\"$HOME/\"\n", home},
        {"XDG_DESKTOP_DIR=\"$HOME/Mon \\\"Bureau\\\"\"", home / "Mon \"Bureau\""},
        {"XDG_DESKTOP_DIR=relative\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(DesktopFromUserDirs(c.text, home), c.desktop) << c.text;
}

}  // namespace
}  // namespace norvale::platform::posix
