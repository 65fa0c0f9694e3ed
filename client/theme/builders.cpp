/*
 * Creates the themed labels, buttons, cards, form fields and dialogs the client's pages are put
 * together from. Text goes through T, which fixes font, colour and plain-text format, and the
 * larger builders combine it with Horizontal, Icon and Panel. Builders that take a panel add their
 * widgets to it and throw std::invalid_argument when it is null; Card and FieldPair hand back
 * inner layouts for the caller to fill. T, Icon, Horizontal, B and Panel return widgets without a
 * parent, which belong to the caller until a layout or parent takes them.
 */
#include "client/theme/builders.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStylePainter>
#include <QVBoxLayout>
#include <cmath>
#include <stdexcept>
#include <string>

#include "client/theme/icon_widget.h"
#include "client/theme/panel_frame.h"
#include "client/theme/style_sheet.h"

namespace norvale::client {

namespace {

constexpr int kTextBottomMargin = 8;
// Height of the visible field in pixels, without the style sheet's margins, which Input and Choice
// add on top.
constexpr int kFieldMinHeight = 38;
constexpr int kMultiLineHeight = 100;
constexpr int kButtonIconSize = 24;
constexpr int kButtonTextSize = 18;

// Sizes are rounded to whole pixels, 17.5 giving 18, and held at 1 or more because setPixelSize
// does not accept zero or less.
void SetFont(QWidget* widget, double size, bool bold) {
    QFont font = widget->font();
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    font.setWeight(bold ? QFont::DemiBold : QFont::Normal);
    widget->setFont(font);
}

// Sets the colour for the active, inactive and disabled groups alike, so a separate disabled
// colour has to be set after this call.
void SetTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
    // Inside a button a label would otherwise paint with the button's text role.
    widget->setForegroundRole(QPalette::WindowText);
}

// Returns the panel so that the check can be chained in front of addWidget; builder is the name
// shown in the message.
QBoxLayout* Require(QBoxLayout* panel, const char* builder) {
    if (!panel) throw std::invalid_argument(std::string("Panneau absent pour ") + builder + ".");
    return panel;
}

// A button holding an icon and a label as child widgets, so the icon is drawn
// as vectors (a QIcon would be a scaled bitmap). The button keeps its text for
// accessibility and look-ups but paints only its frame; its size is the
// layout's, which holds the style sheet's padding, border and margin.
class GlyphButton : public QPushButton {
public:
    GlyphButton(const QString& label, const QString& glyph, bool primary) : QPushButton(label) {
        auto* row = new QHBoxLayout(this);
        row->setSpacing(0);
        // The layout has to leave room for the whole frame. The margin is added on the right and
        // at the bottom only, so the content stays centred on the visible frame and not on the
        // widget.
        row->setContentsMargins(style::kButtonBorder + style::kButtonPaddingX,
                                style::kButtonBorder + style::kButtonPaddingY,
                                style::kButtonBorder + style::kButtonPaddingX + style::kButtonMarginRight,
                                style::kButtonBorder + style::kButtonPaddingY + style::kButtonMarginBottom);
        ink_ = primary ? palette::dark : palette::yellow;
        auto* icon = new IconWidget(glyph, kButtonIconSize, ink_, this);
        icon_ = icon;
        // Clicks and hover on the icon pass through to the button; the label below needs the same
        // attribute.
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(icon);
        // With a glyph alone there is nothing to keep a distance from, so the icon's right margin
        // goes and no label is made.
        if (label.isEmpty()) {
            icon->setRightMargin(0);
            return;
        }
        auto* text = new QLabel(label, this);
        text->setTextFormat(Qt::PlainText);
        text->setAttribute(Qt::WA_TransparentForMouseEvents);
        SetFont(text, kButtonTextSize, true);
        const QColor colour = primary ? palette::dark : palette::white;
        SetTextColour(text, colour);
        // Comes after SetTextColour, which would overwrite the disabled colour. The local variable
        // does not hide the namespace in palette::disabledText, because a name before :: is looked
        // up among namespaces and types only.
        QPalette palette = text->palette();
        palette.setColor(QPalette::Disabled, QPalette::WindowText, palette::disabledText);
        text->setPalette(palette);
        row->addWidget(text);
        // Extra width goes to the right of the text, so icon and label stay at the left edge.
        row->addStretch();
    }

