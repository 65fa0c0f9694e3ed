/*
 * Writes a shortcut with MakeLink into a scratch folder and compares each field that ReadLink
 * gives back. A second write to the same path must replace the first, and reading a missing link
 * must give nothing instead of throwing.
 */
#include <gtest/gtest.h>

#include "platform/path_text.h"
#include "platform/platform_constants.h"
#include "platform/shortcut.h"
#include "test_support/scratch_folder.h"

namespace norvale::platform {
namespace {

using test_support::ScratchFolder;

TEST(Shortcut, IsWrittenReadBackAndReplacedNotDuplicated) {
    ScratchFolder scratch;
    const auto install = scratch.Path() / PathFromUtf8("Élise Dupré") / "Application-V1.1-Cloud";
    const auto menu = scratch.Path() / "Programs" / "Norvale";
    // Only the menu folder is created. The install folder does not exist, so writing a link must
    // not depend on its target or icon being there.
    std::filesystem::create_directories(menu);
    LinkSpec spec;
    spec.link = menu / std::string(kShortcutFileName);
    spec.target = install / std::string(kClientExecutable);
    spec.arguments = "";
    spec.iconFile = install / "Norvale.ico";
    spec.iconIndex = 0;
    spec.workingFolder = install;
    spec.description = "Norvale Alpha 7.2.1 - Cloud WPF";
    MakeLink(spec);

    std::optional<LinkSpec> read = ReadLink(spec.link);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(PathToUtf8(read->target), PathToUtf8(spec.target));
    EXPECT_EQ(read->arguments, "");
    EXPECT_EQ(PathToUtf8(read->workingFolder), PathToUtf8(spec.workingFolder));
    EXPECT_EQ(PathToUtf8(read->iconFile), PathToUtf8(spec.iconFile));
    EXPECT_EQ(read->iconIndex, 0);
    EXPECT_EQ(read->description, spec.description);

    // A second run writes the same name again: one file, with the new fields.
    spec.arguments = "--check-ui";
    // The percent sign and the dash outside ASCII must come back as written.
    spec.description = "Norvale 100 % — test";
    MakeLink(spec);
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(menu)) ++files;
    // Counts everything in the folder, so a leftover temporary file would fail the test as well as
    // a second shortcut.
    EXPECT_EQ(files, 1);
    read = ReadLink(spec.link);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->arguments, "--check-ui");
    EXPECT_EQ(read->description, "Norvale 100 % — test");
    // The target was not changed between the writes and must survive the second one.
    EXPECT_EQ(PathToUtf8(read->target), PathToUtf8(spec.target));
}

TEST(Shortcut, ReadingAMissingLinkGivesNothing) {
    ScratchFolder scratch;
    EXPECT_FALSE(ReadLink(scratch.Path() / std::string(kShortcutFileName)).has_value());
}

}  // namespace
}  // namespace norvale::platform
