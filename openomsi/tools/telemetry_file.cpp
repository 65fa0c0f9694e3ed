/*
 * Locates the telemetry file under the user's profile and creates it empty when it is missing.
 * EnableQVTelemetry builds on GetQVTelemetryPath, so a missing profile stops it before any folder
 * is made.
 */
#include "openomsi/tools/telemetry_file.h"

#include "common/utf8.h"
#include "openomsi/tools/tool_error.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/path_text.h"
#include "platform/platform_error.h"

namespace norvale::openomsi {

std::filesystem::path GetQVTelemetryPath() {
    const auto profile = platform::UserProfile();
    // An empty profile would make the path relative and put the file in the current folder.
    if (!profile || Trim(platform::PathToUtf8(*profile)).empty()) throw ToolError("Profil Windows introuvable.");
    return *profile / ".openomsi" / "telemetry.json";
}

std::filesystem::path EnableQVTelemetry() {
    auto path = GetQVTelemetryPath();
    std::filesystem::create_directories(path.parent_path());
    if (!std::filesystem::exists(path)) {
        try {
            platform::CreateNewFile(path, {});
        } catch (const platform::PlatformError&) {
            // Someone else may have created it meanwhile, which is just as good.
            if (!std::filesystem::exists(path)) throw;
        }
    }
    // Checked whatever happened above, since callers announce this path as existing.
    if (!std::filesystem::exists(path)) throw ToolError("Fichier de telemetrie introuvable.");
    return path;
}

}  // namespace norvale::openomsi
