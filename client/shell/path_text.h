#pragma once

#include <QString>

#include <filesystem>

namespace norvale::client {

// A file name as Qt takes it: through UTF-16, so that a Windows name outside
// the ANSI code page reaches Qt intact.
inline QString PathText(const std::filesystem::path& path) { return QString::fromStdU16String(path.u16string()); }

}  // namespace norvale::client
