/*
 * Shrinks a label's font until its text fits the width and number of lines it was given. Every
 * resize measures again from the requested size, so the text also grows back when room returns.
 * Labels joined by SameSize share a peer list and all take the smallest size that one of them
 * needs.
 */
#include "client/shell/fit_label.h"

#include <QFontMetrics>
#include <algorithm>

namespace norvale::client {

namespace {
constexpr int kSmallest = 12;
// Texts of several lines are small to start with: let them go a little lower.
constexpr int kSmallestWrapped = 9;
}  // namespace

FitLabel::FitLabel(const QString& text, int pixelSize, QFont::Weight weight, const QColor& colour, QWidget* parent)
    : FitLabel(text, pixelSize, weight, colour, 1, parent) {}

FitLabel::FitLabel(const QString& text, int pixelSize, QFont::Weight weight, const QColor& colour, int lines,
                   QWidget* parent)
    : QLabel(text, parent), size_(pixelSize), lines_(std::max(1, lines)), weight_(weight), colour_(colour) {
    setMinimumWidth(0);
    // Ignored keeps the text's own width out of the layout, so the label can become narrower than
    // its text and then shrink the font.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    if (lines_ > 1) {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
    }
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
    const int smallest = lines_ > 1 ? kSmallestWrapped : kSmallest;
    // Tries one pixel less each time: a size of 20 that fits at 17 is measured at 20, 19, 18 and
    // 17. The smallest size is accepted without a test, and a label requested at or below it keeps
    // its size.
    for (; size > smallest; --size) {
        candidate.setPixelSize(size);
        if (Fits(candidate, width)) break;
    }
    own_ = size;
    if (!peers_) {
        if (size != fitted_) Apply(size);
        return;
    }
    int least = size;
    // Destroyed peers and those with no measured size yet are left out. With sizes of 18, 14 and
    // 16, every label gets 14.
    for (const QPointer<FitLabel>& peer : *peers_) {
        if (peer && peer->own_ > 0) least = std::min(least, peer->own_);
    }
    for (const QPointer<FitLabel>& peer : *peers_) {
        if (peer && peer->fitted_ != least) peer->Apply(least);
    }
}

void FitLabel::SameSize(const QList<FitLabel*>& labels) {
    auto peers = std::make_shared<QList<QPointer<FitLabel>>>();
    for (FitLabel* label : labels) peers->append(label);
    // Every label gets the list before the first Fit, so each measurement can already reach the
    // whole group.
    for (FitLabel* label : labels) label->peers_ = peers;
    for (FitLabel* label : labels) label->Fit();
}

bool FitLabel::Fits(const QFont& font, int width) const {
    // A little slack: the style sheet's font resolves apart from these metrics.
    const int room = width - 4;
    const QFontMetrics metrics(font);
    if (lines_ == 1) return metrics.horizontalAdvance(text()) <= room;
    // The tall rectangle lets the text wrap freely. The width test then catches a single word
    // wider than the room, and the height test catches too many lines.
    const QRect wrapped = metrics.boundingRect(QRect(0, 0, room, 100000), Qt::TextWordWrap, text());
    return wrapped.width() <= room && wrapped.height() <= lines_ * metrics.lineSpacing();
}

}  // namespace norvale::client
