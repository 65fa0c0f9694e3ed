#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace norvale::platform::posix {

// freedesktop base folders: the variable when it holds an absolute path
// (relative ones are invalid by the base-directory rules), else the default
// below $HOME; nothing when HOME is not set either.
std::optional<std::filesystem::path> XdgDataHome();    // ~/.local/share
std::optional<std::filesystem::path> XdgConfigHome();  // ~/.config

// The value of XDG_DESKTOP_DIR in a user-dirs.dirs text ("$HOME/Bureau" form),
// with $HOME expanded; nothing when the file does not set it.
std::optional<std::filesystem::path> DesktopFromUserDirs(std::string_view userDirs, const std::filesystem::path& home);

}  // namespace norvale::platform::posix
