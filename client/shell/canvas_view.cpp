/*
 * Places the canvas in a graphics scene at its fixed size and scales the view instead of the
 * widgets. Each resize runs FitCanvas, which computes one factor for both axes and centres the
 * canvas again.
 */
#include "client/shell/canvas_view.h"

#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QResizeEvent>
#include <algorithm>

namespace norvale::client {

CanvasView::CanvasView(QWidget* canvas, QWidget* parent) : QGraphicsView(parent) {
    auto* scene = new QGraphicsScene(this);
    canvas->setFixedSize(kWidth, kHeight);
    proxy_ = scene->addWidget(canvas);
    scene->setSceneRect(0, 0, kWidth, kHeight);
    setScene(scene);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setBackgroundBrush(QColor(0x06, 0x18, 0x2C));
    setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    setAlignment(Qt::AlignCenter);
    // FitCanvas does the centring itself, so the view must not shift on its own when scaled or
    // resized.
    setTransformationAnchor(QGraphicsView::NoAnchor);
    setResizeAnchor(QGraphicsView::NoAnchor);
    FitCanvas();
}

void CanvasView::resizeEvent(QResizeEvent* event) {
    QGraphicsView::resizeEvent(event);
    FitCanvas();
}

void CanvasView::FitCanvas() {
    const QSize area = viewport()->size();
    // An empty viewport would give a scale of zero, so the previous one stays.
    if (area.isEmpty()) return;
    // The tighter side decides: an area of 824 x 874 gives min(0.5, 1.0) = 0.5.
    scale_ = std::min(area.width() / double(kWidth), area.height() / double(kHeight));
    setTransform(QTransform::fromScale(scale_, scale_));
    centerOn(kWidth / 2.0, kHeight / 2.0);
}

}  // namespace norvale::client
