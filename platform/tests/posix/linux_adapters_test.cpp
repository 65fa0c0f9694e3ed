/*
 * Checks how the platform layer carries Windows notions over to Linux: known folders follow the
 * freedesktop variables, registry keys become desktop entries or an ini file, and processes, file
 * moves and locks follow POSIX rules. Environment variables point the folder and registry tests at
 * scratch folders instead of the user's own settings. Registry results are checked in the files as
 * well as through the interface. Tests that need a running helper wait for its ready file first.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/named_mutex.h"
#include "platform/platform_error.h"
#include "platform/posix/key_file.h"
#include "platform/process.h"
#include "platform/tests/helper_process.h"
#include "platform/user_registry.h"
#include "test_support/scoped_environment.h"
#include "test_support/scratch_folder.h"
#include "test_support/wait.h"
#include "test_support/whole_files.h"

// POSIX leaves it to the program to declare this variable; posix_spawn below passes it on to the
// child.
extern char** environ;

namespace norvale::platform {
namespace {

using test_support::ReadWholeFile;
using test_support::ScopedEnvironment;
using test_support::ScratchFolder;
using test_support::WriteWholeFile;

TEST(KnownFoldersLinux, FollowTheFreedesktopVariables) {
    ScratchFolder scratch;
    const auto home = scratch.Path() / "home";
    std::filesystem::create_directories(home);
    ScopedEnvironment homeVariable("HOME", home.string());
    {
        ScopedEnvironment data("XDG_DATA_HOME", std::nullopt);
        EXPECT_EQ(LocalAppData(), home / ".local/share");
        EXPECT_EQ(StartMenuPrograms(), home / ".local/share/applications");
    }
    {
        // The freedesktop rules accept only absolute paths here, so a relative one is passed over
        // and the default under HOME applies.
        ScopedEnvironment data("XDG_DATA_HOME", "relative/ignored");
        EXPECT_EQ(LocalAppData(), home / ".local/share");
    }
    {
        ScopedEnvironment data("XDG_DATA_HOME", "/srv/data");
        EXPECT_EQ(LocalAppData(), std::filesystem::path("/srv/data"));
    }
    {
        // A HOME of nothing but blanks counts as unset, which leaves no base for the default path
        // either.
        ScopedEnvironment noHome("HOME", "  ");
        ScopedEnvironment data("XDG_DATA_HOME", std::nullopt);
        EXPECT_FALSE(LocalAppData().has_value()) << "neither variable: the caller's 'introuvable' error";
        EXPECT_FALSE(UserProfile().has_value());
    }
    EXPECT_EQ(UserProfile(), home);
    {
        ScopedEnvironment tmp("TMPDIR", std::nullopt);
        EXPECT_EQ(TempFolder(), std::filesystem::path("/tmp"));
    }
    {
        // The runtime folder has no fallback, unlike the temporary folder, which becomes /tmp when
        // its variable is unset.
        ScopedEnvironment runtime("XDG_RUNTIME_DIR", "");
        EXPECT_FALSE(RuntimeFolder().has_value());
    }
}

TEST(KnownFoldersLinux, DesktopOnlyWhenItExists) {
    ScratchFolder scratch;
    const auto home = scratch.Path() / "home";
    std::filesystem::create_directories(home / ".config");
    ScopedEnvironment homeVariable("HOME", home.string());
    ScopedEnvironment config("XDG_CONFIG_HOME", std::nullopt);
    // With all three variables fixed, the desktop of the user who runs the tests cannot show
    // through.
    ScopedEnvironment desktopVariable("XDG_DESKTOP_DIR", std::nullopt);

    EXPECT_FALSE(Desktop().has_value()) << "no ~/Desktop";
    std::filesystem::create_directories(home / "Desktop");
    EXPECT_EQ(Desktop(), home / "Desktop");

    // The configured folder takes precedence over ~/Desktop, which still exists at this point.
    // While it is missing the result is empty, with no return to ~/Desktop.
    WriteWholeFile(home / ".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
    EXPECT_FALSE(Desktop().has_value()) << "the configured folder does not exist";
    std::filesystem::create_directories(home / "Bureau");
    EXPECT_EQ(Desktop(), home / "Bureau");

    WriteWholeFile(home / ".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/\"\n");
    EXPECT_FALSE(Desktop().has_value()) << "a desktop set to the home folder means none";
}

// Gives each registry test its own configuration and data folders. The order of the members
// matters: the paths are built from the scratch folder, the variables from the paths, and the
// registry is fetched once the variables are set. Destruction runs the other way, so the variables
// are dropped before the folder they point to.
class LinuxRegistryTest : public ::testing::Test {
protected:
    ScratchFolder scratch;
    std::filesystem::path config = scratch.Path() / "config";
    std::filesystem::path data = scratch.Path() / "data";
    ScopedEnvironment configVariable{"XDG_CONFIG_HOME", config.string()};
    ScopedEnvironment dataVariable{"XDG_DATA_HOME", data.string()};
    UserRegistry& registry = SystemRegistry();
};

TEST_F(LinuxRegistryTest, RunValuesAreAutostartEntries) {
    const std::string command = "\"/home/u/.local/share/Norvale/Application-V1.1-Cloud/Norvale-V11\"";
    registry.WriteString(kRunKey, "NorvaleV11", command);
    const auto file = config / "autostart/NorvaleV11.desktop";
    const std::optional<std::string> text = ReadWholeFile(file);
    ASSERT_TRUE(text.has_value());
    const posix::KeyFile entry = posix::KeyFile::Parse(*text);
    // The quotes around the program path are part of the value and must come back unchanged.
    EXPECT_EQ(entry.Get("Desktop Entry", "Exec"), command);
    EXPECT_EQ(entry.Get("Desktop Entry", "Type"), "Application");

    // The start-up test compares ignoring case; the entry is found under any spelling.
    EXPECT_EQ(registry.ReadString("software\\microsoft\\windows\\currentversion\\run\\", "norvalev11"), command);
    // The value differs from the first by a trailing blank, so reading it back below shows both
    // that the entry was rewritten and that the blank survives the file format.
    registry.WriteString(kRunKey, "NORVALEV11", command + " ");
    // File names on Linux usually differ by letter case, so writing straight to the given name
    // would leave NorvaleV11.desktop and NORVALEV11.desktop side by side, and the program would be
    // started twice.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(config / "autostart")) ++entries;
    EXPECT_EQ(entries, 1) << "replaced, not duplicated";
    EXPECT_EQ(registry.ReadString(kRunKey, "NorvaleV11"), command + " ");

    // The previous generation's entry, written by hand, and switched off by the desktop.
    WriteWholeFile(config / "autostart/NorvaleAlpha71.desktop",
                   "[Desktop Entry]\nType=Application\nName=Alpha 7.1\nExec=/opt/alpha71\n");
    EXPECT_EQ(registry.ReadString(kRunKey, "NorvaleAlpha71"), "/opt/alpha71");
    WriteWholeFile(config / "autostart/NorvaleAlpha71.desktop",
                   "[Desktop Entry]\nType=Application\nExec=/opt/alpha71\nHidden=true\n");
    // Under the freedesktop rules Hidden=true means the same as a deleted file, so the value reads
    // as absent although Exec is still there.
    EXPECT_FALSE(registry.ReadString(kRunKey, "NorvaleAlpha71").has_value());

    registry.DeleteValue(kRunKey, "NorvaleV11");
    EXPECT_FALSE(std::filesystem::exists(file));
    // Deleting a value that is already gone is not an error.
    EXPECT_NO_THROW(registry.DeleteValue(kRunKey, "NorvaleV11"));
    EXPECT_THROW(registry.DeleteKey(kRunKey), PlatformError) << "other programs' entries live there too";
    // The value name becomes a file name, so one that contains a path must be refused: "../escape"
    // would land outside the autostart folder.
    EXPECT_THROW(registry.WriteString(kRunKey, "../escape", "x"), PlatformError);
}

TEST_F(LinuxRegistryTest, UninstallEntryIsAHiddenDesktopEntryBesideTheShortcut) {
    // The last part of the key names the desktop entry file, here NorvaleV11Cloud.desktop.
    const std::string key = std::string(kUninstallKey) + "\\NorvaleV11Cloud";
    registry.WriteString(key, "DisplayName", "Norvale V1.1 Alpha 7.2.1 (Cloud WPF)");
    // Both values go into one file, so this second write must keep what the first put there; the
    // name is checked again below.
    registry.WriteString(key, "UninstallString", "\"/srv/Norvale/Programme/DESINSTALLER\"");
    const auto file = data / "applications/Norvale/NorvaleV11Cloud.desktop";
    const posix::KeyFile entry = posix::KeyFile::Parse(ReadWholeFile(file).value_or(""));
    EXPECT_EQ(entry.Get("Desktop Entry", "Name"), "Norvale V1.1 Alpha 7.2.1 (Cloud WPF)");
    EXPECT_EQ(entry.Get("Desktop Entry", "Exec"), "\"/srv/Norvale/Programme/DESINSTALLER\"");
    // NoDisplay keeps the entry out of the application menus while the file stays readable for
    // lookups.
    EXPECT_EQ(entry.Get("Desktop Entry", "NoDisplay"), "true");
    EXPECT_EQ(entry.Get("Desktop Entry", "X-Norvale-DisplayName"), "Norvale V1.1 Alpha 7.2.1 (Cloud WPF)");
    registry.DeleteKey(key);
    EXPECT_FALSE(std::filesystem::exists(file));
    // Only the subkey of one program can be deleted; the parent key is refused like the run key.
    EXPECT_THROW(registry.DeleteKey(kUninstallKey), PlatformError);
}

TEST_F(LinuxRegistryTest, ClientKeyIsAnIniFileAndOtherKeysAreRefused) {
    registry.WriteString(kClientKey, "NorvaleAutoCheck", "0");
    // The value ends up in the General section of an ini file, under its own name.
    const posix::KeyFile ini = posix::KeyFile::Parse(ReadWholeFile(config / "Norvale/V11.ini").value_or(""));
    EXPECT_EQ(ini.Get("General", "NorvaleAutoCheck"), "0");
    EXPECT_THROW(registry.WriteString("Software\\Other", "x", "y"), PlatformError);
    // Reading is refused like writing, so a key with ".." in it cannot lead to a file elsewhere.
    EXPECT_THROW(registry.ReadString("Software\\Norvale\\..\\..", "x"), PlatformError);
}

TEST(FilesLinux, FolderMoveAcrossFileSystemsFailsAndCopiesNothing) {
    ScratchFolder scratch;
    struct stat here {};
    ASSERT_EQ(stat(scratch.Path().c_str(), &here), 0);
    // A rename works only within one file system, so the test needs a writable folder on another
    // one. Device numbers decide, not paths, since whether /tmp is a mount of its own differs
    // between machines.
    std::optional<std::filesystem::path> elsewhere;
    for (const char* candidate : {"/dev/shm", "/run", "/tmp", "/var/tmp"}) {
        struct stat there {};
        if (stat(candidate, &there) == 0 && there.st_dev != here.st_dev && access(candidate, W_OK) == 0) {
            elsewhere = candidate;
            break;
        }
    }
    if (!elsewhere) GTEST_SKIP() << "no writable folder on another file system";
    const auto from = scratch.Path() / "app";
    std::filesystem::create_directories(from / "Programme");
    WriteWholeFile(from / "Programme/x", "x");
    // The target lies outside the scratch folder, so the pid keeps test runs going on at the same
    // time from using the same name.
    const auto to = *elsewhere / ("norvale-move-" + std::to_string(getpid()));

    try {
        MoveFolder(from, to);
        // Reached only if the move went through. The result must be removed before FAIL, which
        // leaves the test at once.
        DeleteTreeForced(to);
        FAIL() << "a move across file systems must not succeed";
    } catch (const PlatformError& error) {
        // EXDEV is the system's own error for a rename between file systems. Seeing it here shows
        // that the move was not turned into a copy followed by a deletion.
        EXPECT_EQ(error.Code(), EXDEV);
        EXPECT_NE(std::string(error.what()).find(from.string()), std::string::npos) << error.what();
    }
    EXPECT_FALSE(std::filesystem::exists(to));
    EXPECT_EQ(ReadWholeFile(from / "Programme/x"), "x");
}

TEST(FilesLinux, DeleteTreeRemovesLinksWithoutFollowingThem) {
    ScratchFolder scratch;
    const auto outside = scratch.Path() / "outside";
    std::filesystem::create_directories(outside);
    WriteWholeFile(outside / "keep.txt", "keep");
    const auto root = scratch.Path() / "root";
    std::filesystem::create_directories(root);
    // To code that follows links this looks like an ordinary folder, and descending into it would
    // delete keep.txt outside the tree.
    std::filesystem::create_directory_symlink(outside, root / "link");
    DeleteTreeForced(root);
    EXPECT_FALSE(std::filesystem::exists(root));
    EXPECT_EQ(ReadWholeFile(outside / "keep.txt"), "keep");
}

TEST(FilesLinux, AtomicWriteKeepsTheTargetsPermissions) {
    ScratchFolder scratch;
    const auto file = scratch.Path() / "entry.desktop";
    WriteWholeFile(file, "old");
    // A newly created file would normally get a mode such as 0644 or 0600, so finding 0750
    // afterwards means it was taken over from the old target.
    chmod(file.c_str(), 0750);
    WriteFileAtomic(file, "new");
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // The mask drops the file type bits, which st_mode holds as well.
    EXPECT_EQ(info.st_mode & 07777, 0750u);
}

TEST(ProcessesLinux, EndedButUnreapedChildDoesNotCount) {
    ScratchFolder scratch;
    // The copy runs under a name of its own, so the search by name cannot hit another helper
    // process.
    const auto image = scratch.Path() / "Norvale-Alpha71";
    std::filesystem::copy_file(test::HelperProgram(), image);
    const auto ready = scratch.Path() / "ready";
    const std::string program = image.string();
    const std::string readyText = ready.string();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("sleep"),
                    const_cast<char*>(readyText.c_str()), nullptr};
    pid_t pid = 0;
    // Spawned directly so that this process is the parent and the killed child stays a zombie
    // until waitpid collects it below.
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    ASSERT_TRUE(test::WaitForReadyPid(ready).has_value());
    EXPECT_TRUE(ProcessExists("norvale-alpha71"));

    kill(pid, SIGKILL);
    // Not reaped yet: a zombie, which Windows would not list either.
    EXPECT_TRUE(test_support::WaitUntil([&] { return !ProcessExists("Norvale-Alpha71"); }));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
}

TEST(ProcessesLinux, AThreadIdIsNoProcessId) {
    std::atomic<bool> stop = false;
    std::atomic<std::int64_t> liveThread = 0;
    std::thread worker([&] {
        // The kernel's thread id differs from the process id for any thread but the main one. The
        // value 0 means that the worker has not got this far yet.
        liveThread = gettid();
        while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    ASSERT_TRUE(test_support::WaitUntil([&] { return liveThread != 0; }));
    // Linux answers for /proc/<thread id> although it does not list it there, so a plain look at
    // that path would take the thread for a process.
    EXPECT_FALSE(ProcessImageName(liveThread).has_value()) << "a thread of this process";
    // The worker loops until it sees this flag, so it must be set before the join.
    stop = true;
    worker.join();
    EXPECT_TRUE(ProcessImageName(getpid()).has_value());
}

TEST(ProcessesLinux, SignalEndsAreReportedAsAShellDoes) {
    ScratchFolder scratch;
    const auto script = scratch.Path() / "crash.sh";
    WriteWholeFile(script, "#!/bin/sh\nkill -9 $$\n");
    chmod(script.c_str(), 0700);
    // The script kills its own shell. A shell reports death by signal as 128 plus the signal
    // number, so SIGKILL, number 9, gives 137.
    EXPECT_EQ(RunChild({script, {}, {}, true}).exitCode, 128 + 9);
}

TEST(ProcessesLinux, DownloadedProgramIsMadeRunnableBeforeItStarts) {
    ScratchFolder scratch;
    const auto launcher = scratch.Path() / "QV-Update";
    std::filesystem::copy_file(test::HelperProgram(), launcher);
    // Takes away the execute permission that the copy brought along from the helper.
    chmod(launcher.c_str(), 0600);
    const auto ready = scratch.Path() / "ready";
    StartDetached({launcher, {"sleep", ready.string()}, scratch.Path(), true});
    const std::optional<std::int64_t> pid = test::WaitForReadyPid(ready);
    ASSERT_TRUE(pid.has_value());
    test::KillAtExit guard(*pid);
    struct stat info {};
    ASSERT_EQ(stat(launcher.c_str(), &info), 0);
    // Only the owner gains the right to execute: 0600 becomes 0700, and group and others still
    // have no access.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST(NamedMutexLinux, LockFileLivesInTheRuntimeFolder) {
    ScratchFolder scratch;
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", scratch.Path().string());
    // The part before the backslash does not reach the file system; the rest, with ".lock" added,
    // names the file.
    auto lock = NamedMutex::TryAcquire("Local\\NorvaleV11Install");
    ASSERT_NE(lock, nullptr);
    EXPECT_TRUE(std::filesystem::exists(scratch.Path() / "NorvaleV11Install.lock"));
    EXPECT_EQ(NamedMutex::TryAcquire("local\\NorvaleV11Install"), nullptr) << "the namespace prefix ignores case";
    lock.reset();
    // If the file were deleted on release, one process could lock the old file it still has open
    // while another locks a new one of the same name, and both would hold the lock.
    EXPECT_TRUE(std::filesystem::exists(scratch.Path() / "NorvaleV11Install.lock")) << "kept for the next taker";
}

}  // namespace
}  // namespace norvale::platform
