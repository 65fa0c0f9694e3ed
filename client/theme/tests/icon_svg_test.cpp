// The icons as the client drew them with Qt's Svg module, against the icons as
// it draws them now with QPainter alone: they must look the same.
#include <gtest/gtest.h>

#include <QPainter>
#include <QSvgRenderer>
#include <algorithm>
#include <cstdlib>
#include <optional>

#include "client/theme/icon_widget.h"
#include "client/theme/icons.h"
#include "client/theme/tests/render.h"

namespace norvale::client {
namespace {

using render_test::CountPainted;
using render_test::kGlyphs;
using render_test::Render;

// The path's bounds as Qt's Svg module measures them.
QRectF SvgBounds(const QString& data) {
    const QString probe = QStringLiteral(
                              "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\">"
                              "<path id=\"p\" d=\"%1\" fill=\"none\" stroke=\"none\"/></svg>")
                              .arg(data);
    const QSvgRenderer renderer(probe.toUtf8());
    return renderer.isValid() ? renderer.boundsOnElement(QStringLiteral("p")) : QRectF();
}

struct SvgIcon {
    QRectF viewBox;
    double stroke;
    QString document;
};

// The document the client used to hand to QSvgRenderer.
SvgIcon SvgDocument(const QString& data, double size, const QColor& colour) {
    const QRectF frame = QRectF(0, 0, icons::kGrid, icons::kGrid) | SvgBounds(data);
    const double extent = std::max(frame.width(), frame.height());
    const double stroke = icons::kStrokeWidth * extent / std::max(size - icons::kStrokeWidth, 1.0);
    const double side = extent + stroke;
    const QPointF corner = frame.center() - QPointF(side / 2, side / 2);
    const QString document =
        QStringLiteral(
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%1\" viewBox=\"%2 %3 %4 %4\">"
            "<path d=\"%5\" fill=\"none\" stroke=\"%6\" stroke-width=\"%7\" stroke-linecap=\"round\" "
            "stroke-linejoin=\"round\"/></svg>")
            .arg(size)
            .arg(corner.x())
            .arg(corner.y())
            .arg(side)
            .arg(data, colour.name(QColor::HexRgb))
            .arg(stroke);
    return {QRectF(corner, QSizeF(side, side)), stroke, document};
}

QImage RenderSvg(const QString& document, int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(document.toUtf8());
    EXPECT_TRUE(renderer.isValid());
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, size, size));
    return image;
}

void ExpectNear(const QRectF& got, const QRectF& want, double tolerance, const char* glyph, const char* what) {
    EXPECT_NEAR(got.left(), want.left(), tolerance) << glyph << ' ' << what;
    EXPECT_NEAR(got.top(), want.top(), tolerance) << glyph << ' ' << what;
    EXPECT_NEAR(got.right(), want.right(), tolerance) << glyph << ' ' << what;
    EXPECT_NEAR(got.bottom(), want.bottom(), tolerance) << glyph << ' ' << what;
}

TEST(IconAgainstSvg, FramesMatchTheSvgModulesBounds) {
    for (const char* glyph : kGlyphs) {
        const QString data = icons::PathData(QString::fromLatin1(glyph));
        ASSERT_FALSE(data.isEmpty()) << glyph;
        const QRectF svgBounds = SvgBounds(data);
        ASSERT_FALSE(svgBounds.isEmpty()) << glyph;
        for (double size : {21.0, 48.0}) {
            const std::optional<icons::Drawing> drawing = icons::DrawingOf(QString::fromLatin1(glyph), size);
            ASSERT_TRUE(drawing.has_value()) << glyph;
            ExpectNear(drawing->path.boundingRect(), svgBounds, 1e-3, glyph, "bounds");
            const SvgIcon svg = SvgDocument(data, size, Qt::white);
            ExpectNear(drawing->viewBox, svg.viewBox, 1e-3, glyph, "view box");
            EXPECT_NEAR(drawing->stroke, svg.stroke, 1e-4) << glyph;
        }
    }
}

TEST(IconAgainstSvg, PaintsWhatTheSvgModuleDrew) {
    const QColor yellow(0xFF, 0xD2, 0x1B);
    for (const char* glyph : kGlyphs) {
        for (int size : {21, 48}) {
            const QImage want =
                RenderSvg(SvgDocument(icons::PathData(QString::fromLatin1(glyph)), size, yellow).document, size);
            // Not two blank pictures agreeing.
            ASSERT_GT(CountPainted(want), size * 2) << glyph << " at " << size;

            IconWidget widget(QString::fromLatin1(glyph), size, yellow);
            const QImage got = Render(&widget);
            ASSERT_EQ(got.height(), size);
            int worst = 0;
            int differing = 0;
            long inkWanted = 0;
            long inkGot = 0;
            for (int y = 0; y < size; ++y) {
                for (int x = 0; x < size; ++x) {
                    const QRgb a = want.pixel(x, y);
                    const QRgb b = got.pixel(x, y);
                    const int difference = std::abs(qAlpha(a) - qAlpha(b));
                    worst = std::max(worst, difference);
                    differing += difference > 8;
                    inkWanted += qAlpha(a);
                    inkGot += qAlpha(b);
                    if (qAlpha(b) < 255) continue;  // edges: rounding when unpremultiplied
                    EXPECT_EQ(QColor(b), yellow) << glyph << " at " << x << ',' << y;
                }
            }
            // The Svg module's arcs are some 1e-8 off, so where two of them meet
            // (a ring drawn as two half turns) their tangents differ by a hair
            // and the stroker adds a round join: one or two pixels differ there.
            // Anything else (an arc the wrong way, another stroke width, the
            // picture shifted by a fraction of a pixel) differs far more.
            EXPECT_LE(worst, 64) << glyph << " at " << size;
            EXPECT_LE(differing, 6) << glyph << " at " << size;
            EXPECT_NEAR(inkGot, inkWanted, inkWanted / 100) << glyph << " at " << size;
        }
    }
}

}  // namespace
}  // namespace norvale::client