    // QPushButton would compute its size from a text and icon that are not painted here; the
    // layout knows the real children.
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }

protected:
    // The label changes colour by itself through its palette's disabled group; the icon has no
    // such group and is recoloured by hand.
    void changeEvent(QEvent* event) override {
        QPushButton::changeEvent(event);
        // The icon is painted in one colour of its own: it follows the text.
        if (event->type() == QEvent::EnabledChange) icon_->setColour(isEnabled() ? ink_ : palette::disabledText);
    }

    // Draws the styled button with text and icon removed from the option. The child widgets paint
    // over it afterwards, so leaving the text in would show it twice.
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        option.text.clear();
        option.icon = QIcon();
        painter.drawControl(QStyle::CE_PushButton, option);
    }

private:
    // The colour chosen at construction, to which the icon returns when the button is enabled
    // again.
    QColor ink_;
    // Owned by the button as a child widget; this pointer is kept for changeEvent.
    IconWidget* icon_ = nullptr;
};

}  // namespace

QLabel* T(const QString& text, double size, const QColor& colour, bool bold) {
    auto* label = new QLabel(text);
    // Texts come from the Cloud too: never read them as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // The margin is part of the label and separates it from what follows, since the stacks built
    // here have no spacing. Callers that need a tight fit reset it, as Card does for its heading.
    label->setContentsMargins(0, 0, 0, kTextBottomMargin);
    SetFont(label, size, bold);
    SetTextColour(label, colour);
    return label;
}

QWidget* Icon(const QString& glyph, double size, const QColor& colour) { return new IconWidget(glyph, size, colour); }

// Recolours an icon, the icon inside a button, or a label. A button without an IconWidget child, a
// null element and any other widget are left as they are.
void Ink(QWidget* element, const QColor& colour) {
    if (!element) return;
    if (auto* icon = qobject_cast<IconWidget*>(element)) {
        icon->setColour(colour);
        return;
    }
    if (qobject_cast<QPushButton*>(element)) {
        if (auto* icon = element->findChild<IconWidget*>()) icon->setColour(colour);
        return;
    }
    if (qobject_cast<QLabel*>(element)) SetTextColour(element, colour);
}

// Returns the host widget, not the row; callers reach the row through layout().
QWidget* Horizontal() {
    auto* host = new QWidget;
    auto* row = new QHBoxLayout(host);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    return host;
}

QPushButton* B(const QString& label, std::function<void()> action, bool primary, const QString& glyph) {
    // An empty glyph gives an ordinary QPushButton that paints its own text; otherwise the icon
    // and label become child widgets.
    QPushButton* button = glyph.isEmpty() ? new QPushButton(label) : new GlyphButton(label, glyph, primary);
    button->setCursor(Qt::PointingHandCursor);
    if (primary) {
        // Style sheet rules can select on this property. It is set before the button is first
        // shown, so the style needs no refresh.
        button->setProperty("primary", true);
        QFont font = button->font();
        font.setWeight(QFont::DemiBold);
        button->setFont(font);
    }
    // An empty action is not connected, since calling it would throw on the first click. With the
    // button as context, the connection and the captured action go away with it.
    if (action) QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] { action(); });
    return button;
}

QBrush Fade(const QColor& top, const QColor& bottom) {
    QLinearGradient gradient(0, 0, 0, 1);
    // Coordinates then run from 0 to 1 over the painted shape, so the fade covers it from top to
    // bottom at any size.
    gradient.setCoordinateMode(QGradient::ObjectBoundingMode);
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    return QBrush(gradient);
}

