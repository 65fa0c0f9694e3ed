#pragma once

#include <QString>

// The window's style sheet: the look every control of a kind shares, pages
// included. Builders that size widgets themselves need the sheet's box model
// (Qt draws a sheet's margin inside the widget's own rectangle), so the few
// lengths they share live here once.
namespace norvale::client::style {

inline constexpr int kButtonBorder = 1;
inline constexpr int kButtonPaddingX = 16;
inline constexpr int kButtonPaddingY = 11;
inline constexpr int kButtonMarginRight = 8;
inline constexpr int kButtonMarginBottom = 8;
inline constexpr int kFieldMarginTop = 5;
inline constexpr int kFieldMarginBottom = 12;

// Rules for buttons (plain, primary through the dynamic property
// primary="true", navigation entries through nav="true"), text and password
// fields, tables and their headers and cells, drop-down lists with their
// popup, check boxes and scroll bars.
QString GlobalStyleSheet();

}  // namespace norvale::client::style
