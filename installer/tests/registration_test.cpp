// What the installer registers, through the registry port.
#include <gtest/gtest.h>

#include "installer/registration.h"
#include "platform/path_text.h"
#include "platform/platform_constants.h"
#include "platform/testing/fake_user_registry.h"
#include "platform/user_registry.h"

namespace norvale::installer {
namespace {

// Nothing is created here; the functions under test only put paths together as text.
const std::filesystem::path kRoot = "/home/u/.local/share/Norvale/Application-V1.1-Cloud";
const std::string kEntry = std::string(platform::kUninstallKey) + "\\NorvaleV11Cloud";
// The programs' file names as this platform writes them (Norvale-V11.exe on Windows).
const std::string kClient(platform::kClientExecutable);
const std::string kUninstaller(platform::kUninstallerExecutable);

std::string Text(const std::filesystem::path& path) { return platform::PathToUtf8(path); }

// The stray value written first proves that the key is deleted and not just written over. Build
// 70202 shows both spellings of the release: "7.2.2" in the display name and "722" in the version.
TEST(Registration, TheUninstallEntryIsReplacedWholeWithItsSixValues) {
    platform::FakeUserRegistry registry;
    registry.WriteString(kEntry, "Ancienne", "reste d’une autre version");
    WriteUninstallEntry(registry, kRoot, 70202);
    EXPECT_EQ(registry.ReadString(kEntry, "Ancienne"), std::nullopt);
    EXPECT_EQ(registry.ReadString(kEntry, "DisplayName"), "Norvale V1.1 Alpha 7.2.2 (Cloud WPF)");
    EXPECT_EQ(registry.ReadString(kEntry, "DisplayVersion"), "1.1-alpha722-cloud");
    EXPECT_EQ(registry.ReadString(kEntry, "Publisher"), "Norvale");
    EXPECT_EQ(registry.ReadString(kEntry, "InstallLocation"), platform::PathToUtf8(kRoot));
    // The icon path stands without quotes and ends in ",0", while the uninstall command is quoted.
    EXPECT_EQ(registry.ReadString(kEntry, "DisplayIcon"), Text(kRoot / kClient) + ",0");
    EXPECT_EQ(registry.ReadString(kEntry, "UninstallString"), "\"" + Text(kRoot / "Programme" / kUninstaller) + "\"");
}

TEST(Registration, TheStartUpValueOfThePreviousGenerationIsCarriedOver) {
    // The previous and current fields are the two values before the call, the expected ones what
    // must be there after it; nothing means the value does not exist, which differs from an empty
    // text.
    struct Case {
        const char* name;
        std::optional<std::string> previous;
        std::optional<std::string> current;
        std::optional<std::string> expectedCurrent;
        std::optional<std::string> expectedPrevious;
    };
    const std::string quoted = "\"" + Text(kRoot / kClient) + "\"";
    // An empty old value counts as none: CarryOverStartup returns before it writes or deletes, so
    // the empty text is still there afterwards. The last case shows that a NorvaleV11 value set by
    // other means is not touched when there is nothing to carry over.
    const Case cases[] = {
        {"none", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"empty old value stays, nothing written", "", std::nullopt, std::nullopt, ""},
        {"old value moved", "C:\\Alpha71.exe", std::nullopt, quoted, std::nullopt},
        {"existing value kept without an old one", std::nullopt, "\"autre\"", "\"autre\"", std::nullopt},
    };
    for (const Case& c : cases) {
        // A new registry for each case, so that no value carries over from the case before.
        platform::FakeUserRegistry registry;
        if (c.previous) registry.WriteString(platform::kRunKey, "NorvaleAlpha71", *c.previous);
        if (c.current) registry.WriteString(platform::kRunKey, "NorvaleV11", *c.current);
        CarryOverStartup(registry, kRoot);
        EXPECT_EQ(registry.ReadString(platform::kRunKey, "NorvaleV11"), c.expectedCurrent) << c.name;
        EXPECT_EQ(registry.ReadString(platform::kRunKey, "NorvaleAlpha71"), c.expectedPrevious) << c.name;
    }
}

}  // namespace
}  // namespace norvale::installer
