// The uninstaller program as Windows runs it (under Wine here): started from
// the install root, it hands over to a copy of itself in the temporary folder,
// so the root can go, its own program file included.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/process.h"
#include "platform/testing/box_log.h"
#include "platform/user_registry.h"
#include "test_support/scoped_environment.h"
#include "test_support/scratch_folder.h"
#include "test_support/whole_files.h"

namespace norvale::uninstaller {
namespace {

using test_support::ScopedEnvironment;

TEST(UninstallerHandOver, TheCopyInTheTemporaryFolderRemovesTheRootWithTheProgram) {
    test_support::ScratchFolder folder("uninstaller-handover");
    const std::filesystem::path local = folder / "local";
    const std::filesystem::path temp = folder / "temp";
    const std::filesystem::path root = local / "Norvale" / "Application-V1.1-Cloud";
    std::filesystem::create_directories(temp);
    std::filesystem::create_directories(root / "Programme");
    // The program must sit in a folder named Programme directly under the root, because
    // RunUninstaller takes the parent of that folder as the root and refuses any other layout.
    std::filesystem::copy_file(NORVALE_TEST_UNINSTALLER, root / "Programme" / "DESINSTALLER.exe");
    test_support::WriteWholeFile(root / "version-build.txt", "70201");
    ScopedEnvironment localAppData("LOCALAPPDATA", local.string());
    // Windows looks at TMP before TEMP when it picks the temporary folder, so both point into the
    // scratch folder and a TMP inherited from outside cannot win.
    ScopedEnvironment tmp("TMP", temp.string());
    ScopedEnvironment tempVariable("TEMP", temp.string());
    ScopedEnvironment log("NORVALE_BOXES_LOG", (folder / "boxes.jsonl").string());
    ScopedEnvironment answers("NORVALE_BOXES_ANSWERS", "oui");
    const std::string entry = std::string(platform::kUninstallKey) + "\\NorvaleV11Cloud";
    platform::SystemRegistry().WriteString(entry, "DisplayName", "Norvale V1.1 Alpha 7.2.1 (Cloud WPF)");

    const platform::ChildResult started =
        platform::RunChild({root / "Programme" / "DESINSTALLER.exe", {}, folder.Path(), true});
    EXPECT_EQ(started.exitCode, 0) << started.output;

    // The copy carries on after the first program has ended.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The second box of a successful run comes after the tree and the registry key have been dealt
    // with, so waiting for two entries also keeps the checks on root and entry below free of a
    // race. If the copy stalls, the loop ends after 60 seconds and the size assertion reports it.
    while (platform::ReadBoxLog(folder / "boxes.jsonl").size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const auto boxes = platform::ReadBoxLog(folder / "boxes.jsonl");
    // ASSERT rather than EXPECT, since boxes[0] and boxes[1] are read next and must exist.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Supprimer Norvale V1.1 ? Les anciennes versions restent installées.");
    EXPECT_EQ(boxes[1].text, "Aperçu désinstallé.");
    EXPECT_FALSE(std::filesystem::exists(root)) << "the program's own file went with the root";
    EXPECT_FALSE(platform::SystemRegistry().ReadString(entry, "DisplayName").has_value());
    bool copied = false;
    for (const auto& file : std::filesystem::directory_iterator(temp)) {
        // rfind with start position 0 can match only at the beginning, so this is a prefix test;
        // the OR keeps an earlier match when later files have other names.
        copied = copied || file.path().filename().string().rfind("Norvale-Desinstallation-", 0) == 0;
    }
    EXPECT_TRUE(copied) << "the copy ran from the temporary folder";
}

}  // namespace
}  // namespace norvale::uninstaller
