#pragma once

#include <QString>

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
// A standalone SVG document of the glyph stroked in colour ("#RRGGBB") and
// scaled uniformly into size × size, the stroke kept inside; empty when the
// glyph has no picture.
QString SvgDocument(const QString& glyph, double size, const QString& colour);

}  // namespace norvale::client::icons
