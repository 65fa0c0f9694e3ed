#pragma once

#include <QString>
#include <filesystem>
#include <memory>

class QWidget;

namespace norvale::client {

// The window's layout read from its file at run time. Every element the
// program relies on is checked here, so a broken layout fails the start with
// the element's name instead of failing later on a page.
struct WindowLayout {
    std::unique_ptr<QWidget> canvas;  // the fixed design canvas
    QString title;                    // the window title the layout names
};

// Names the layout must hold (the sidebar column and header row are optional).
inline constexpr const char* kRequiredElements[] = {
    "Navigation", "ContentHost", "Heading", "Subheading", "ModeBanner", "Clock", "Identity", "IdentityStatus",
    "RoleLabel",  "RoleIcon",    "Footer",  "Mode",       "Account",    "Logo",  "Banner",
};

// The selector that carries the sidebar entries' style in the layout's style sheet.
inline constexpr const char* kNavSelector = "QPushButton[nav=\"true\"]";

// Reads and checks the layout file; throws WindowDefinitionError naming what
// is missing or unreadable.
WindowLayout LoadWindowLayout(const std::filesystem::path& file);

}  // namespace norvale::client
