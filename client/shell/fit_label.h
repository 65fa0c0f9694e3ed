#pragma once

#include <QLabel>
#include <QList>
#include <QPointer>
#include <memory>

namespace norvale::client {

// A label that keeps its design size when the text fits and steps down, a
// pixel at a time, when it does not: the fallback font runs wider than the
// layout's own, and a smaller text reads better than a cut one. With more than
// one line allowed, the text wraps at word boundaries and fits when no word
// overflows and it takes no more lines than that.
class FitLabel : public QLabel {
    Q_OBJECT
public:
    FitLabel(const QString& text, int pixelSize, QFont::Weight weight, const QColor& colour, QWidget* parent = nullptr);
    FitLabel(const QString& text, int pixelSize, QFont::Weight weight, const QColor& colour, int lines,
             QWidget* parent = nullptr);

    int FittedSize() const { return fitted_; }

    // Labels read side by side as one set (a row of cards, a sidebar): each
    // still fits its own text, and all take the smallest size any needs.
    static void SameSize(const QList<FitLabel*>& labels);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Fit();
    void Apply(int size);

    bool Fits(const QFont& font, int width) const;

    int size_;
    int lines_ = 1;
    int fitted_ = 0;
    int own_ = 0;  // the size this label's own text fits at, 0 before its first fit
    std::shared_ptr<QList<QPointer<FitLabel>>> peers_;
    QFont::Weight weight_;
    QColor colour_;
};

}  // namespace norvale::client
