#include "client/theme/icon_widget.h"

#include <QPainter>
#include <QSvgRenderer>
#include <QtDebug>
#include <cmath>

#include "client/theme/icons.h"

namespace norvale::client {

IconWidget::IconWidget(const QString& glyph, double size, const QColor& colour, QWidget* parent)
    : QWidget(parent), glyph_(icons::GlyphKey(glyph)), size_(size > 0 ? size : 0), colour_(colour) {
    setAttribute(Qt::WA_TranslucentBackground);
    setRightMargin(kRightMargin);
    Rebuild();
    if (!renderer_ && !glyph_.isEmpty()) qWarning("Icône sans dessin : %s", qUtf8Printable(glyph_));
}

IconWidget::~IconWidget() = default;

void IconWidget::setColour(const QColor& colour) {
    if (colour == colour_) return;
    colour_ = colour;
    Rebuild();
    update();
}

void IconWidget::setRightMargin(int margin) {
    const int side = static_cast<int>(std::lround(size_));
    setContentsMargins(0, 0, margin, 0);
    setFixedSize(side + margin, side);
}

void IconWidget::Rebuild() {
    const QString document = icons::SvgDocument(glyph_, size_, colour_.name(QColor::HexRgb));
    renderer_.reset();
    if (document.isEmpty()) return;
    auto renderer = std::make_unique<QSvgRenderer>(document.toUtf8());
    if (renderer->isValid()) renderer_ = std::move(renderer);
}

void IconWidget::paintEvent(QPaintEvent*) {
    if (!renderer_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Disabled buttons fade to 0.4, their icon with them.
    const double alpha = colour_.alphaF() * (isEnabled() ? 1.0 : 0.4);
    if (alpha < 1.0) painter.setOpacity(alpha);
    renderer_->render(&painter, QRectF(0, 0, size_, size_));
}

}  // namespace norvale::client
