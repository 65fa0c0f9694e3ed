/*
 * Builds controls through the theme's builders and checks them in two ways: by reading back Qt
 * properties such as text, font and palette, and by painting them into an image whose pixels are
 * counted or compared. Builders that return a loose widget are held in a unique_ptr, while those
 * that take a layout get a Host's stack, so the Host's widget owns and deletes what they add.
 * Tests that depend on the window's style sheet set it on the Host before adding the control, and
 * show the Host before painting. OnCard, Contrast and TextContrast turn a control into a picture
 * on a card and then into a readability figure.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>
#include <memory>

#include "client/theme/builders.h"
#include "client/theme/icon_widget.h"
#include "client/theme/palette.h"
#include "client/theme/panel_frame.h"
#include "client/theme/style_sheet.h"
#include "client/theme/tests/render.h"

namespace norvale::client {
namespace {

using render_test::CountOpaque;
using render_test::Render;

// A page stand-in: widgets added to the stack belong to the host.
struct Host {
    // Must stay declared before stack: members are initialised in declaration order, and the
    // layout is built on this widget, which then owns it.
    QWidget widget;
    QVBoxLayout* stack = new QVBoxLayout(&widget);

    template <typename W>
    QList<W*> Find() const {
        // The search is recursive and matches subclasses too, so counts include widgets nested
        // inside other widgets, not just the direct entries of the stack.
        return widget.findChildren<W*>();
    }
};

TEST(T, IsPlainWrappedTextInItsSizeWeightAndColour) {
    // The tags are there on purpose: with Qt's automatic format detection they would turn into
    // bold type and vanish from the screen, whereas plain text shows them as typed.
    std::unique_ptr<QLabel> label(T(QStringLiteral("<b>Dépôt</b> Nord"), 23, palette::muted, true));
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), QStringLiteral("<b>Dépôt</b> Nord"));
    EXPECT_TRUE(label->wordWrap());
    EXPECT_EQ(label->font().pixelSize(), 23);
    EXPECT_EQ(label->font().weight(), QFont::DemiBold);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), palette::muted);
    EXPECT_EQ(label->contentsMargins(), QMargins(0, 0, 0, 8));

    // With the text alone, the defaults apply: 14 pixels, normal weight, white.
    std::unique_ptr<QLabel> plain(T(QStringLiteral("x")));
    EXPECT_EQ(plain->font().pixelSize(), 14);
    EXPECT_EQ(plain->font().weight(), QFont::Normal);
    EXPECT_EQ(plain->palette().color(QPalette::WindowText), palette::white);
}

TEST(InfoRow, ShowsADashForAnEmptyValue) {
    // A null string and one made of blanks both count as empty; a real value passes through
    // unchanged.
    const struct {
        QString value;
        QString shown;
    } cases[] = {
        {QString(), QStringLiteral("—")},
        {QStringLiteral("   "), QStringLiteral("—")},
        {QStringLiteral("101"), QStringLiteral("101")},
    };
    for (const auto& c : cases) {
        // A new Host for each case, or the labels of earlier rows would add to the count of two.
        Host host;
        InfoRow(host.stack, QStringLiteral("N° parc"), c.value);
        const QList<QLabel*> labels = host.Find<QLabel>();
        ASSERT_EQ(labels.size(), 2);
        EXPECT_EQ(labels[0]->text(), QStringLiteral("N° parc"));
        EXPECT_EQ(labels[0]->palette().color(QPalette::WindowText), palette::muted);
        EXPECT_EQ(labels[1]->text(), c.shown) << c.value.toStdString();
        EXPECT_EQ(labels[1]->font().pixelSize(), 17);
        EXPECT_EQ(labels[1]->font().weight(), QFont::DemiBold);
    }
}

TEST(Choice, PreselectsTheFirstOptionBelowItsLabel) {
    Host host;
    QComboBox* choice = Choice(host.stack, QStringLiteral("Gravité"),
                               {QStringLiteral("Mineure"), QStringLiteral("Importante"), QStringLiteral("Critique")});
    EXPECT_EQ(choice->currentIndex(), 0);
    EXPECT_EQ(choice->currentText(), QStringLiteral("Mineure"));
    EXPECT_EQ(choice->count(), 3);
    EXPECT_GE(choice->minimumHeight(), 38);
    // Stops the test here if the count is wrong: itemAt gives null past the end, and the next line
    // dereferences it.
    ASSERT_EQ(host.stack->count(), 2);
    auto* label = qobject_cast<QLabel*>(host.stack->itemAt(0)->widget());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("Gravité"));
    EXPECT_EQ(label->font().weight(), QFont::DemiBold);
    EXPECT_EQ(host.stack->itemAt(1)->widget(), choice);

    // With no options there is nothing to preselect, and a combo box reports that as index -1.
    // This second field goes into the same stack, so it has to come after the count of two.
    EXPECT_EQ(Choice(host.stack, QStringLiteral("Ticket"), {})->currentIndex(), -1);
}

TEST(Input, OneLineOrAHundredHighFieldThatTakesLineBreaks) {
    // The sheet's margins lie inside the widget's rectangle, so they are added to the visible
    // height: 5 + 12 = 17, which makes the one-line field at least 55 high and the large one
    // exactly 117.
    constexpr int margins = style::kFieldMarginTop + style::kFieldMarginBottom;
    Host host;
    QWidget* line = Input(host.stack, QStringLiteral("Identifiant"), QStringLiteral("conducteur01"));
    ASSERT_NE(qobject_cast<QLineEdit*>(line), nullptr);
    EXPECT_EQ(InputText(line), QStringLiteral("conducteur01"));
    EXPECT_GE(line->minimumHeight(), 38 + margins);

    QWidget* text = Input(host.stack, QStringLiteral("Description"), {}, true);
    auto* edit = qobject_cast<QPlainTextEdit*>(text);
    ASSERT_NE(edit, nullptr);
    // Equal minimum and maximum heights fix the field's size, so the layout can neither stretch
    // nor squeeze it.
    EXPECT_EQ(edit->minimumHeight(), 100 + margins);
    EXPECT_EQ(edit->maximumHeight(), 100 + margins);
    EXPECT_EQ(edit->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    host.widget.show();
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("Porte"));
    // Return has to reach the text as a line break, which InputText reports as a newline character
    // between the two words.
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClicks(edit, QStringLiteral("avant"));
    EXPECT_EQ(InputText(text), QStringLiteral("Porte\navant"));

    EXPECT_EQ(host.Find<QLabel>().size(), 2);
    // A widget that is no input field, here a label, reads as an empty string, and so does a null
    // pointer; neither throws.
    EXPECT_EQ(InputText(host.Find<QLabel>().front()), QString());
    EXPECT_EQ(InputText(nullptr), QString());
}

TEST(Builders, RefuseAMissingPanel) {
    EXPECT_THROW(Note(nullptr, QStringLiteral("x")), std::invalid_argument);
    EXPECT_THROW(Input(nullptr, QStringLiteral("x")), std::invalid_argument);
    EXPECT_THROW(Card(QStringLiteral("x"), QStringLiteral("E806"), nullptr), std::invalid_argument);
}

TEST(B, RunsItsActionAndShowsPrimaryAndGlyphLooks) {
    // Captured by reference, so it is declared before the buttons and outlives them. One action
    // adds 1 and the other 10: a final 11 shows that each ran exactly once.
    int clicks = 0;
    std::unique_ptr<QPushButton> plain(B(QStringLiteral("Annuler"), [&] { ++clicks; }));
    // click() runs the connected action before it returns, so the counter can be read at once
    // without an event loop.
    plain->click();
    EXPECT_EQ(clicks, 1);
    // A dynamic property that was never set reads as false too, so this accepts both an unset and
    // a false primary.
    EXPECT_FALSE(plain->property("primary").toBool());
    EXPECT_EQ(plain->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(plain->findChild<IconWidget*>(), nullptr);

    std::unique_ptr<QPushButton> primary(B(
        QStringLiteral("Associer le bus détecté"), [&] { clicks += 10; }, true, QStringLiteral("U+E806")));
    EXPECT_TRUE(primary->property("primary").toBool());
    EXPECT_EQ(primary->text(), QStringLiteral("Associer le bus détecté"));
    auto* icon = primary->findChild<IconWidget*>();
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->iconSize(), 24);
    EXPECT_EQ(icon->colour(), palette::dark);
    auto* label = primary->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    // The caption lives twice, on the button and on the inner label, and the two must agree.
    EXPECT_EQ(label->text(), primary->text());
    EXPECT_EQ(label->font().pixelSize(), 18);
    EXPECT_EQ(label->font().weight(), QFont::DemiBold);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), palette::dark);
    // Icon and label side by side, both inside the button's own size.
    EXPECT_GE(primary->sizeHint().width(), 24 + label->sizeHint().width());
    primary->click();
    EXPECT_EQ(clicks, 11);

    std::unique_ptr<QPushButton> other(B(QStringLiteral("Gérer"), {}, false, QStringLiteral("E895")));
    // On an ordinary button the icon and the label differ in colour, yellow and white; on a
    // primary one both are dark.
    EXPECT_EQ(other->findChild<IconWidget*>()->colour(), palette::yellow);
    EXPECT_EQ(other->findChild<QLabel*>()->palette().color(QPalette::WindowText), palette::white);
    other->click();  // no action: nothing happens
}

TEST(B, GlyphButtonLabelKeepsItsColourUnderTheWindowStyleSheet) {
    // A label inside a button paints with the button's text role unless told
    // otherwise, and the sheet gives buttons their own text colour.
    for (const bool primary : {false, true}) {
        Host host;
        host.widget.setStyleSheet(style::GlobalStyleSheet());
        QPushButton* button = B(QStringLiteral("Parc Cloud"), {}, primary, QStringLiteral("E753"));
        host.stack->addWidget(button);
        host.widget.show();
        const QColor expected = primary ? palette::dark : palette::white;
        // The exact colour is found in the solid inside of the letters, while antialiased edges
        // blend into other shades, hence a low threshold.
        EXPECT_GT(CountOpaque(Render(button->findChild<QLabel*>()), expected), 5) << primary;
    }
}

TEST(Fade, IsAVerticalGradientFromTopToBottom) {
    const QBrush brush = Fade(palette::selectedTop, palette::selectedBottom);
    // The cast is unchecked and keeps a null pointer null, so both asserts below must pass before
    // any member of QLinearGradient is read.
    const auto* gradient = static_cast<const QLinearGradient*>(brush.gradient());
    ASSERT_NE(gradient, nullptr);
    ASSERT_EQ(gradient->type(), QGradient::LinearGradient);
    EXPECT_EQ(gradient->start().x(), gradient->finalStop().x());
    EXPECT_LT(gradient->start().y(), gradient->finalStop().y());
    // Stops are kept sorted by position, so the front one is the colour at the top and the back
    // one the colour at the bottom.
    ASSERT_EQ(gradient->stops().size(), 2);
    EXPECT_EQ(gradient->stops().front().second, palette::selectedTop);
    EXPECT_EQ(gradient->stops().back().second, palette::selectedBottom);
}

TEST(Card, AddsAFramedPanelWithHeaderAndReturnsItsContentStack) {
    Host host;
    QVBoxLayout* content = Card(QStringLiteral("Signalements récents"), QStringLiteral("E7BA"), host.stack);
    ASSERT_NE(content, nullptr);
    Note(content, QStringLiteral("Aucun service enregistré."));

    // The note went into the returned content stack, so the host's own stack holds nothing but the
    // panel.
    ASSERT_EQ(host.stack->count(), 1);
    auto* panel = qobject_cast<PanelFrame*>(host.stack->itemAt(0)->widget());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->objectName(), QStringLiteral("NorvalePanel"));
    const QList<IconWidget*> icons = panel->findChildren<IconWidget*>();
    ASSERT_EQ(icons.size(), 1);
    EXPECT_EQ(icons.front()->iconSize(), 31);
    EXPECT_EQ(icons.front()->glyph(), QStringLiteral("E7BA"));
    const QList<QLabel*> labels = panel->findChildren<QLabel*>();
    // The title comes first, then the note added above.
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels[0]->text(), QStringLiteral("Signalements récents"));
    EXPECT_EQ(labels[0]->font().pixelSize(), 23);
    EXPECT_EQ(labels[1]->text(), QStringLiteral("Aucun service enregistré."));
    EXPECT_EQ(labels[1]->palette().color(QPalette::WindowText), palette::muted);
    EXPECT_NE(panel->findChild<QWidget*>(QStringLiteral("NorvaleSeparator")), nullptr);

    // The frame is painted with its edge colour, and the bottom margin below it
    // stays empty.
    panel->resize(300, 160);
    const QImage image = Render(panel);
    EXPECT_GT(CountOpaque(image, palette::edge) + CountOpaque(image, palette::cardTop), 0);
    for (int y = image.height() - PanelFrame::kBottomMargin; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) ASSERT_EQ(qAlpha(image.pixel(x, y)), 0) << x << "," << y;
    }
    // A blank image would pass the margin loop as well; a painted centre rules that out.
    EXPECT_GT(qAlpha(image.pixel(image.width() / 2, image.height() / 2)), 0);
}

// The control painted over a card's colour, as a page shows it.
QImage OnCard(QWidget* widget) {
    // Applies the style sheet first, so that the size hint on the next line includes its padding
    // and margins.
    widget->ensurePolished();
    widget->resize(widget->size().expandedTo(widget->sizeHint()));
    QImage image(widget->size(), QImage::Format_ARGB32);
    image.fill(palette::cardTop);
    // Leaving out DrawWindowBackground keeps the card colour visible wherever the control itself
    // paints nothing.
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Relative luminance, from 0 for black to 1 for white: each channel is made linear, then weighted,
// and the weights add up to 1. Alpha is ignored, so the pixels should be opaque, as OnCard's
// filled image makes them.
double Luminance(QRgb pixel) {
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(pixel)) + 0.7152 * channel(qGreen(pixel)) + 0.0722 * channel(qBlue(pixel));
}

// The order of the arguments does not matter. Equal colours give 1, black on white gives 1.05 /
// 0.05 = 21, and the added 0.05 keeps the divisor above zero.
double Contrast(QRgb a, QRgb b) {
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast any pixel of the area makes with its fill (the
// pixel just inside the left border, at mid height): the text's.
double TextContrast(const QImage& image, const QRect& area) {
    const QRgb fill = image.pixel(area.left() + 4, area.center().y());
    // 1.0 is the lowest ratio there is. Blended letter edges score less than solid strokes, so the
    // maximum stands for the text colour.
    double best = 1.0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) best = std::max(best, Contrast(image.pixel(x, y), fill));
    }
    return best;
}

TEST(Theme, DisabledButtonsStillReadAndLookDisabled) {
    const struct {
        const char* name;
        bool primary;
        const char* glyph;
    } cases[] = {
        {"ordinary", false, ""}, {"primary", true, ""}, {"glyph", false, "E753"}, {"primary glyph", true, "E753"}};
    for (const auto& c : cases) {
        Host host;
        host.widget.setStyleSheet(style::GlobalStyleSheet());
        // An empty glyph gives a button without an icon, so one table covers both kinds.
        QPushButton* button = B(QStringLiteral("Enregistrer le démarrage"), {}, c.primary, QLatin1String(c.glyph));
        host.stack->addWidget(button);
        host.widget.show();
        // Inside the border and the outer margin.
        const QRect inside = QRect(QPoint(0, 0), button->size())
                                 .adjusted(2, 2, -(style::kButtonMarginRight + 2), -(style::kButtonMarginBottom + 2));
        const QImage enabled = OnCard(button);
        button->setEnabled(false);
        const QImage disabled = OnCard(button);
        EXPECT_GE(TextContrast(disabled, inside), 4.5) << c.name;
        // Its accent (the cyan border, the yellow fill) is gone.
        const QColor accent = c.primary ? palette::yellow : QColor(0x13, 0xBC, 0xE9);
        // The accent must be there while enabled, or finding none in the disabled picture would
        // prove nothing.
        EXPECT_GT(CountOpaque(enabled, accent), 20) << c.name;
        EXPECT_EQ(CountOpaque(disabled, accent), 0) << c.name << ": still drawn in its accent";
        button->setEnabled(true);
        EXPECT_EQ(OnCard(button), enabled) << c.name << ": enabling again restores the look";
    }
}

TEST(Theme, TickBoxesShowTheirStateEnabledOrNot) {
    Host host;
    host.widget.setStyleSheet(style::GlobalStyleSheet());
    auto* box = new QCheckBox(QStringLiteral("Démarrer avec Windows"));
    host.stack->addWidget(box);
    host.widget.show();
    // Sets both states before painting, so each picture depends on its two arguments and not on
    // the call before it.
    const auto look = [box](bool checked, bool enabled) {
        box->setChecked(checked);
        box->setEnabled(enabled);
        return OnCard(box);
    };
    const QImage plain = look(false, true);
    const QImage ticked = look(true, true);
    const QImage plainOff = look(false, false);
    const QImage tickedOff = look(true, false);
    const QImage all[] = {plain, ticked, plainOff, tickedOff};
    for (std::size_t i = 0; i < 4; ++i) {
        // Starting at i + 1 compares each pair once: four pictures make six comparisons.
        for (std::size_t j = i + 1; j < 4; ++j) EXPECT_NE(all[i], all[j]) << i << " and " << j << " look the same";
    }
    // The theme's colours, not the toolkit's white square.
    EXPECT_GT(CountOpaque(plain, QColor(0x13, 0xBC, 0xE9)), 10);
    EXPECT_GT(CountOpaque(ticked, palette::yellow), 10);
    EXPECT_EQ(CountOpaque(plainOff, QColor(0x13, 0xBC, 0xE9)), 0);
    EXPECT_EQ(CountOpaque(tickedOff, palette::yellow), 0);
    // Moves the left edge in by 30 pixels so the tick box is not measured as text; the fill is
    // then sampled at x = 34.
    EXPECT_GE(TextContrast(plainOff, QRect(QPoint(0, 0), box->size()).adjusted(30, 0, 0, 0)), 4.5);
}

TEST(Choice, KeepsTheFieldMarginSoTheNextLabelDoesNotTouchIt) {
    Host host;
    host.widget.setStyleSheet(style::GlobalStyleSheet());
    QComboBox* choice = Choice(host.stack, QStringLiteral("Gravité"), {QStringLiteral("Mineure")});
    host.widget.show();
    const QImage image = OnCard(choice);
    const QColor border(0x13, 0xBC, 0xE9);
    // Rows are scanned downwards, so the last match is the lowest border row; -1 means no border
    // was found.
    int lowest = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) == border.rgb()) lowest = y;
        }
    }
    ASSERT_GE(lowest, 0) << "no field border drawn";
    // Counts the rows below the border: in an image 60 high with its lowest border row at 47, 60 -
    // 1 - 47 = 12 remain, just enough.
    EXPECT_GE(image.height() - 1 - lowest, style::kFieldMarginBottom);
    // The margins are taken off first, so the visible box keeps 38 pixels and the whole widget
    // needs at least 55.
    EXPECT_GE(choice->height() - style::kFieldMarginTop - style::kFieldMarginBottom, 38);
}

}  // namespace
}  // namespace norvale::client
