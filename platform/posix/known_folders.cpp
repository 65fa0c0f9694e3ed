/*
 * Resolves per-user folders from environment variables following the XDG conventions, handing back
 * an empty optional where no usable folder is known. Desktop is the involved case: it tries a
 * variable, then the user-dirs.dirs file, then a folder under the home, and checks the winner on
 * disk. The other lookups do not test here that their folder exists.
 */
#include "platform/known_folders.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/environment.h"
#include "platform/posix/xdg.h"

namespace norvale::platform {

namespace {

std::optional<std::filesystem::path> AbsoluteVariable(std::string_view name) {
    if (auto value = NonBlankEnvironmentValue(name)) {
        std::filesystem::path path(*value);
        // A relative value counts as unset, since it would depend on the current folder.
        if (path.is_absolute()) return path;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> LocalAppData() { return posix::XdgDataHome(); }

std::optional<std::filesystem::path> UserProfile() {
    if (auto home = NonBlankEnvironmentValue("HOME")) return std::filesystem::path(*home);
    return std::nullopt;
}

std::optional<std::filesystem::path> TempFolder() {
    if (auto tmp = NonBlankEnvironmentValue("TMPDIR")) return std::filesystem::path(*tmp);
    return std::filesystem::path("/tmp");
}

std::optional<std::filesystem::path> StartMenuPrograms() {
    if (auto data = posix::XdgDataHome()) return *data / "applications";
    return std::nullopt;
}

std::optional<std::filesystem::path> Desktop() {
    const std::optional<std::filesystem::path> home = UserProfile();
    std::optional<std::filesystem::path> desktop = AbsoluteVariable("XDG_DESKTOP_DIR");
    // Without a home there is no fallback: the variable alone can then supply the desktop.
    if (!desktop && home) {
        if (auto config = posix::XdgConfigHome()) {
            std::ifstream file(*config / "user-dirs.dirs");
            if (file) {
                std::ostringstream text;
                text << file.rdbuf();
                desktop = posix::DesktopFromUserDirs(text.str(), *home);
            }
        }
        // Reached when the config folder or file is missing, or when the file yielded no desktop.
        if (!desktop) desktop = *home / "Desktop";
    }
    if (!desktop) return std::nullopt;
    // With an error code, a missing desktop makes equivalent return false instead of throwing; the
    // is_directory test then rejects it.
    std::error_code error;
    // A desktop set to the home folder means "no desktop" for xdg-user-dirs.
    if (home && std::filesystem::equivalent(*desktop, *home, error)) return std::nullopt;
    if (!std::filesystem::is_directory(*desktop, error)) return std::nullopt;
    return desktop;
}

std::optional<std::filesystem::path> RuntimeFolder() { return AbsoluteVariable("XDG_RUNTIME_DIR"); }

}  // namespace norvale::platform
