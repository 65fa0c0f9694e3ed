#pragma once

#include <QGraphicsView>

class QGraphicsProxyWidget;

namespace norvale::client {

// Shows the fixed design canvas scaled uniformly to whatever size the window
// has: the layout never reflows, it only grows or shrinks, and the spare
// band of a window with another aspect ratio keeps the window's background.
class CanvasView : public QGraphicsView {
    Q_OBJECT
public:
    static constexpr int kWidth = 1648;
    static constexpr int kHeight = 874;

    // Takes ownership of canvas.
    explicit CanvasView(QWidget* canvas, QWidget* parent = nullptr);

    double Scale() const { return scale_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void FitCanvas();

    QGraphicsProxyWidget* proxy_ = nullptr;
    double scale_ = 1.0;
};

}  // namespace norvale::client
