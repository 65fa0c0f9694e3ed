#pragma once

#include <filesystem>

namespace norvale::openomsi {

// The telemetry file openOMSI writes while a bus is driven:
// <user profile>/.openomsi/telemetry.json. Throws ToolError
// "Profil Windows introuvable." when the profile is not named.
std::filesystem::path GetQVTelemetryPath();

// Makes sure the telemetry file exists, creating it empty in create-new mode
// so an existing file, even one created by the game at the same moment, is
// never truncated. Returns its path. Throws ToolError or the platform's
// PlatformError.
std::filesystem::path EnableQVTelemetry();

}  // namespace norvale::openomsi
