/*
 * Exercises the file operations on real files, each test in a scratch folder of its own. Besides
 * what the disk holds after a success, several tests check that a refused operation leaves the
 * files involved as they were, and that failures arrive as PlatformError. The race test needs
 * competing processes, so it starts the helper program twice at once and judges the outcome by
 * exit codes and file content.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/platform_error.h"
#include "platform/process.h"
#include "platform/tests/helper_process.h"
#include "test_support/scratch_folder.h"
#include "test_support/whole_files.h"

namespace norvale::platform {
namespace {

using test_support::ReadWholeFile;
using test_support::ScratchFolder;
using test_support::WriteWholeFile;

TEST(CreateNewFile, CreatesOnceAndNeverTouchesAnExistingFile) {
    ScratchFolder scratch;
    const auto file = scratch.Path() / "telemetry.json";
    EXPECT_TRUE(CreateNewFile(file, ""));
    EXPECT_EQ(ReadWholeFile(file), "");
    WriteWholeFile(file, R"({"updated":1})");
    EXPECT_FALSE(CreateNewFile(file, "")) << "activation never overwrites";
    EXPECT_EQ(ReadWholeFile(file), R"({"updated":1})");
    // A missing parent folder is an error, unlike an existing file, which only yields false.
    EXPECT_THROW(CreateNewFile(scratch.Path() / "absent" / "x", ""), PlatformError);
}

TEST(CreateNewFile, TwoProcessesRacingLeaveOneIntactFile) {
    ScratchFolder scratch;
    const auto file = scratch.Path() / "race.txt";
    const auto barrier = scratch.Path() / "barrier";
    // Made before either child starts, since both are given the same folder as their last
    // argument.
    std::filesystem::create_directories(barrier);
    // Large enough that a truncating loser would show in the result.
    const std::string size = "1048576";
    // The fill letter is the only argument that differs between the two children, so the letter in
    // the finished file tells which of them wrote it.
    auto run = [&](const char* fill) {
        return RunChild(
            {test::HelperProgram(), {"create-new", PathToUtf8(file), fill, size, PathToUtf8(barrier)}, {}, true});
    };
    ChildResult a;
    // RunChild returns the exit code and so blocks until its child has ended; the second thread
    // lets both children run at once. The result in a may be read only after the join.
    std::thread other([&] { a = run("A"); });
    const ChildResult b = run("B");
    other.join();

    // Exit code 0 marks the child that created the file and 1 the one that found it there. Two
    // zeros would mean that both believed they had created it.
    ASSERT_TRUE((a.exitCode == 0 && b.exitCode == 1) || (a.exitCode == 1 && b.exitCode == 0))
        << a.exitCode << " " << a.output << " / " << b.exitCode << " " << b.output;
    const char winner = a.exitCode == 0 ? 'A' : 'B';
    // Length and letter are checked together: 1048576 bytes, all of the winner's letter, rule out
    // a mix of both writers and a cut-off write.
    EXPECT_EQ(ReadWholeFile(file), std::string(1048576, winner));
}

TEST(ReplaceWithBackup, SwapsInOneStepAndKeepsTheOldFileByteForByte) {
    ScratchFolder scratch;
    const auto target = scratch.Path() / "norvale_identification.lua";
    const auto replacement = scratch.Path() / ".norvale-0123.tmp";
    const auto backup = scratch.Path() / "norvale_identification.lua.bak";
    std::string old = "-- old plugin\r\n";
    // All 256 byte values, after the CR LF above, reveal any text-mode translation or re-encoding
    // on the way to the backup.
    for (int i = 0; i < 256; ++i) old += static_cast<char>(i);
    WriteWholeFile(target, old);
    WriteWholeFile(replacement, "-- new plugin\n");

    ReplaceWithBackup(replacement, target, backup);
    EXPECT_EQ(ReadWholeFile(target), "-- new plugin\n");
    EXPECT_EQ(ReadWholeFile(backup), old);
    // The replacement is moved, not copied, so its own name is gone afterwards.
    EXPECT_FALSE(std::filesystem::exists(replacement));

    // Again with the same backup name: the older backup is replaced.
    WriteWholeFile(replacement, "-- newer\n");
    ReplaceWithBackup(replacement, target, backup);
    EXPECT_EQ(ReadWholeFile(target), "-- newer\n");
    // The backup holds what the target held just before this call, that is, the first replacement;
    // the original bytes are no longer kept anywhere.
    EXPECT_EQ(ReadWholeFile(backup), "-- new plugin\n");
}

TEST(ReplaceWithBackup, FailsWithoutChangingAnythingWhenTheTargetIsMissing) {
    ScratchFolder scratch;
    const auto replacement = scratch.Path() / "new";
    WriteWholeFile(replacement, "new");
    EXPECT_THROW(ReplaceWithBackup(replacement, scratch.Path() / "absent", scratch.Path() / "backup"), PlatformError);
    EXPECT_EQ(ReadWholeFile(replacement), "new");
    EXPECT_FALSE(std::filesystem::exists(scratch.Path() / "backup"));
}

TEST(WriteFileAtomic, ReplacesContentAndLeavesNoTemporaryFile) {
    ScratchFolder scratch;
    const auto target = scratch.Path() / "V11.ini";
    WriteFileAtomic(target, "[General]\nNorvaleAutoCheck=1\n");
    // The first call had to create the file and this one has to replace it, so both paths are run.
    WriteFileAtomic(target, "[General]\nNorvaleAutoCheck=0\n");
    EXPECT_EQ(ReadWholeFile(target), "[General]\nNorvaleAutoCheck=0\n");
    // Counting the folder's entries finds a leftover temporary file whatever its name is: only the
    // target may remain.
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(scratch.Path())) ++files;
    EXPECT_EQ(files, 1);
    EXPECT_THROW(WriteFileAtomic(scratch.Path() / "absent" / "x", "x"), PlatformError);
}

TEST(AppendToFile, CreatesThenAppends) {
    ScratchFolder scratch;
    const auto file = scratch.Path() / "log.jsonl";
    AppendToFile(file, "one\n");
    AppendToFile(file, "two\n");
    EXPECT_EQ(ReadWholeFile(file), "one\ntwo\n");
}

TEST(ReadFileIfPresent, ReadsEveryByteAndTellsAbsenceFromFailure) {
    ScratchFolder scratch;
    const auto file = scratch.Path() / "telemetry.json";
    // The explicit length keeps the NUL inside the string: 10 characters of JSON, then CR, LF, NUL
    // and 0xff make 14.
    const std::string bytes("{\"pid\": 1}\r\n\0\xff", 14);
    WriteWholeFile(file, bytes);
    EXPECT_EQ(ReadFileIfPresent(file), bytes);
    WriteWholeFile(file, "");
    // An empty file gives an empty string, which callers can tell from the nullopt of an absent
    // one.
    EXPECT_EQ(ReadFileIfPresent(file), "");
    EXPECT_EQ(ReadFileIfPresent(scratch.Path() / "absent.json"), std::nullopt);
    // A missing parent folder counts as absence too, not as a failure.
    EXPECT_EQ(ReadFileIfPresent(scratch.Path() / "absent" / "telemetry.json"), std::nullopt);
    // A path that exists but cannot be read as a file is a failure, not an absence.
    const auto folder = scratch.Path() / "folder.json";
    std::filesystem::create_directories(folder);
    try {
        ReadFileIfPresent(folder);
        ADD_FAILURE() << "a folder read as a file";
    } catch (const PlatformError& error) {
        EXPECT_NE(std::string(error.what()).find(PathToUtf8(folder)), std::string::npos) << error.what();
        EXPECT_NE(error.Code(), 0);
    }
}

TEST(MoveFileNoReplace, MovesAFileButNeverOntoAnExistingOne) {
    ScratchFolder scratch;
    const auto temporary = scratch.Path() / ".norvale-copy.tmp";
    const auto target = scratch.Path() / "norvale_identification.lua";
    WriteWholeFile(temporary, "-- new");
    MoveFileNoReplace(temporary, target);
    EXPECT_FALSE(std::filesystem::exists(temporary));
    EXPECT_EQ(ReadWholeFile(target), "-- new");

    // A file that appeared at the destination meanwhile stays as it is, and so
    // does the file that was to be moved.
    WriteWholeFile(temporary, "-- newer");
    try {
        MoveFileNoReplace(temporary, target);
        ADD_FAILURE() << "an existing file was replaced";
    } catch (const PlatformError& error) {
        EXPECT_NE(std::string(error.what()).find(PathToUtf8(target)), std::string::npos) << error.what();
    }
    EXPECT_EQ(ReadWholeFile(target), "-- new");
    EXPECT_EQ(ReadWholeFile(temporary), "-- newer");
    EXPECT_THROW(MoveFileNoReplace(scratch.Path() / "absent", scratch.Path() / "elsewhere"), PlatformError);
}

TEST(MoveFolder, RenamesOnOneVolumeAndNeverReplacesADestination) {
    ScratchFolder scratch;
    const auto app = scratch.Path() / "stage" / "app";
    const auto root = scratch.Path() / "Application-V1.1-Cloud";
    std::filesystem::create_directories(app / "Programme");
    WriteWholeFile(app / "Programme" / "Fenetre.ui", "<ui/>");

    MoveFolder(app, root);
    EXPECT_FALSE(std::filesystem::exists(app));
    EXPECT_EQ(ReadWholeFile(root / "Programme" / "Fenetre.ui"), "<ui/>");

    // An existing (even empty) destination is refused, and both stay as they were.
    const auto other = scratch.Path() / "other";
    std::filesystem::create_directories(other);
    // The empty destination is the telling case: POSIX rename replaces an empty directory without
    // complaint, so a plain rename would not be refused here.
    EXPECT_THROW(MoveFolder(root, other), PlatformError);
    EXPECT_TRUE(std::filesystem::exists(root / "Programme" / "Fenetre.ui"));
    EXPECT_TRUE(std::filesystem::is_empty(other));

    try {
        MoveFolder(scratch.Path() / "absent", scratch.Path() / "elsewhere");
        ADD_FAILURE() << "moving a missing folder must fail";
    } catch (const PlatformError& error) {
        // The platform's own text, then the paths concerned.
        EXPECT_NE(std::string(error.what()).find("absent"), std::string::npos) << error.what();
        EXPECT_NE(error.Code(), 0);
    }
}

TEST(DeleteTreeForced, RemovesReadOnlyContentAndAcceptsAnAbsentPath) {
    ScratchFolder scratch;
    const auto root = scratch.Path() / "root";
    std::filesystem::create_directories(root / "a" / "b");
    WriteWholeFile(root / "a" / "b" / "locked.txt", "x");
    WriteWholeFile(root / "top.txt", "x");
    using std::filesystem::perms;
    std::filesystem::permissions(root / "a" / "b" / "locked.txt",
                                 perms::owner_write | perms::group_write | perms::others_write,
                                 std::filesystem::perm_options::remove);
    // On POSIX this is the harder obstacle: removing a file needs write permission on its folder,
    // not on the file itself, so the folder must be made writable before it can be emptied.
    std::filesystem::permissions(root / "a" / "b", perms::owner_write, std::filesystem::perm_options::remove);

    DeleteTreeForced(root);
    EXPECT_FALSE(std::filesystem::exists(root));
    EXPECT_NO_THROW(DeleteTreeForced(root));
}

}  // namespace
}  // namespace norvale::platform
