#pragma once

#include <QColor>
#include <QImage>
#include <QLayout>
#include <QWidget>

namespace norvale::client::render_test {

// Every glyph the pages name, the table's and the four we draw ourselves.
inline constexpr const char* kGlyphs[] = {"E80F", "E806",     "E7BA", "E8A5", "E72E", "E707", "E769", "E945",
                                          "E753", "E716",     "E77B", "E81C", "E90F", "E82D", "E895", "wheel",
                                          "road", "calendar", "E713", "E72B", "E710", "E946"};

// The widget painted alone onto a transparent image, children included.
inline QImage Render(QWidget* widget) {
    widget->ensurePolished();
    if (widget->layout()) widget->layout()->activate();
    widget->resize(widget->size().expandedTo(widget->sizeHint()));
    QImage image(widget->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// How many fully opaque pixels have exactly this colour.
inline int CountOpaque(const QImage& image, const QColor& colour) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) == colour.rgb()) ++count;
        }
    }
    return count;
}

inline int CountPainted(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) != 0) ++count;
        }
    }
    return count;
}

}  // namespace norvale::client::render_test
