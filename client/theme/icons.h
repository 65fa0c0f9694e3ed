#pragma once

#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <optional>

// The icon table: path data on a 24 × 24 grid, in the path mini-language
// (M, L, Q, A, Z with implicit repeats), stroked, never filled.
namespace norvale::client::icons {

inline constexpr double kStrokeWidth = 2.3;  // design units, whatever the icon's size
inline constexpr double kGrid = 24;

// The canonical name of a glyph: "E806" for "E806", "U+E806", "u+e806" or the
// character U+E806 itself; a named icon ("wheel", "road", "calendar") in lower
// case. Anything else comes back trimmed, unchanged.
QString GlyphKey(const QString& glyph);
// The path data that draws the glyph, or an empty text for a glyph we have no
// picture of.
QString PathData(const QString& glyph);

// What painting a glyph into a size × size square takes: the path on the grid,
// the square of the grid that maps onto the painted square, and the pen's
// width in grid units. Stroked with round caps and joins, never filled.
struct Drawing {
    QPainterPath path;
    QRectF viewBox;
    double stroke = 0;
};
// Nothing when the glyph has no picture or the size is not positive.
std::optional<Drawing> DrawingOf(const QString& glyph, double size);

}  // namespace norvale::client::icons