// The frame's layout takes the child over; a null child gives an empty frame.
QFrame* Panel(QWidget* child) {
    auto* frame = new PanelFrame;
    if (child) frame->layout()->addWidget(child);
    return frame;
}

// Stacks a header, a separator line and an empty content layout inside a panel, adds the panel to
// parent and returns the content layout. The null check comes before the first allocation, so a
// throw leaves nothing behind.
QVBoxLayout* Card(const QString& title, const QString& glyph, QBoxLayout* parent) {
    Require(parent, "Card");
    auto* body = new QWidget;
    auto* stack = new QVBoxLayout(body);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    QWidget* header = Horizontal();
    if (!glyph.isEmpty()) header->layout()->addWidget(Icon(glyph, 31, palette::yellow));
    QLabel* heading = T(title, 23, palette::white, true);
    // Removes the bottom margin T gives, so the gap down to the line is just the 6 pixels added
    // below.
    heading->setContentsMargins(0, 0, 0, 0);
    header->layout()->addWidget(heading);
    stack->addWidget(header);

    stack->addSpacing(6);
    auto* separator = new QWidget;
    separator->setObjectName(QStringLiteral("NorvaleSeparator"));
    separator->setFixedHeight(1);
    // A child QWidget does not fill its background by default; without this the line's palette
    // colour would not show.
    separator->setAutoFillBackground(true);
    QColor line = palette::edge;
    // At 65 % opacity the line blends with the panel behind it.
    line.setAlphaF(0.65);
    QPalette colours = separator->palette();
    colours.setColor(QPalette::Window, line);
    separator->setPalette(colours);
    stack->addWidget(separator);
    stack->addSpacing(10);

    auto* content = new QVBoxLayout;
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(0);
    // Placed before the final stretch, so widgets the caller adds later still land above it.
    stack->addLayout(content);
    // Content stacks from the top, as in a card of fixed height.
    stack->addStretch();

    parent->addWidget(Panel(body));
    return content;
}

// The panel expression is evaluated before the argument, so a null panel throws before a label is
// created. The same holds for Label.
void Note(QBoxLayout* panel, const QString& text) { Require(panel, "Note")->addWidget(T(text, 17, palette::muted)); }

void Label(QBoxLayout* panel, const QString& text) {
    Require(panel, "Label")->addWidget(T(text, 17, palette::muted, true));
}

// Returns the field as a plain QWidget because its class depends on multiLine; InputText reads its
// text whichever it is.
QWidget* Input(QBoxLayout* panel, const QString& label, const QString& value, bool multiLine) {
    // Also checks the panel: a null one throws here, before the field is created and before panel
    // is used below.
    Label(panel, label);
    // The style sheet's field margin is drawn inside the widget: add it to the
    // design heights so the visible field keeps them.
    constexpr int margins = style::kFieldMarginTop + style::kFieldMarginBottom;
    QWidget* field = nullptr;
    if (multiLine) {
        auto* text = new QPlainTextEdit(value);
        text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        // Tab moves on to the next field instead of inserting a tab character.
        text->setTabChangesFocus(true);
        // The height is fixed, so longer text scrolls; the single-line field below gets only a
        // minimum.
        text->setFixedHeight(kMultiLineHeight + margins);
        field = text;
    } else {
        auto* line = new QLineEdit(value);
        line->setMinimumHeight(kFieldMinHeight + margins);
        field = line;
    }
    panel->addWidget(field);
    return field;
}

// A null field or a widget of another class gives an empty string, since qobject_cast returns null
// for both.
QString InputText(const QWidget* field) {
    if (const auto* line = qobject_cast<const QLineEdit*>(field)) return line->text();
    if (const auto* text = qobject_cast<const QPlainTextEdit*>(field)) return text->toPlainText();
    return {};
}

