#pragma once

#include <string_view>

namespace norvale::platform {

inline constexpr bool kIsWindows = false;
// Appended to every program name the system starts or looks for on disk.
inline constexpr std::string_view kExecutableSuffix{};
// The variable that names the user's profile folder (known_folders.h: UserProfile).
inline constexpr const char* kUserProfileVariable = "HOME";
inline constexpr std::string_view kClientExecutable = "Norvale-V11";
inline constexpr std::string_view kLauncherExecutable = "QV-Update";
inline constexpr std::string_view kUninstallerExecutable = "DESINSTALLER";
// Double-click wrappers of the console tools.
inline constexpr std::string_view kWrapperSuffix = ".sh";
// freedesktop entry standing for the Start-menu and desktop shortcuts.
inline constexpr std::string_view kShortcutFileName = "Norvale - Cloud.desktop";
// Release catalogue: the product this build installs and the end of a release URL's path.
inline constexpr std::string_view kReleaseProduct = "norvale-linux-x64";
inline constexpr std::string_view kReleaseUrlSuffix = ".run";

}  // namespace norvale::platform
