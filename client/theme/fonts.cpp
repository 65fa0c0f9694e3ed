#include "client/theme/fonts.h"

#include <QDir>
#include <QFont>
#include <QFontDatabase>

namespace norvale::client {

int AddFontFiles(const QString& fontsFolder) {
    int added = 0;
    const QDir folder(fontsFolder);
    if (fontsFolder.isEmpty() || !folder.exists()) return 0;
    const QStringList names = folder.entryList({QStringLiteral("*.ttf"), QStringLiteral("*.otf")},
                                               QDir::Files | QDir::Readable, QDir::Name | QDir::IgnoreCase);
    for (const QString& name : names) {
        if (QFontDatabase::addApplicationFont(folder.filePath(name)) >= 0) ++added;
    }
    return added;
}

int InstallFonts(const QString& fontsFolder) {
    // Reading the shipped files costs a good part of the start: only where
    // neither the layout's font nor the fallback family is installed.
    const bool needed =
        !QFontDatabase::hasFamily(QStringLiteral("Segoe UI")) && !QFontDatabase::hasFamily(QStringLiteral("Noto Sans"));
    const int added = needed ? AddFontFiles(fontsFolder) : 0;
    // A substitute is only consulted when the family itself is missing, so on
    // Windows "Segoe UI" stays itself. Inserting it twice keeps one entry.
    QFont::insertSubstitution(QStringLiteral("Segoe UI"), QStringLiteral("Noto Sans"));
    return added;
}

}  // namespace norvale::client
