#pragma once

#include <QFrame>
#include <QMargins>

namespace norvale::client {

// The card frame made by Panel: the card gradient, an edge-coloured border
// 1.3 wide and corners of radius 15, painted as vectors. Its outer margins
// (bottom 15 unless changed) lie inside the widget, outside the painted frame,
// as a style sheet's margin would; the padding (16, 12, 16, 12) is the layout's.
class PanelFrame : public QFrame {
    Q_OBJECT

public:
    static constexpr int kBottomMargin = 15;

    explicit PanelFrame(QWidget* parent = nullptr);

    QMargins outerMargins() const { return outer_; }
    void setOuterMargins(const QMargins& margins);
    // Inner padding, the space between the frame and its content.
    void setPadding(const QMargins& padding);
    // A fixed height for the painted frame, the outer margins added on top.
    void setFrameHeight(int height);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void ApplyMargins();

    QMargins outer_{0, 0, 0, kBottomMargin};
    QMargins padding_{16, 12, 16, 12};
    int frameHeight_ = -1;  // the drawn frame's fixed height, -1 when it follows its content
};

}  // namespace norvale::client
