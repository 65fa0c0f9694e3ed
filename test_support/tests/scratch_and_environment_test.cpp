/*
 * Tests the helpers other tests rely on: scratch folders, whole-file reading and writing, and
 * scoped environment variables. Inner blocks end the helpers' lifetimes on purpose, so that what
 * their destructors leave behind can be checked afterwards.
 */
#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/platform_constants.h"
#include "test_support/scoped_environment.h"
#include "test_support/scratch_folder.h"
#include "test_support/whole_files.h"

namespace norvale::test_support {
namespace {

TEST(ScratchFolder, IsNewPrivateAndGoesWithEverythingInIt) {
    std::filesystem::path kept;
    {
        // The same label twice: only the GUID in the name keeps the folders apart.
        ScratchFolder first("essai");
        ScratchFolder second("essai");
        kept = first.Path();
        EXPECT_NE(first.Path(), second.Path());
        EXPECT_TRUE(std::filesystem::is_directory(first.Path()));
        EXPECT_EQ(first.Path().filename().string().rfind("norvale-essai-", 0), 0u) << first.Path();
        // Windows does not keep these POSIX permission bits, so they are compared elsewhere only.
        if (!platform::kIsWindows) {
            EXPECT_EQ(std::filesystem::status(first.Path()).permissions() & std::filesystem::perms::all,
                      std::filesystem::perms::owner_all);
        }

        WriteWholeFile(first / "a/b/lecture-seule.txt", "x");
        std::filesystem::permissions(first / "a/b/lecture-seule.txt", std::filesystem::perms::owner_read,
                                     std::filesystem::perm_options::replace);
        // On POSIX systems, deleting a file needs write permission on its folder, so this blocks a
        // plain recursive delete even more than the read-only file does.
        std::filesystem::permissions(first / "a/b",
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec,
                                     std::filesystem::perm_options::replace);
    }
    EXPECT_FALSE(std::filesystem::exists(kept)) << "read-only content must not keep the folder alive";
}

TEST(WholeFiles, ReadWhatWasWrittenAndTellAMissingFileFromAnEmptyOne) {
    ScratchFolder scratch;
    // The length is given because the text holds a NUL, where a plain conversion would stop after
    // 9 bytes. The "é" takes two bytes in UTF-8, which makes 13.
    const std::string bytes("ligne 1\r\n\0é\n", 13);
    WriteWholeFile(scratch / "sous/dossier/f.bin", bytes);
    EXPECT_EQ(ReadWholeFile(scratch / "sous/dossier/f.bin"), bytes);
    WriteWholeFile(scratch / "sous/dossier/f.bin", "");
    EXPECT_EQ(ReadWholeFile(scratch / "sous/dossier/f.bin"), "") << "replaced, not appended";
    EXPECT_FALSE(ReadWholeFile(scratch / "absent.txt").has_value());
    EXPECT_THROW(WriteWholeFile(scratch / "sous/dossier/f.bin/sous-fichier", "x"), std::exception)
        << "a file cannot hold a file";
    EXPECT_EQ(WithoutCarriageReturns("a\r\nb\r\n"), "a\nb\n");
}

TEST(ScopedEnvironment, PutsBackTheOldValueOrTheAbsence) {
    const std::string name = "NORVALE_TEST_SUPPORT_VARIABLE";
    // The last check expects absence again, so the test stops here if the variable is already set.
    ASSERT_FALSE(platform::EnvironmentValue(name).has_value());
    {
        ScopedEnvironment set(name, "première");
        EXPECT_EQ(platform::EnvironmentValue(name), "première");
        {
            ScopedEnvironment empty(name, "");
            EXPECT_EQ(platform::EnvironmentValue(name), "");
            // Destroyed before the object above it: the empty value comes back first, then
            // "première".
            ScopedEnvironment removed(name, std::nullopt);
            EXPECT_FALSE(platform::EnvironmentValue(name).has_value());
        }
        EXPECT_EQ(platform::EnvironmentValue(name), "première");
    }
    EXPECT_FALSE(platform::EnvironmentValue(name).has_value());
}

}  // namespace
}  // namespace norvale::test_support
