/*
 * Looks for openomsi.exe by combining two lists: base folders that depend on the platform, and a
 * fixed set of relative places below them. GameSearchFolders() gathers the base folders from the
 * environment, the known folders and the drives or the Wine prefix. FindGameCandidates() then
 * tests each combination on disk and returns the hits sorted and without repeats.
 */
#include "openomsi/tools/game_search.h"

#include <algorithm>
#include <array>
#include <string>

#include "common/text.h"
#include "common/utf8.h"
#include "platform/desktop.h"
#include "platform/environment.h"
#include "platform/known_folders.h"
#include "platform/path_text.h"
#include "platform/platform_constants.h"

namespace norvale::openomsi {

namespace {

// Relative places of openomsi.exe, as folder names.
const std::array<std::array<const char*, 3>, 6> kPlaces = {{
    {"openOMSI", nullptr, nullptr},
    {"open omsi", "openOMSI", nullptr},
    {"openOMSI", "openOMSI", nullptr},
    {"Programs", "openOMSI", nullptr},
    {"Games", "openOMSI", nullptr},
    {"Jeux", "openOMSI", nullptr},
}};

}  // namespace

std::vector<std::filesystem::path> WindowsGameSearchFolders(
    const std::function<std::optional<std::string>(const char*)>& variable,
    const std::vector<std::filesystem::path>& fixedDriveRoots) {
    std::vector<std::filesystem::path> folders;
    for (const char* name : {"LOCALAPPDATA", "ProgramFiles", "ProgramFiles(x86)", "USERPROFILE"}) {
        // The reader and the drive roots come in as parameters, so this order can be tried on any
        // system without touching the real environment.
        const auto value = variable(name);
        if (value && !Trim(*value).empty()) folders.push_back(platform::PathFromUtf8(*value));
    }
    folders.insert(folders.end(), fixedDriveRoots.begin(), fixedDriveRoots.end());
    return folders;
}

std::vector<std::filesystem::path> GameSearchFolders() {
    if (platform::kIsWindows) {
        return WindowsGameSearchFolders([](const char* name) { return platform::EnvironmentValue(name); },
                                        platform::ReadyFixedDriveRoots());
    }
    std::vector<std::filesystem::path> folders;
    if (const auto data = platform::LocalAppData()) folders.push_back(*data);
    const auto home = platform::UserProfile();
    if (home) folders.push_back(*home);
    // Stays empty when neither WINEPREFIX nor a home folder is known. The check further down then
    // keeps relative drive_c paths out of the list.
    std::filesystem::path prefix;
    if (const auto wine = platform::EnvironmentValue("WINEPREFIX"); wine && !Trim(*wine).empty()) {
        prefix = platform::PathFromUtf8(*wine);
    } else if (home) {
        prefix = *home / ".wine";
    }
    if (!prefix.empty()) {
        folders.push_back(prefix / "drive_c" / "Program Files");
        folders.push_back(prefix / "drive_c" / "Program Files (x86)");
        folders.push_back(prefix / "drive_c");
    }
    return folders;
}

std::vector<std::filesystem::path> FindGameCandidates(const std::vector<std::filesystem::path>& folders) {
    std::vector<std::filesystem::path> found;
    for (const auto& folder : folders) {
        for (const auto& place : kPlaces) {
            // Null entries only pad the shorter places. For example, folder C:/ with {"Games",
            // "openOMSI"} gives C:/Games/openOMSI/openomsi.exe.
            std::filesystem::path candidate = folder;
            for (const char* part : place) {
                if (part != nullptr) candidate /= part;
            }
            candidate /= "openomsi.exe";
            // Folders that are missing or cannot be read are skipped without an exception.
            std::error_code error;
            if (std::filesystem::is_regular_file(candidate, error)) found.push_back(candidate.lexically_normal());
        }
    }
    const auto key = [](const std::filesystem::path& p) { return LowerInvariant(platform::PathToUtf8(p)); };
    // unique() removes only neighbours, so sorting has to use the same lower-case key. Which
    // spelling of a repeated path survives is not fixed.
    std::sort(found.begin(), found.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
    found.erase(std::unique(found.begin(), found.end(), [&](const auto& a, const auto& b) { return key(a) == key(b); }),
                found.end());
    return found;
}

}  // namespace norvale::openomsi
