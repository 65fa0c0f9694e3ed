/*
 * Finds the user's base folders from the environment and the desktop folder from the text of a
 * user-dirs file. The text is passed in, so the parser itself touches neither files nor
 * environment.
 */
#include "platform/posix/xdg.h"

#include <string>

#include "common/utf8.h"
#include "platform/environment.h"

namespace norvale::platform::posix {

namespace {

std::optional<std::filesystem::path> BaseFolder(std::string_view variable, const char* fallbackBelowHome) {
    if (auto value = NonBlankEnvironmentValue(variable)) {
        std::filesystem::path path(*value);
        if (path.is_absolute()) return path;
    }
    if (auto home = NonBlankEnvironmentValue("HOME")) return std::filesystem::path(*home) / fallbackBelowHome;
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> XdgDataHome() { return BaseFolder("XDG_DATA_HOME", ".local/share"); }
std::optional<std::filesystem::path> XdgConfigHome() { return BaseFolder("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> DesktopFromUserDirs(std::string_view userDirs, const std::filesystem::path& home) {
    std::optional<std::filesystem::path> found;
    std::size_t start = 0;
    // With "<=" an empty text still makes one pass; after the last line, start is one past the
    // size and the loop ends.
    while (start <= userDirs.size()) {
        std::size_t end = userDirs.find('\n', start);
        if (end == std::string_view::npos) end = userDirs.size();
        const std::string line = Trim(userDirs.substr(start, end - start));
        start = end + 1;
        constexpr std::string_view kKey = "XDG_DESKTOP_DIR=";
        if (line.compare(0, kKey.size(), kKey) != 0) continue;
        std::string_view value = std::string_view(line).substr(kKey.size());
        // The length is tested first because a single quote would pass as both the opening and the
        // closing one.
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
        value = value.substr(1, value.size() - 2);
        std::string unescaped;
        for (std::size_t i = 0; i < value.size(); ++i) {
            // A backslash is dropped and the next character kept as it is; one at the very end
            // stays.
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            unescaped += value[i];
        }
        constexpr std::string_view kHome = "$HOME";
        if (unescaped.compare(0, kHome.size(), kHome) == 0) {
            // Leading slashes must go: joining home with "/Bureau" would discard home and give
            // "/Bureau".
            std::string rest = unescaped.substr(kHome.size());
            while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
            found = rest.empty() ? home : home / rest;
        } else if (!unescaped.empty() && unescaped.front() == '/') {
            found = std::filesystem::path(unescaped);
        }
    }
    // The last usable line wins, as later assignments overwrite earlier ones.
    return found;
}

}  // namespace norvale::platform::posix
