/*
 * Draws one glyph as stroked vectors. The constructor resolves the drawing once, for a fixed size,
 * and painting maps its viewBox onto a square at the widget's top left, so a new colour needs only
 * a repaint.
 */
#include "client/theme/icon_widget.h"

#include <QPainter>
#include <QPen>
#include <QtDebug>
#include <cmath>

namespace norvale::client {

// drawing_ is built from glyph_ and size_, so both must stay declared before it.
IconWidget::IconWidget(const QString& glyph, double size, const QColor& colour, QWidget* parent)
    : QWidget(parent),
      glyph_(icons::GlyphKey(glyph)),
      size_(size > 0 ? size : 0),
      colour_(colour),
      drawing_(icons::DrawingOf(glyph_, size_)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setRightMargin(kRightMargin);
    if (!drawing_ && !glyph_.isEmpty()) qWarning("Icône sans dessin : %s", qUtf8Printable(glyph_));
}

IconWidget::~IconWidget() = default;

void IconWidget::setColour(const QColor& colour) {
    if (colour == colour_) return;
    colour_ = colour;
    update();
}

void IconWidget::setRightMargin(int margin) {
    const int side = static_cast<int>(std::lround(size_));
    setContentsMargins(0, 0, margin, 0);
    setFixedSize(side + margin, side);
}

void IconWidget::paintEvent(QPaintEvent*) {
    if (!drawing_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Disabled buttons fade to 0.4, their icon with them.
    const double alpha = colour_.alphaF() * (isEnabled() ? 1.0 : 0.4);
    // The painter's opacity carries the whole alpha and the pen stays opaque, or it would count
    // twice: 0.5 on a disabled icon gives 0.2.
    if (alpha < 1.0) painter.setOpacity(alpha);
    // Combined with, not replacing, the transform a scaled canvas already set.
    const QRectF& box = drawing_->viewBox;
    painter.scale(size_ / box.width(), size_ / box.height());
    // Acts on the path before the scale does, bringing the viewBox corner to the origin.
    painter.translate(-box.topLeft());
    QColor ink = colour_;
    ink.setAlphaF(1.0);
    painter.setPen(QPen(ink, drawing_->stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(drawing_->path);
}

}  // namespace norvale::client