QComboBox* Choice(QBoxLayout* panel, const QString& label, const QStringList& options) {
    Label(panel, label);
    auto* choice = new QComboBox;
    choice->addItems(options);
    // The first option is preselected; with no options the index is -1, meaning no selection.
    choice->setCurrentIndex(options.isEmpty() ? -1 : 0);
    // The field margin of the style sheet, as for Input: a label under the
    // drop-down does not touch it.
    choice->setMinimumHeight(kFieldMinHeight + style::kFieldMarginTop + style::kFieldMarginBottom);
    panel->addWidget(choice);
    return choice;
}

void InfoRow(QBoxLayout* panel, const QString& label, const QString& value) {
    Require(panel, "InfoRow");
    QWidget* row = Horizontal();
    // Horizontal creates a QHBoxLayout, so the cast holds. It is needed because QLayout::addWidget
    // takes no stretch factor.
    auto* columns = static_cast<QHBoxLayout*>(row->layout());
    QLabel* name = T(label, 16, palette::muted);
    // A blank value shows as a dash. Trimming serves the test alone, and other values keep their
    // spaces.
    QLabel* shown = T(value.trimmed().isEmpty() ? QStringLiteral("—") : value, 17, palette::white, true);
    // Ignored width: the two columns split the row 0.85 : 1 whatever their texts.
    for (QLabel* cell : {name, shown}) {
        QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // Word-wrapped labels need this flag to grow taller when narrow, and the new policy would
        // otherwise drop it.
        policy.setHeightForWidth(true);
        cell->setSizePolicy(policy);
    }
    // Stretch factors are whole numbers, hence 85 and 100: a row 370 pixels wide gives 170 to the
    // label and 200 to the value.
    columns->addWidget(name, 85);
    columns->addWidget(shown, 100);
    panel->addWidget(row);
}

// Puts two empty stacks side by side, 14 pixels apart, and returns them as left and right. The
// layouts belong to their column widgets, so the caller fills them but does not delete them.
std::pair<QVBoxLayout*, QVBoxLayout*> FieldPair(QBoxLayout* panel) {
    Require(panel, "FieldPair");
    QWidget* row = Horizontal();
    row->layout()->setSpacing(14);
    std::pair<QVBoxLayout*, QVBoxLayout*> stacks;
    for (QVBoxLayout** stack : {&stacks.first, &stacks.second}) {
        auto* column = new QWidget;
        *stack = new QVBoxLayout(column);
        (*stack)->setContentsMargins(0, 0, 0, 0);
        (*stack)->setSpacing(0);
        row->layout()->addWidget(column);
    }
    panel->addWidget(row);
    return stacks;
}

// The form "#rrggbb" carries no alpha, so a translucent colour comes out opaque.
QString Css(const QColor& colour) { return colour.name(QColor::HexRgb); }

// A pixelSize or weight of 0 or less is left out of the sheet: #087A43 with 14 and 0 gives "color:
// #087a43; font-size: 14px;". The call replaces the label's whole previous sheet, and its colour
// takes precedence over the palette colour set by SetTextColour.
void Paint(QLabel* label, const QColor& colour, int pixelSize, int weight) {
    QString sheet = QStringLiteral("color: %1;").arg(Css(colour));
    if (pixelSize > 0) sheet += QStringLiteral(" font-size: %1px;").arg(pixelSize);
    if (weight > 0) sheet += QStringLiteral(" font-weight: %1;").arg(weight);
    label->setStyleSheet(sheet);
}

// Styles a dialog the caller owns and returns its new main layout. The name serves as an id
// selector, so it has to be a valid style sheet identifier, and the dialog must not have a layout
// yet.
QVBoxLayout* ThemedDialog(QDialog& dialog, const QString& name, const QString& title) {
    dialog.setObjectName(name);
    dialog.setWindowTitle(QStringLiteral("Norvale — ") + title);
    // The placeholders are filled in the last rule alone, before it is joined to the global sheet,
    // so a percent sign in that sheet is left as it is.
    dialog.setStyleSheet(style::GlobalStyleSheet() +
                         QStringLiteral("QDialog#%1 { background-color: %2; }").arg(name, Css(palette::bg)));
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(24, 20, 24, 20);
    return layout;
}

}  // namespace norvale::client
