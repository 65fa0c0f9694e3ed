#include "client/theme/icons.h"

#include <QHash>
#include <QtDebug>
#include <algorithm>

#include "client/theme/path_data.h"

namespace norvale::client::icons {

namespace {

const QHash<QString, QString>& Table() {
    static const QHash<QString, QString> table = {
        // house
        {QStringLiteral("E80F"), QStringLiteral("M2,11 L12,2 22,11 M5,9 L5,22 10,22 10,15 14,15 14,22 19,22 19,9")},
        // bus
        {QStringLiteral("E806"),
         QStringLiteral("M5,3 Q5,1 9,1 L15,1 Q19,1 19,4 L21,5 21,19 3,19 3,5 5,4 M4,12 L20,12 M6,19 L6,22 M18,19 "
                        "L18,22 M6,16 L8,16 M16,16 L18,16 M8,4 L16,4")},
        // warning triangle
        {QStringLiteral("E7BA"), QStringLiteral("M12,2 L23,21 1,21 Z M12,8 L12,14 M12,17 L12,18")},
        // list
        {QStringLiteral("E8A5"),
         QStringLiteral("M3,5 L4,5 M8,5 L22,5 M3,12 L4,12 M8,12 L22,12 M3,19 L4,19 M8,19 L22,19")},
        // padlock
        {QStringLiteral("E72E"),
         QStringLiteral("M6,10 L6,6 A6,6 0 0 1 18,6 L18,10 M4,10 L20,10 20,22 4,22 Z M12,14 L12,18")},
        // map pin
        {QStringLiteral("E707"),
         QStringLiteral("M12,23 Q2,12 3,8 A9,9 0 0 1 21,8 Q22,12 12,23 Z M12,5 A4,4 0 1 0 12,13 A4,4 0 1 0 12,5")},
        // clock face
        {QStringLiteral("E769"), QStringLiteral("M12,2 A10,10 0 1 0 12,22 A10,10 0 1 0 12,2 M12,5 L12,12 17,15")},
        // lightning bolt
        {QStringLiteral("E945"), QStringLiteral("M14,1 L4,13 11,13 9,23 21,10 13,10 Z")},
        // cloud
        {QStringLiteral("E753"), QStringLiteral("M6,19 A5,5 0 0 1 5,9 A7,7 0 0 1 18,7 A6,6 0 0 1 19,19 Z")},
        // two people
        {QStringLiteral("E716"),
         QStringLiteral("M9,2 A4,4 0 1 0 9,10 A4,4 0 1 0 9,2 M1,22 L1,18 Q1,12 9,12 Q17,12 17,18 L17,22 Z M17,3 A4,4 0 "
                        "0 1 17,11 M19,13 Q23,14 23,18 L23,22")},
        // person
        {QStringLiteral("E77B"),
         QStringLiteral("M12,2 A5,5 0 1 0 12,12 A5,5 0 1 0 12,2 M3,22 L3,19 Q3,14 12,14 Q21,14 21,19 L21,22 Z")},
        // history arrow with clock hands
        {QStringLiteral("E81C"), QStringLiteral("M12,2 A10,10 0 1 1 3,7 M2,2 L2,8 8,8 M12,5 L12,12 17,12")},
        // wrench
        {QStringLiteral("E90F"), QStringLiteral("M20,2 L15,7 17,10 22,6 Q24,14 16,15 L8,23 2,17 10,9 Q10,1 20,2 Z")},
        // clipboard
        {QStringLiteral("E82D"),
         QStringLiteral("M5,4 L9,4 M15,4 L19,4 19,23 5,23 5,4 M9,2 L15,2 15,7 9,7 Z M8,12 L16,12 M8,17 L16,17")},
        // two circular arrows
        {QStringLiteral("E895"),
         QStringLiteral("M2,10 A10,10 0 0 1 20,6 L23,2 23,9 16,9 M22,14 A10,10 0 0 1 4,18 L1,22 1,15 8,15")},
        // steering wheel
        {QStringLiteral("wheel"),
         QStringLiteral("M12,1 A11,11 0 1 0 12,23 A11,11 0 1 0 12,1 M2,9 L9,10 M15,10 L22,9 M12,14 L12,23 M12,8 A3,3 0 "
                        "1 0 12,14 A3,3 0 1 0 12,8")},
        // road in perspective
        {QStringLiteral("road"), QStringLiteral("M8,1 L1,23 23,23 16,1 M12,2 L12,7 M12,10 L12,15 M12,18 L12,22")},
        // calendar page
        {QStringLiteral("calendar"),
         QStringLiteral("M2,5 L22,5 22,22 2,22 Z M2,10 L22,10 M7,1 L7,7 M17,1 L17,7 M7,14 L8,14 M12,14 L13,14 M17,14 "
                        "L18,14 M7,18 L8,18 M12,18 L13,18")},

        // Glyphs named by their code in a Windows-only symbol font: drawn
        // here in the same stroke style, so no platform font is needed.
        // gear: six teeth around a hub
        {QStringLiteral("E713"),
         QStringLiteral("M9.78,4.73 L9.98,1.59 A10.6,10.6 0 0 1 14.02,1.59 L14.22,4.73 A7.6,7.6 0 0 1 17.18,6.44 "
                        "L20,5.05 A10.6,10.6 0 0 1 22.02,8.55 L19.41,10.29 A7.6,7.6 0 0 1 19.41,13.71 L22.02,15.45 "
                        "A10.6,10.6 0 0 1 20,18.95 L17.18,17.56 A7.6,7.6 0 0 1 14.22,19.27 L14.02,22.41 A10.6,10.6 0 "
                        "0 1 9.98,22.41 L9.78,19.27 A7.6,7.6 0 0 1 6.82,17.56 L4,18.95 A10.6,10.6 0 0 1 1.98,15.45 "
                        "L4.59,13.71 A7.6,7.6 0 0 1 4.59,10.29 L1.98,8.55 A10.6,10.6 0 0 1 4,5.05 L6.82,6.44 A7.6,7.6 "
                        "0 0 1 9.78,4.73 Z M12,8.8 A3.2,3.2 0 1 0 12,15.2 A3.2,3.2 0 1 0 12,8.8")},
        // back arrow
        {QStringLiteral("E72B"), QStringLiteral("M21,12 L3,12 M10,5 L3,12 10,19")},
        // plus
        {QStringLiteral("E710"), QStringLiteral("M12,3 L12,21 M3,12 L21,12")},
        // information: a ring, the stem and its dot
        {QStringLiteral("E946"),
         QStringLiteral("M12,2 A10,10 0 1 0 12,22 A10,10 0 1 0 12,2 M12,11 L12,17 M12,7 L12,7.6")},
    };
    return table;
}

bool IsHex(QStringView text) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
        return c.isDigit() || (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'));
    });
}

