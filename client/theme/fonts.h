#pragma once

#include <QString>

namespace norvale::client {

// The layout names "Segoe UI", which only Windows has. Adds every font file
// (.ttf, .otf) of fontsFolder to the application and lets "Segoe UI" fall back
// to "Noto Sans", the free family the install tree ships. Returns how many
// files were added; a missing folder adds none but still sets the fallback.
int InstallFonts(const QString& fontsFolder);

}  // namespace norvale::client
