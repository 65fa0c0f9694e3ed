/*
 * Follows the icons from name to pixels: spellings of a glyph are reduced to one key, known glyphs
 * are drawn as strokes in the colour asked for, and Ink changes that colour afterwards. Icon hands
 * back a plain QWidget that the test owns through a unique_ptr, and a cast to IconWidget gives
 * access to its state. Render then turns the widget into an image whose pixels confirm what that
 * state claims. A glyph without a picture goes through the same steps and must paint nothing.
 */
#include <gtest/gtest.h>

#include <QPushButton>
#include <memory>

#include "client/theme/builders.h"
#include "client/theme/icon_widget.h"
#include "client/theme/icons.h"
#include "client/theme/tests/render.h"

namespace norvale::client {
namespace {

using render_test::CountOpaque;
using render_test::CountPainted;
using render_test::kGlyphs;
using render_test::Render;

TEST(GlyphKey, NamesAGlyphOneWay) {
    // Codes lose blanks and the U+ prefix and end in upper case, and a lone character becomes its
    // own code. Names go the other way, to lower case, though Étoile comes back with its capital.
    const struct {
        QString given;
        QString key;
    } cases[] = {
        {QStringLiteral("E806"), QStringLiteral("E806")},     {QStringLiteral("e806"), QStringLiteral("E806")},
        {QStringLiteral("U+E806"), QStringLiteral("E806")},   {QStringLiteral("u+e806"), QStringLiteral("E806")},
        {QStringLiteral(" E806 "), QStringLiteral("E806")},   {QString(QChar(0xE806)), QStringLiteral("E806")},
        {QStringLiteral("Wheel"), QStringLiteral("wheel")},   {QStringLiteral("calendar"), QStringLiteral("calendar")},
        {QStringLiteral("Étoile"), QStringLiteral("Étoile")},
    };
    for (const auto& c : cases) EXPECT_EQ(icons::GlyphKey(c.given), c.key) << c.given.toStdString();
}

TEST(Icon, DrawsEveryGlyphAsStrokedVectorsInsideItsSquare) {
    const QColor yellow(0xFF, 0xD2, 0x1B);
    for (const char* glyph : kGlyphs) {
        std::unique_ptr<QWidget> widget(Icon(QString::fromLatin1(glyph), 48, yellow));
        auto* icon = qobject_cast<IconWidget*>(widget.get());
        ASSERT_NE(icon, nullptr) << glyph;
        EXPECT_TRUE(icon->hasPicture()) << glyph;
        // The margin widens the widget on the right alone; the height stays that of the square.
        EXPECT_EQ(icon->size(), QSize(48 + IconWidget::kRightMargin, 48)) << glyph;
        const QImage image = Render(icon);
        // Stroked, not filled: a good share of the square stays empty, and the
        // stroke's inside is exactly the colour asked for.
        EXPECT_GT(CountOpaque(image, yellow), 20) << glyph;
        // Two thirds of the square is 1536 of its 2304 pixels; a filled shape could exceed that.
        EXPECT_LT(CountPainted(image), 48 * 48 * 2 / 3) << glyph;
        for (int y = 0; y < image.height(); ++y) {
            // Column 48 is the first one past the square, where the margin starts.
            for (int x = 48; x < image.width(); ++x) {
                ASSERT_EQ(qAlpha(image.pixel(x, y)), 0) << glyph << ": paint in the right margin";
            }
        }
    }
}

TEST(Icon, ScalesTheGridUniformlyAndKeepsEdgeStrokesWhole) {
    // The wheel's rim touches the grid on all four sides: scaled into the
    // square it reaches each edge without being cut off there.
    std::unique_ptr<QWidget> widget(Icon(QStringLiteral("wheel"), 40, Qt::white));
    const QImage image = Render(widget.get());
    // Counts pixels with any paint at all, however faint, across the 40 columns of the square and
    // not the margin.
    auto rowPainted = [&](int y) {
        int n = 0;
        for (int x = 0; x < 40; ++x) n += qAlpha(image.pixel(x, y)) > 0;
        return n;
    };
    auto columnPainted = [&](int x) {
        int n = 0;
        for (int y = 0; y < 40; ++y) n += qAlpha(image.pixel(x, y)) > 0;
        return n;
    };
    // Two rows are added together because the antialiased rim may leave the outermost one almost
    // empty.
    EXPECT_GT(rowPainted(0) + rowPainted(1), 0);
    EXPECT_GT(rowPainted(38) + rowPainted(39), 0);
    EXPECT_GT(columnPainted(0) + columnPainted(1), 0);
    EXPECT_GT(columnPainted(38) + columnPainted(39), 0);
    // A whole rim pixel at the very edge would mean the stroke was cut.
    for (int i = 0; i < 40; ++i) {
        EXPECT_LT(qAlpha(image.pixel(i, 0)), 255) << i;
        EXPECT_LT(qAlpha(image.pixel(0, i)), 255) << i;
    }
}

TEST(Ink, RecoloursTableIconsOurOwnPicturesAndButtonIcons) {
    const QColor yellow(0xFF, 0xD2, 0x1B);
    const QColor cyan(0x00, 0xD8, 0xFF);
    for (const char* glyph : {"E806", "U+E713"}) {
        std::unique_ptr<QWidget> icon(Icon(QString::fromLatin1(glyph), 32, yellow));
        // Yellow has to be present before the change, or its absence afterwards would prove
        // nothing.
        ASSERT_GT(CountOpaque(Render(icon.get()), yellow), 0) << glyph;
        Ink(icon.get(), cyan);
        EXPECT_EQ(qobject_cast<IconWidget*>(icon.get())->colour(), cyan) << glyph;
        // Painted again from the same widget: the new colour must take effect without building
        // another icon.
        const QImage image = Render(icon.get());
        EXPECT_GT(CountOpaque(image, cyan), 0) << glyph;
        EXPECT_EQ(CountOpaque(image, yellow), 0) << glyph;
    }

    std::unique_ptr<QPushButton> button(B(QStringLiteral("Parc Cloud"), {}, false, QStringLiteral("E753")));
    auto* inner = button->findChild<IconWidget*>();
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->colour(), yellow);
    // Ink is given the button, not the icon, and has to find the icon inside. The pointer taken
    // earlier is read again below, so the child must be recoloured in place, not replaced.
    Ink(button.get(), cyan);
    EXPECT_EQ(inner->colour(), cyan);
    EXPECT_GT(CountOpaque(Render(button.get()), cyan), 0);
}

TEST(Icon, AGlyphWithoutPictureKeepsItsPlaceAndPaintsNothing) {
    std::unique_ptr<QWidget> widget(Icon(QStringLiteral("E700"), 21, Qt::white));
    auto* icon = qobject_cast<IconWidget*>(widget.get());
    ASSERT_NE(icon, nullptr);
    EXPECT_FALSE(icon->hasPicture());
    EXPECT_EQ(icon->glyph(), QStringLiteral("E700"));
    // Same size as an icon with a picture, so the layout around it does not shift.
    EXPECT_EQ(icon->size(), QSize(21 + IconWidget::kRightMargin, 21));
    EXPECT_EQ(CountPainted(Render(icon)), 0);
    Ink(icon, Qt::red);
    // The colour is stored even though there is nothing to paint with it.
    EXPECT_EQ(icon->colour(), QColor(Qt::red));
    Ink(nullptr, Qt::red);  // nothing to recolour, nothing to fail
}

}  // namespace
}  // namespace norvale::client
