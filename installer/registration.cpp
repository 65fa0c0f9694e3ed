/*
 * Builds the paths of the installed programs from the install root and writes the per-user values
 * that point at them. Both writers go through the registry port they are given, so a test can pass
 * a fake one.
 */
#include "installer/registration.h"

#include <string>

#include "common/release.h"
#include "platform/path_text.h"
#include "platform/platform_constants.h"
#include "platform/user_registry.h"

namespace norvale::installer {

namespace {

std::string Quoted(const std::filesystem::path& path) { return "\"" + platform::PathToUtf8(path) + "\""; }

}  // namespace

std::filesystem::path ClientProgram(const std::filesystem::path& folder) {
    return folder / std::string(platform::kClientExecutable);
}

std::filesystem::path UninstallerProgram(const std::filesystem::path& installRoot) {
    return installRoot / "Programme" / std::string(platform::kUninstallerExecutable);
}

void WriteUninstallEntry(platform::UserRegistry& registry, const std::filesystem::path& installRoot, int buildNumber) {
    const std::string key = std::string(platform::kUninstallKey) + "\\NorvaleV11Cloud";
    // WriteString touches only the value it names, so values left by another build would survive
    // without this.
    registry.DeleteKey(key);
    registry.WriteString(key, "DisplayName", "Norvale V1.1 Alpha " + ReleaseName(buildNumber) + " (Cloud WPF)");
    registry.WriteString(key, "DisplayVersion", "1.1-alpha" + ReleaseDigits(buildNumber) + "-cloud");
    registry.WriteString(key, "Publisher", "Norvale");
    registry.WriteString(key, "InstallLocation", platform::PathToUtf8(installRoot));
    registry.WriteString(key, "DisplayIcon", platform::PathToUtf8(ClientProgram(installRoot)) + ",0");
    // The quotes keep a path with spaces together as one program name when the value is run as a
    // command line.
    registry.WriteString(key, "UninstallString", Quoted(UninstallerProgram(installRoot)));
}

void CarryOverStartup(platform::UserRegistry& registry, const std::filesystem::path& installRoot) {
    const auto previous = registry.ReadString(platform::kRunKey, "NorvaleAlpha71");
    if (!previous || previous->empty()) return;
    // Written before the old value is deleted: if this throws, the old start-up value is still
    // there.
    registry.WriteString(platform::kRunKey, "NorvaleV11", Quoted(ClientProgram(installRoot)));
    try {
        registry.DeleteValue(platform::kRunKey, "NorvaleAlpha71");
    } catch (...) {
        // The new value is written; an old one left behind changes nothing.
    }
}

}  // namespace norvale::installer
