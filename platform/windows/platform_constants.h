#pragma once

#include <string_view>

namespace norvale::platform {

inline constexpr bool kIsWindows = true;
// Appended to every program name the system starts or looks for on disk.
inline constexpr std::string_view kExecutableSuffix = ".exe";
// The variable that names the user's profile folder (known_folders.h: UserProfile).
inline constexpr const char* kUserProfileVariable = "USERPROFILE";
inline constexpr std::string_view kClientExecutable = "Norvale-V11.exe";
inline constexpr std::string_view kLauncherExecutable = "QV-Update.exe";
inline constexpr std::string_view kUninstallerExecutable = "DESINSTALLER.exe";
// Double-click wrappers of the console tools.
inline constexpr std::string_view kWrapperSuffix = ".cmd";
// Shell link file of the Start-menu and desktop shortcuts.
inline constexpr std::string_view kShortcutFileName = "Norvale - Cloud.lnk";
// Release catalogue: the product this build installs and the end of a release URL's path.
inline constexpr std::string_view kReleaseProduct = "norvale-windows-x64";
inline constexpr std::string_view kReleaseUrlSuffix = ".exe";

}  // namespace norvale::platform
