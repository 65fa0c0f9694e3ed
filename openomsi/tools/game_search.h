#pragma once

#include <filesystem>
#include <vector>

namespace norvale::openomsi {

// Folders searched for an openOMSI installation, in order. Windows: the
// values of LOCALAPPDATA, ProgramFiles, ProgramFiles(x86) and USERPROFILE
// that are set and not blank. Linux, where the game runs under Wine: the
// local application data folder, the home folder, then the Wine prefix
// ($WINEPREFIX, else ~/.wine) at its Program Files folders and its C: drive.
std::vector<std::filesystem::path> GameSearchFolders();

// Existing openomsi.exe files under the folders at the usual relative places,
// sorted, each path once whatever its letter case.
std::vector<std::filesystem::path> FindGameCandidates(const std::vector<std::filesystem::path>& folders);

}  // namespace norvale::openomsi
