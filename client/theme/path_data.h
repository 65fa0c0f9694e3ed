#pragma once

#include <QPainterPath>
#include <QStringView>
#include <optional>

// The path mini-language of SVG's "d" attribute, read into a QPainterPath so
// the icons are drawn by QPainter alone: Qt's Svg module is not available on
// every platform the client is built for.
namespace norvale::client::icons {

// The shape the path data describes: M, L, H, V, C, S, Q, T, A and Z, absolute
// (upper case) or relative (lower case), with implicit repeats. Arcs come back
// as cubic Béziers of at most a quarter turn each, as Qt's Svg module draws
// them. Nothing for data that does not parse in full: a half-drawn icon would
// hide the mistake. Blank data is an empty path.
std::optional<QPainterPath> ParsePathData(QStringView data);

}  // namespace norvale::client::icons
