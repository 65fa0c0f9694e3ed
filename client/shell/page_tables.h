#pragma once

#include <QString>
#include <span>

namespace norvale::client {

// One sidebar entry of a space: the page id, the entry text (also the page's
// heading) and its glyph.
struct PageEntry {
    const char* id;
    QString text;
    const char* glyph;
};

std::span<const PageEntry> DriverPages();
std::span<const PageEntry> AdministrationPages();
// The entry of id in the space's table, or nullptr.
const PageEntry* FindPage(bool administration, const QString& id);

}  // namespace norvale::client
