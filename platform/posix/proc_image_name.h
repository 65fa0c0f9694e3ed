#pragma once

#include <string>
#include <string_view>

namespace norvale::platform::posix {

// "openomsi.exe" -> "openomsi"; a name without a dot, or starting with its only
// dot, is returned as it is.
std::string WithoutExtension(std::string_view fileName);

// The image name of a /proc entry from what it holds: the target of its `exe`
// link (empty when unreadable; " (deleted)" after a replaced binary is ignored),
// its argv[0] and its `comm`. A Wine or Proton process runs a wine loader, so
// its Windows image is the last component of argv[0], written with either kind
// of slash.
std::string ImageNameFromProc(std::string_view exeTarget, std::string_view argv0, std::string_view comm);

}  // namespace norvale::platform::posix
