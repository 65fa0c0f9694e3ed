#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace norvale::platform {

struct LinkSpec {
    std::filesystem::path link;  // "…\Norvale - Cloud.lnk"; on Linux the .desktop file
    std::filesystem::path target;
    std::string arguments;
    std::filesystem::path iconFile;
    int iconIndex = 0;
    std::filesystem::path workingFolder;
    std::string description;
};

// Creates or replaces the shortcut (never a second copy). Throws PlatformError.
void MakeLink(const LinkSpec& spec);
// Reads a shortcut back (tests, verification); nothing when absent or unreadable.
std::optional<LinkSpec> ReadLink(const std::filesystem::path& link);

}  // namespace norvale::platform
