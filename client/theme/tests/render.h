#pragma once

#include <QColor>
#include <QImage>
#include <QLayout>
#include <QWidget>

namespace norvale::client::render_test {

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
