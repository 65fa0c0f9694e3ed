#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <optional>

#include "client/theme/icons.h"

namespace norvale::client {

// One icon of the icon table, painted as vectors so it stays sharp however
// much the window scales its canvas. The widget is size + 11 wide (the icon's
// right margin belongs to it) and size high; a layout centres it vertically.
class IconWidget : public QWidget {
    Q_OBJECT

public:
    static constexpr int kRightMargin = 11;

    IconWidget(const QString& glyph, double size, const QColor& colour, QWidget* parent = nullptr);
    ~IconWidget() override;

    // The canonical glyph name (see icons::GlyphKey).
    QString glyph() const { return glyph_; }
    QColor colour() const { return colour_; }
    double iconSize() const { return size_; }
    // False for a glyph without a picture: the widget keeps its place and
    // paints nothing.
    bool hasPicture() const { return drawing_.has_value(); }

    void setColour(const QColor& colour);
    // The right margin; 0 where the icon stands alone (a centred tile).
    void setRightMargin(int margin);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString glyph_;
    double size_;
    QColor colour_;
    std::optional<icons::Drawing> drawing_;
};

}  // namespace norvale::client
