#pragma once

#include <filesystem>
#include <optional>

namespace norvale::platform {

// Each returns nothing when the environment does not name the folder (unset,
// empty or blank variable), so callers raise their own French error
// ("LOCALAPPDATA introuvable", "Profil Windows introuvable.").
//
//                        Windows                        Linux
// LocalAppData           %LOCALAPPDATA%                 $XDG_DATA_HOME (absolute), else $HOME/.local/share
// UserProfile            %USERPROFILE%                  $HOME
// TempFolder             GetTempPathW                   $TMPDIR, else /tmp
// StartMenuPrograms      the shell's "Programs"         LocalAppData()/applications
// Desktop                the shell's "DesktopDirectory" XDG_DESKTOP_DIR (environment, then user-dirs.dirs),
//                                                       else $HOME/Desktop; nothing when the folder does not
//                                                       exist (or is the home folder itself)
// RuntimeFolder          TempFolder()                   $XDG_RUNTIME_DIR (absolute)
std::optional<std::filesystem::path> LocalAppData();
std::optional<std::filesystem::path> UserProfile();
std::optional<std::filesystem::path> TempFolder();
std::optional<std::filesystem::path> StartMenuPrograms();
std::optional<std::filesystem::path> Desktop();
std::optional<std::filesystem::path> RuntimeFolder();

}  // namespace norvale::platform
