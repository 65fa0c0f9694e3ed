#pragma once

#include <QString>

namespace norvale::client {

// The layout names "Segoe UI", which only Windows has. Lets "Segoe UI" fall
// back to "Noto Sans", the free family the install tree ships, and adds the
// font files (.ttf, .otf) of fontsFolder to the application when neither
// family is installed. Returns how many files were added.
int InstallFonts(const QString& fontsFolder);
// Adds every font file of the folder to the application; returns how many.
int AddFontFiles(const QString& fontsFolder);

}  // namespace norvale::client
