#pragma once

#include <filesystem>
#include <optional>

namespace norvale::platform {

// Each returns nothing when the environment does not name the folder (unset or
// empty variable), so callers raise their own French error
// ("LOCALAPPDATA introuvable", "Profil Windows introuvable.").
std::optional<std::filesystem::path> LocalAppData();  // %LOCALAPPDATA%; XDG_DATA_HOME, else $HOME/.local/share
std::optional<std::filesystem::path> UserProfile();   // %USERPROFILE%; $HOME
std::optional<std::filesystem::path> TempFolder();
std::optional<std::filesystem::path> StartMenuPrograms();  // Programs; $XDG_DATA_HOME/applications
std::optional<std::filesystem::path> Desktop();            // nothing when the folder does not exist
std::optional<std::filesystem::path> RuntimeFolder();      // per-session private folder

}  // namespace norvale::platform
