/*
 * Paints a rounded gradient card inside a widget that also contains the space around it. outer_
 * feeds both the layout's margins and the painted rectangle, so content and frame move together.
 */
#include "client/theme/panel_frame.h"

#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "client/theme/builders.h"
#include "client/theme/palette.h"

namespace norvale::client {

namespace {
constexpr double kBorder = 1.3;
constexpr double kRadius = 15;
}  // namespace

PanelFrame::PanelFrame(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("NorvalePanel"));
    setFrameShape(QFrame::NoFrame);
    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(0);
    // Needs the layout created above; without one it does nothing.
    ApplyMargins();
}

void PanelFrame::setOuterMargins(const QMargins& margins) {
    outer_ = margins;
    ApplyMargins();
    // The frame keeps its drawn height whatever the space around it.
    if (frameHeight_ >= 0) setFixedHeight(frameHeight_ + outer_.top() + outer_.bottom());
    // Margins can change while the widget's size does not, and then no resize would trigger the
    // repaint.
    update();
}

void PanelFrame::setPadding(const QMargins& padding) {
    padding_ = padding;
    ApplyMargins();
}

void PanelFrame::setFrameHeight(int height) {
    frameHeight_ = height;
    // With the default bottom margin of 15, a height of 100 fixes the widget at 115.
    setFixedHeight(height + outer_.top() + outer_.bottom());
}

void PanelFrame::ApplyMargins() {
    // The defaults add up to 16, 12, 16 and 27 at the bottom (15 + 12).
    if (layout()) layout()->setContentsMargins(outer_ + padding_);
}

void PanelFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half the pen lies outside the path: inset by it so the border stays whole.
    const QRectF frame =
        QRectF(rect().marginsRemoved(outer_)).adjusted(kBorder / 2, kBorder / 2, -kBorder / 2, -kBorder / 2);
    QPainterPath path;
    path.addRoundedRect(frame, kRadius, kRadius);
    painter.fillPath(path, Fade(palette::cardTop, palette::cardBottom));
    // Stroked after the fill, which would otherwise cover the border's inner half.
    painter.setPen(QPen(palette::edge, kBorder));
    painter.drawPath(path);
}

}  // namespace norvale::client
