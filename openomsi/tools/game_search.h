#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace norvale::openomsi {

// Folders searched for an openOMSI installation, in order. Windows: the
// values of LOCALAPPDATA, ProgramFiles, ProgramFiles(x86) and USERPROFILE
// that are set and not blank, then the roots of the ready fixed drives.
// Linux, where the game runs under Wine: the local application data folder,
// the home folder, then the Wine prefix ($WINEPREFIX, else ~/.wine) at its
// Program Files folders and its C: drive.
std::vector<std::filesystem::path> GameSearchFolders();

// The Windows order, from a reader of environment variables and the drive
// roots; GameSearchFolders() passes the real ones.
std::vector<std::filesystem::path> WindowsGameSearchFolders(
    const std::function<std::optional<std::string>(const char*)>& variable,
    const std::vector<std::filesystem::path>& fixedDriveRoots);

// Existing openomsi.exe files under the folders at the usual relative places,
// sorted, each path once whatever its letter case.
std::vector<std::filesystem::path> FindGameCandidates(const std::vector<std::filesystem::path>& folders);

}  // namespace norvale::openomsi
