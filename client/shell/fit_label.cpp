#include "client/shell/fit_label.h"

#include <QFontMetrics>

namespace norvale::client {

namespace {
constexpr int kSmallest = 12;
}

FitLabel::FitLabel(const QString& text, int pixelSize, QFont::Weight weight, const QColor& colour, QWidget* parent)
    : QLabel(text, parent), size_(pixelSize), weight_(weight), colour_(colour) {
    setMinimumWidth(0);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    Apply(size_);
}

// The window's style sheet sets every widget's font, so the size and weight
// go through a style sheet of the label's own.
void FitLabel::Apply(int size) {
    fitted_ = size;
    setStyleSheet(QStringLiteral("color: %1; background: transparent; font-size: %2px; font-weight: %3;")
                      .arg(colour_.name())
                      .arg(size)
                      .arg(static_cast<int>(weight_)));
}

void FitLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    Fit();
}

void FitLabel::Fit() {
    const int width = contentsRect().width();
    if (width <= 0) return;
    QFont candidate = font();
    candidate.setWeight(weight_);
    int size = size_;
    for (; size > kSmallest; --size) {
        candidate.setPixelSize(size);
        // A little slack: the style sheet's font resolves apart from these metrics.
        if (QFontMetrics(candidate).horizontalAdvance(text()) + 4 <= width) break;
    }
    if (size != fitted_) Apply(size);
}

}  // namespace norvale::client
