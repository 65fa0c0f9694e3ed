#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace norvale::platform {
class MessageBoxes;
class UserRegistry;
}  // namespace norvale::platform

namespace norvale::uninstaller {

struct UninstallContext {
    // The folder the uninstaller program was started from: Programme of the
    // install root it removes.
    std::filesystem::path programFolder;
    platform::MessageBoxes* boxes = nullptr;
    platform::UserRegistry* registry = nullptr;
    // Is a process of this image name running?
    std::function<bool(std::string_view)> processRunning;
    // The installer's lock: an uninstallation never runs beside an installation.
    std::string lockName = "Local\\NorvaleV11Install";
    int buildNumber = 0;
};

// Removes the installation for the current user; returns the exit code (0
// removed or declined, 1 after a failure and its box).
int RunUninstaller(const UninstallContext& context);

// The full install root expected for this user (LocalAppData/Norvale/…), or
// nothing when the local application-data folder is unknown.
std::optional<std::filesystem::path> ExpectedInstallRoot();

}  // namespace norvale::uninstaller
