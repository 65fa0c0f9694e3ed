/*
 * Checks string values, subkeys and deletion through the UserRegistry interface. One shared
 * routine runs against both the system registry and the fake, so the fake is held to the same
 * behaviour. The system tests write under keys with a fresh GUID in their names, so runs do not
 * meet each other's values.
 */
#include <gtest/gtest.h>

#include "common/guid.h"
#include "platform/path_text.h"
#include "platform/platform_error.h"
#include "platform/testing/fake_user_registry.h"
#include "platform/user_registry.h"
#include "test_support/scoped_environment.h"
#include "test_support/scratch_folder.h"

namespace norvale::platform {
namespace {

using test_support::ScopedEnvironment;
using test_support::ScratchFolder;

// On Linux the keys live in files below these folders; on Windows the
// variables change nothing and the test key is removed at the end.
class RegistryTest : public ::testing::Test {
protected:
    // Must stay declared before the two variables, whose initialisers use its path. Destruction
    // runs the other way round, so the variables are restored before the folder is deleted.
    ScratchFolder scratch;
    ScopedEnvironment config{"XDG_CONFIG_HOME", PathToUtf8(scratch.Path() / "config")};
    ScopedEnvironment data{"XDG_DATA_HOME", PathToUtf8(scratch.Path() / "data")};
    const std::string key = "Software\\Norvale\\Test" + Guid::New().Compact();

    // Runs before the members are destroyed, so the variables still point into scratch when the
    // key is deleted.
    void TearDown() override { SystemRegistry().DeleteKey(key); }
};

// Needs a key that does not exist yet, and leaves it deleted. The steps build on each other: Vide,
// written early, later shows that deleting one value spares the others, and then that deleting the
// key takes its values along.
void ExerciseValues(UserRegistry& registry, const std::string& key) {
    EXPECT_FALSE(registry.ReadString(key, "NorvaleAutoCheck").has_value()) << "missing key";
    registry.WriteString(key, "NorvaleAutoCheck", "0");
    EXPECT_EQ(registry.ReadString(key, "NorvaleAutoCheck"), "0");
    EXPECT_EQ(registry.ReadString(key, "norvaleautocheck"), "0") << "value names ignore case";
    registry.WriteString(key, "NORVALEAUTOCHECK", "1");
    EXPECT_EQ(registry.ReadString(key, "NorvaleAutoCheck"), "1") << "the same value, replaced";
    // Accents, quotes, an equals sign, a line break and a backslash would upset a store that keeps
    // name=value lines without escaping.
    registry.WriteString(key, "Texte", "Démarrer avec Windows = \"oui\"\n\\ ’");
    EXPECT_EQ(registry.ReadString(key, "Texte"), "Démarrer avec Windows = \"oui\"\n\\ ’");
    registry.WriteString(key, "Vide", "");
    // An optional without a value does not equal an empty string, so this fails if the value is
    // lost.
    EXPECT_EQ(registry.ReadString(key, "Vide"), "") << "present and empty is not missing";
    EXPECT_FALSE(registry.ReadString(key, "Absent").has_value());

    registry.DeleteValue(key, "NorvaleAutoCheck");
    EXPECT_FALSE(registry.ReadString(key, "NorvaleAutoCheck").has_value());
    EXPECT_NO_THROW(registry.DeleteValue(key, "NorvaleAutoCheck")) << "a missing value is no error";
    EXPECT_EQ(registry.ReadString(key, "Vide"), "");

    registry.WriteString(key + "\\Sous-cle", "Valeur", "x");
    registry.DeleteKey(key);
    EXPECT_FALSE(registry.ReadString(key, "Vide").has_value());
    EXPECT_FALSE(registry.ReadString(key + "\\Sous-cle", "Valeur").has_value()) << "subkeys go with their key";
    EXPECT_NO_THROW(registry.DeleteKey(key)) << "a missing key is no error";
}

TEST_F(RegistryTest, SystemRegistryReadsWritesAndDeletes) { ExerciseValues(SystemRegistry(), key); }

TEST(FakeUserRegistry, BehavesLikeTheSystemRegistry) {
    FakeUserRegistry fake;
    ExerciseValues(fake, "Software\\Norvale\\V11");
}

// The entry has a key of its own, which TearDown does not delete, so the loop has to.
TEST_F(RegistryTest, UninstallEntryKeepsItsSixValues) {
    const std::string entry = std::string(kUninstallKey) + "\\NorvaleTest" + Guid::New().Compact();
    const std::pair<const char*, const char*> values[] = {
        {"DisplayName", "Norvale V1.1 Alpha 7.2.1 (Cloud WPF)"},
        {"DisplayVersion", "1.1-alpha721-cloud"},
        {"Publisher", "Norvale"},
        {"InstallLocation", "C:\\Users\\x\\AppData\\Local\\Norvale\\Application-V1.1-Cloud"},
        {"DisplayIcon", "C:\\Users\\x\\AppData\\Local\\Norvale\\Application-V1.1-Cloud\\Norvale-V11.exe,0"},
        {"UninstallString", "\"C:\\Windows\\powershell.exe\" -NoProfile -File \"C:\\x\\DESINSTALLER.ps1\""},
    };
    // First the values go in one by one, then as one batch; the deletion at the end of a round
    // keeps the second from reading what the first left.
    for (const bool together : {false, true}) {
        UserRegistry::Values batch;
        for (const auto& [name, value] : values) {
            if (together) {
                batch.emplace_back(name, value);
            } else {
                SystemRegistry().WriteString(entry, name, value);
            }
        }
        if (together) SystemRegistry().WriteStrings(entry, batch);
        for (const auto& [name, value] : values) {
            EXPECT_EQ(SystemRegistry().ReadString(entry, name), value) << name << (together ? " (together)" : "");
        }
        SystemRegistry().DeleteKey(entry);
        for (const auto& [name, value] : values) EXPECT_FALSE(SystemRegistry().ReadString(entry, name).has_value());
    }
}

TEST_F(RegistryTest, ValuesWrittenTogetherApplyInOrder) {
    SystemRegistry().WriteString(key, "Garde", "avant");
    // Names ignore case, so the third pair replaces the first: A goes from 1 to 3 while B stays 2.
    SystemRegistry().WriteStrings(key, {{"A", "1"}, {"B", "2"}, {"a", "3"}});
    EXPECT_EQ(SystemRegistry().ReadString(key, "A"), "3") << "the later write of the same name wins";
    EXPECT_EQ(SystemRegistry().ReadString(key, "B"), "2");
    EXPECT_EQ(SystemRegistry().ReadString(key, "Garde"), "avant") << "other values stay";
}

}  // namespace
}  // namespace norvale::platform
