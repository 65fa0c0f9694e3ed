#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/culture.h"
#include "openomsi/tools/file_dialog.h"
#include "openomsi/tools/tool_console.h"

namespace norvale::openomsi {

// What the plugin installer needs from its surroundings; the program passes
// the real ones, tests their own.
struct InstallerParts {
    Console* console = nullptr;
    FileDialog* dialog = nullptr;
    // The backup of a replaced plugin is named with the local date and time.
    Clock* clock = nullptr;
    const TimeZone* zone = nullptr;
    // The folder of the installer, holding Plugin-openOMSI/norvale_identification.lua.
    std::filesystem::path root;
    // SHA-256 of the plugin shipped with this installer, 64 hexadecimal digits.
    std::string expectedDigest;
    std::function<bool(std::string_view imageName)> processRunning;
    std::function<std::vector<std::filesystem::path>()> searchFolders;
};

enum class InstallerMode { Install, Verify };

// INSTALLER-PLUGIN: puts the identification plugin into the chosen openOMSI
// installation (or only verifies it), then activates or reports the
// telemetry file. Returns 0 (installed or already identical), 1 (failure,
// after "ECHEC : " in red) or 2 (cancelled, nothing changed).
int RunPluginInstaller(InstallerMode mode, const InstallerParts& parts);

// The backup file name for a replaced plugin at that local time.
std::string PluginBackupName(const std::tm& localTime, std::string_view compactGuid);

}  // namespace norvale::openomsi
