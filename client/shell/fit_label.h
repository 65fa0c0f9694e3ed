#pragma once

#include <QLabel>

namespace norvale::client {

// A one-line label that keeps its design size when the text fits and steps
// down, a pixel at a time, when it does not: the fallback font runs wider than
// the layout's own, and a smaller text reads better than a cut one.
class FitLabel : public QLabel {
    Q_OBJECT
public:
    FitLabel(const QString& text, int pixelSize, QFont::Weight weight, const QColor& colour, QWidget* parent = nullptr);

    int FittedSize() const { return fitted_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Fit();
    void Apply(int size);

    int size_;
    int fitted_ = 0;
    QFont::Weight weight_;
    QColor colour_;
};

}  // namespace norvale::client
