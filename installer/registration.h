#pragma once

#include <filesystem>

namespace norvale::platform {
class UserRegistry;
}

// What the installer makes known to the system for the current user, through
// the platform's registry port (Windows HKCU; freedesktop files on Linux).
namespace norvale::installer {

// The key NorvaleV11Cloud under the Uninstall key, replaced whole, with its
// six values; the uninstaller is Programme/DESINSTALLER of the install root.
void WriteUninstallEntry(platform::UserRegistry& registry, const std::filesystem::path& installRoot, int buildNumber);

// Moves the previous generation's start-with-the-system value (NorvaleAlpha71,
// when present and not empty) to NorvaleV11 naming the installed client.
void CarryOverStartup(platform::UserRegistry& registry, const std::filesystem::path& installRoot);

// The installed client's path and the uninstaller's, as the system names them.
std::filesystem::path ClientProgram(const std::filesystem::path& folder);
std::filesystem::path UninstallerProgram(const std::filesystem::path& installRoot);

}  // namespace norvale::installer
