#pragma once

#include <QBoxLayout>
#include <QBrush>
#include <QColor>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <utility>

#include "client/theme/palette.h"

// Pages add what the builders return to their own layouts, so the returned
// types come complete with this header.

// The widget builders every page and the window's own parts are made with.
// Sizes are in design units of the fixed canvas (the window scales the whole
// canvas, so a unit is a pixel before scaling). Builders set object names and
// dynamic properties only where the window's style sheet must reach them;
// colours and fonts they set themselves.
namespace norvale::client {

// A glyph of the icon table, named by its code point ("E806", "U+E806" or the
// character itself) or by one of the named icons ("wheel", "road", "calendar").
// Drawn as a vector icon when the table has it, else as our own picture of the
// glyph (gear, back arrow, plus, information).
class IconWidget;

QLabel* T(const QString& text, double size = 14, const QColor& colour = palette::white, bool bold = false);
// An IconWidget (icon_widget.h).
QWidget* Icon(const QString& glyph, double size = 21, const QColor& colour = palette::yellow);
// Recolours an icon made by Icon (or the icon inside a button made by B, or
// the text of a label made by T).
void Ink(QWidget* element, const QColor& colour);
// A horizontal stack: a plain widget with a QHBoxLayout, no margins.
QWidget* Horizontal();
QPushButton* B(const QString& label, std::function<void()> action = {}, bool primary = false,
               const QString& glyph = {});
// A vertical gradient from top to bottom colour, for backgrounds.
QBrush Fade(const QColor& top, const QColor& bottom);
// The card frame around child: a PanelFrame (panel_frame.h), whose outer
// margins and fixed height pages may change.
QFrame* Panel(QWidget* child);
// Adds a Panel with a header row (icon, title) and a separator to parent, and
// returns the stack below the separator, where the card's content goes.
QVBoxLayout* Card(const QString& title, const QString& glyph, QBoxLayout* parent);
void Note(QBoxLayout* panel, const QString& text);
void Label(QBoxLayout* panel, const QString& text);
// A Label, then a one-line text field (multiLine false) or a wrapping
// multi-line field 100 high; returns the field (QLineEdit or QPlainTextEdit).
QWidget* Input(QBoxLayout* panel, const QString& label, const QString& value = {}, bool multiLine = false);
// The text of a field made by Input, whatever its kind.
QString InputText(const QWidget* field);
QComboBox* Choice(QBoxLayout* panel, const QString& label, const QStringList& options);
void InfoRow(QBoxLayout* panel, const QString& label, const QString& value);
// A secondary window in the theme, titled "Norvale — " + title: a dialog is
// a window of its own, out of reach of the rules on the main window's canvas,
// so it carries them itself. Returns its vertical stack.
QVBoxLayout* ThemedDialog(QDialog& dialog, const QString& name, const QString& title);
// A colour as a style sheet writes it (#RRGGBB).
QString Css(const QColor& colour);
// A label's text colour, and its size and weight when given, through a style
// sheet of its own: the window's sheet would override its palette.
void Paint(QLabel* label, const QColor& colour, int pixelSize = 0, int weight = 0);
// Two stacks side by side in the panel, for two short fields read left to
// right: a form of several such fields then fits its card.
std::pair<QVBoxLayout*, QVBoxLayout*> FieldPair(QBoxLayout* panel);

}  // namespace norvale::client