struct Shape {
    QPainterPath path;
    // The box the picture is fitted into: the 24 × 24 grid, grown where a
    // curve bulges past it (the cloud's arcs do), so nothing is cut off.
    QRectF frame;
};

// Widgets are built on the GUI thread only, so the cache needs no lock.
std::optional<Shape> ShapeOf(const QString& key) {
    static QHash<QString, std::optional<Shape>> shapes;
    auto known = shapes.constFind(key);
    if (known == shapes.constEnd()) {
        std::optional<Shape> shape;
        const QString data = Table().value(key);
        if (!data.isEmpty()) {
            if (const auto path = ParsePathData(data)) {
                shape = Shape{*path, QRectF(0, 0, kGrid, kGrid) | path->boundingRect()};
            } else {
                qWarning("Dessin d'icône illisible : %s", qUtf8Printable(key));
            }
        }
        known = shapes.insert(key, shape);
    }
    return *known;
}

}  // namespace

QString GlyphKey(const QString& glyph) {
    const QString text = glyph.trimmed();
    // The character itself: one code point of the private use area, maybe as a pair.
    const QList<uint> points = text.toUcs4();
    if (points.size() == 1 && !text.front().isLetterOrNumber() && points.front() >= 0x80) {
        return QString::number(points.front(), 16).toUpper();
    }
    QStringView digits(text);
    if (digits.startsWith(QLatin1String("U+"), Qt::CaseInsensitive)) digits = digits.mid(2);
    if (digits.size() >= 4 && digits.size() <= 6 && IsHex(digits)) {
        const QString upper = digits.toString().toUpper();
        // "0E806" and "E806" name the same code point.
        return QString::number(upper.toUInt(nullptr, 16), 16).toUpper();
    }
    const QString lower = text.toLower();
    if (Table().contains(lower)) return lower;
    return text;
}

QString PathData(const QString& glyph) { return Table().value(GlyphKey(glyph)); }

std::optional<Drawing> DrawingOf(const QString& glyph, double size) {
    const std::optional<Shape> shape = ShapeOf(GlyphKey(glyph));
    if (!shape || !(size > 0)) return std::nullopt;
    const QRectF& frame = shape->frame;
    const double extent = std::max(frame.width(), frame.height());
    // The stroke keeps its width in design units, as the pen of a stretched
    // shape does: in grid units it is kStrokeWidth × (viewBox side / size), and
    // the viewBox grows by half of it on each side so edge strokes stay whole.
    // Solving stroke = kStrokeWidth × (extent + stroke) / size:
    const double stroke = kStrokeWidth * extent / std::max(size - kStrokeWidth, 1.0);
    const double side = extent + stroke;
    const QPointF corner = frame.center() - QPointF(side / 2, side / 2);
    return Drawing{shape->path, QRectF(corner, QSizeF(side, side)), stroke};
}

}  // namespace norvale::client::icons
