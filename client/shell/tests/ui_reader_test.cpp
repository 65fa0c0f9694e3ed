/*
 * Exercises ReadUi from both sides: one test loads the application's real window form from disk
 * and checks what ends up on the root widget, the other feeds small broken forms from memory and
 * checks that each yields no widget and a located French message. Both rely on the same contract,
 * in which the returned pointer is null on refusal and the reason is written to the QString passed
 * by address. The refusals are rows of a table run by a single loop, so covering a new one means
 * adding a row. Real QWidgets get built, so a QApplication has to exist before the tests run.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QWidget>
#include <memory>

#include "client/shell/ui_reader.h"

namespace norvale::client {
namespace {

// Gives a form held in memory the same route through ReadUi as one on disk, by wrapping its bytes
// in a QBuffer. The caller owns the returned tree; a null pointer means the form was refused, and
// error is handed on untouched for ReadUi to fill.
std::unique_ptr<QWidget> Read(const QByteArray& form, QString* error) {
    QBuffer source;
    // Has to come before open(): QBuffer ignores setData() while it is open, and the reader would
    // then see no bytes.
    source.setData(form);
    source.open(QIODevice::ReadOnly);
    // The buffer dies on return while the widgets live on, so the whole form must have been
    // consumed by the time ReadUi returns.
    return ReadUi(source, error);
}

// What the window takes from its form beyond the widgets: these hold where
// QUiLoader is not there to compare with.
TEST(UiReader, TheWindowFormGivesItsTitleStyleAndDesignSize) {
    // NORVALE_WINDOW_FORM must expand to a plain narrow string literal: QStringLiteral puts a
    // UTF-16 prefix on it, and the assertion below streams it as ordinary text. A path held in a
    // variable would not compile here.
    QFile file(QStringLiteral(NORVALE_WINDOW_FORM));
    // Stops the test at once when the form cannot be opened and prints the path, so a wrong path
    // is not mistaken for a parsing failure.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << NORVALE_WINDOW_FORM;
    QString error;
    const std::unique_ptr<QWidget> canvas = ReadUi(file, &error);
    // An assertion rather than an expectation, because each check below but the last dereferences
    // canvas. The streamed reason tells which construct of the form was refused.
    ASSERT_TRUE(canvas) << error.toStdString();

    // From here on the checks are expectations, so one run reports each property that differs
    // instead of stopping at the first.
    EXPECT_EQ(canvas->objectName(), QStringLiteral("Fenetre"));
    // Compared in full, version text included, so a changed title in the form needs the same
    // change here. The dash is not ASCII, which means this source has to be compiled as UTF-8.
    EXPECT_EQ(canvas->windowTitle(), QStringLiteral("Norvale — V1.1 Alpha 7.2.1 | Cloud"));
    // A substring is enough to show that the sheet arrived, but it is matched to the character:
    // respacing this selector or moving its brace in the form fails the test even though the style
    // is unchanged. The quotes must come out as plain characters, however the XML writes them.
    EXPECT_TRUE(canvas->styleSheet().contains(QLatin1String("QPushButton[nav=\"true\"] {")));
    // Qt puts a viewport between a scroll area and its content, hence the two QWidget steps in
    // this selector. As with the quotes, each '>' must be a literal character by now, even if the
    // form has it escaped.
    EXPECT_TRUE(canvas->styleSheet().contains(QLatin1String("QScrollArea > QWidget > QWidget")));
    // Only the size of the form's geometry applies, as with QUiLoader.
    EXPECT_EQ(canvas->geometry(), QRect(0, 0, 1648, 874));
    // Success must leave the message empty, not only return a widget.
    EXPECT_TRUE(error.isEmpty());
}

// Each form is a whole document; the reason must name the line and what is wrong.
TEST(UiReader, RefusesWhatItCannotBuildFaithfully) {
    // Rows are independent, and each form should break just one rule, since only one reason is
    // compared. Where two could apply, the row also settles which wins: with "heigth" for
    // "height", the unknown element is expected, not the missing field. Many forms leave out the
    // version and the widget names and still expect a later error, so those omissions must stay
    // accepted. Some values sit right at a limit, such as 256 for a colour channel that ends at
    // 255, or a colspan of 0.
    const struct {
        // Only labels the failure output; nothing is compared with it.
        const char* what;
        // Line breaks are placed on purpose: in the MyGauge row two of them precede the faulty
        // element, which gives "ligne 3". Joining or splitting lines in such a form changes the
        // expected number.
        const char* form;
        // A fragment of the message, matched exactly, including the spaces inside « » and the
        // curly apostrophes. A position is given only where the row is meant to pin it. Malformed
        // XML also carries a column: in the unclosed element row the parser stops after the five
        // characters of </ui> on the third line, hence "ligne 3, colonne 5".
        const char* reason;
    } cases[] = {
        {"nothing", "", "ligne 1, colonne 0 : XML mal formé"},
        {"an unclosed element", "<ui version=\"4.0\">\n<widget class=\"QWidget\" name=\"W\">\n</ui>",
         "ligne 3, colonne 5 : XML mal formé"},
        {"text after the document", "<ui><widget class=\"QWidget\"/></ui>\n<ui/>",
         "ligne 2, colonne 5 : XML mal formé"},
        {"another root element", "<form/>", "ligne 1 : élément racine « form » au lieu de « ui »"},
        {"another format version", "<ui version=\"3.3\"/>", "ligne 1 : version de format « 3.3 » non prise en charge"},
        {"no widget", "<ui version=\"4.0\"><class>A</class></ui>", "aucun widget dans le formulaire"},
        {"two root widgets", "<ui><widget class=\"QWidget\"/>\n<widget class=\"QWidget\"/></ui>",
         "ligne 2 : second widget racine"},
        {"an unknown element", "<ui><widget class=\"QWidget\"/><slots/></ui>", "élément « slots » non pris en charge"},
        {"connections", "<ui><widget class=\"QWidget\"/><connections><connection/></connections></ui>",
         "connexions non prises en charge"},
        {"an unknown widget class", "<ui>\n<widget class=\"QWidget\">\n<widget class=\"MyGauge\"/></widget></ui>",
         "ligne 3 : classe de widget inconnue « MyGauge »"},
        {"a page container", "<ui><widget class=\"QTabWidget\"/></ui>", "classe de widget inconnue « QTabWidget »"},
        {"an unknown layout class", "<ui><widget class=\"QWidget\"><layout class=\"QFormLayout\"/></widget></ui>",
         "disposition inconnue « QFormLayout »"},
        {"two layouts on a widget",
         "<ui><widget class=\"QWidget\"><layout class=\"QVBoxLayout\"/><layout class=\"QVBoxLayout\"/></widget></ui>",
         "widget à plusieurs dispositions"},
        {"two pages in a scroll area",
         "<ui><widget class=\"QScrollArea\"><widget class=\"QWidget\"/><widget class=\"QWidget\"/></widget></ui>",
         "zone de défilement à plusieurs widgets"},
        {"an unknown element in a widget",
         "<ui><widget class=\"QWidget\"><attribute name=\"title\"><string>x</string></attribute></widget></ui>",
         "élément « attribute » non pris en charge"},
        {"an unknown widget property",
         "<ui><widget class=\"QLabel\"><property name=\"colour\"><string>red</string></property></widget></ui>",
         "propriété « colour » inconnue de QLabel"},
        {"a read-only property",
         "<ui><widget class=\"QWidget\"><property name=\"width\"><number>3</number></property></widget></ui>",
         "propriété « width » en lecture seule"},
        {"a property without a value", "<ui><widget class=\"QWidget\"><property name=\"enabled\"/></widget></ui>",
         "propriété « enabled » sans valeur"},
        {"a property with two values",
         "<ui><widget class=\"QWidget\"><property name=\"enabled\"><bool>true</bool><bool>true</bool></property>"
         "</widget></ui>",
         "propriété « enabled » à plusieurs valeurs"},
        {"an unsupported value type",
         "<ui><widget class=\"QLabel\"><property name=\"pixmap\"><pixmap>a.png</pixmap></property></widget></ui>",
         "type de valeur « pixmap » non pris en charge"},
        {"a number that is not one",
         "<ui><widget class=\"QLabel\"><property name=\"margin\"><number>4px</number></property></widget></ui>",
         "nombre entier invalide « 4px »"},
        {"a double that is not one",
         "<ui><widget class=\"QDoubleSpinBox\"><property name=\"value\"><double>1,5</double></property></widget></ui>",
         "nombre invalide « 1,5 »"},
        {"a boolean that is not one",
         "<ui><widget class=\"QWidget\"><property name=\"enabled\"><bool>yes</bool></property></widget></ui>",
         "booléen invalide « yes »"},
        {"an unknown enum key",
         "<ui><widget class=\"QFrame\"><property name=\"frameShape\"><enum>QFrame::Bevel</enum></property></widget>"
         "</ui>",
         "valeur « QFrame::Bevel » inconnue de QFrame::Shape"},
        {"an enum of another scope",
         "<ui><widget class=\"QFrame\"><property name=\"frameShape\"><enum>QLabel::Box</enum></property></widget>"
         "</ui>",
         "valeur « QLabel::Box » inconnue de QFrame::Shape"},
        {"an unknown flag in a set",
         "<ui><widget class=\"QLabel\"><property name=\"alignment\"><set>Qt::AlignLeft|Qt::AlignMiddle</set>"
         "</property></widget></ui>",
         "valeur « Qt::AlignLeft|Qt::AlignMiddle » inconnue de Qt::Alignment"},
        {"an enum for a property that is not one",
         "<ui><widget class=\"QLabel\"><property name=\"text\"><enum>Qt::AlignLeft</enum></property></widget></ui>",
         "valeur énumérée pour la propriété « text », qui n’est pas énumérée"},
        {"a value of the wrong type",
         "<ui><widget class=\"QWidget\"><property name=\"minimumSize\"><string>grand</string></property></widget>"
         "</ui>",
         "valeur de type QString inapplicable à la propriété « minimumSize » de type QSize"},
        {"a size without its height",
         "<ui><widget class=\"QWidget\"><property name=\"minimumSize\"><size><width>3</width></size></property>"
         "</widget></ui>",
         "champ « height » absent"},
        {"a misspelt size field",
         "<ui><widget class=\"QWidget\"><property name=\"minimumSize\"><size><width>3</width><heigth>4</heigth>"
         "</size></property></widget></ui>",
         "élément « heigth » non pris en charge"},
        {"a colour channel out of range",
         "<ui><widget class=\"QWidget\"><property name=\"palette\"><palette><active><colorrole role=\"Window\">"
         "<brush brushstyle=\"SolidPattern\"><color><red>256</red><green>0</green><blue>0</blue></color></brush>"
         "</colorrole></active></palette></property></widget></ui>",
         "composante de couleur hors de 0 à 255"},
        {"a gradient brush",
         "<ui><widget class=\"QWidget\"><property name=\"palette\"><palette><active><colorrole role=\"Window\">"
         "<brush brushstyle=\"LinearGradientPattern\"/></colorrole></active></palette></property></widget></ui>",
         "motif de brosse « LinearGradientPattern » non pris en charge"},
        {"an unknown palette role",
         "<ui><widget class=\"QWidget\"><property name=\"palette\"><palette><active><colorrole role=\"Paper\">"
         "</colorrole></active></palette></property></widget></ui>",
         "valeur « Paper » inconnue de QPalette::ColorRole"},
        {"a root geometry that is no rectangle",
         "<ui><widget class=\"QWidget\"><property name=\"geometry\"><size><width>1</width><height>1</height></size>"
         "</property></widget></ui>",
         "géométrie sans rectangle"},
        {"a buddy that is not there",
         "<ui><widget class=\"QWidget\">\n<widget class=\"QLabel\">\n<property name=\"buddy\"><cstring>Nobody"
         "</cstring></property></widget></widget></ui>",
         "ligne 3 : partenaire « Nobody » introuvable"},
        {"a stacking of a widget that is not there",
         "<ui><widget class=\"QWidget\"><widget class=\"QLabel\" name=\"A\"/>\n<zorder>B</zorder></widget></ui>",
         "ligne 2 : widget « B » absent de l’empilement"},
        {"a layout property QLayout does not have",
         "<ui><widget class=\"QWidget\"><layout class=\"QVBoxLayout\"><property name=\"margin\"><number>3</number>"
         "</property></layout></widget></ui>",
         "propriété « margin » inconnue de QVBoxLayout"},
        {"a grid spacing on a box",
         "<ui><widget class=\"QWidget\"><layout class=\"QHBoxLayout\"><property name=\"verticalSpacing\">"
         "<number>3</number></property></layout></widget></ui>",
         "propriété « verticalSpacing » inconnue de QHBoxLayout"},
        {"a margin that is no number",
         "<ui><widget class=\"QWidget\"><layout class=\"QHBoxLayout\"><property name=\"leftMargin\">"
         "<string>3</string></property></layout></widget></ui>",
         "« leftMargin » n’est pas un nombre entier"},
        {"a grid item without its cell",
         "<ui><widget class=\"QWidget\"><layout class=\"QGridLayout\"><item row=\"0\"><widget class=\"QLabel\"/>"
         "</item></layout></widget></ui>",
         "élément de grille sans ligne ou colonne"},
        {"a grid item with no span",
         "<ui><widget class=\"QWidget\"><layout class=\"QGridLayout\"><item row=\"0\" column=\"0\" colspan=\"0\">"
         "<widget class=\"QLabel\"/></item></layout></widget></ui>",
         "case de grille invalide"},
        {"a cell in a box",
         "<ui><widget class=\"QWidget\"><layout class=\"QVBoxLayout\"><item row=\"1\"><widget class=\"QLabel\"/>"
         "</item></layout></widget></ui>",
         "position de grille hors d’une grille"},
        {"an unknown item alignment",
         "<ui><widget class=\"QWidget\"><layout class=\"QVBoxLayout\"><item alignment=\"Qt::AlignMiddle\">"
         "<widget class=\"QLabel\"/></item></layout></widget></ui>",
         "valeur « Qt::AlignMiddle » inconnue de Qt::Alignment"},
        {"an empty item", "<ui><widget class=\"QWidget\"><layout class=\"QVBoxLayout\"><item/></layout></widget></ui>",
         "élément de disposition vide"},
        {"an item holding two things",
         "<ui><widget class=\"QWidget\"><layout class=\"QVBoxLayout\"><item><widget class=\"QLabel\"/>"
         "<spacer/></item></layout></widget></ui>",
         "élément de disposition à plusieurs contenus"},
        {"an unknown spacer property",
         "<ui><widget class=\"QWidget\"><layout class=\"QVBoxLayout\"><item><spacer><property name=\"width\">"
         "<number>3</number></property></spacer></item></layout></widget></ui>",
         "propriété d’espacement « width » inconnue"},
        {"an unknown spacer size type",
         "<ui><widget class=\"QWidget\"><layout class=\"QVBoxLayout\"><item><spacer><property name=\"sizeType\">"
         "<enum>QSizePolicy::Huge</enum></property></spacer></item></layout></widget></ui>",
         "valeur « QSizePolicy::Huge » inconnue de QSizePolicy::Policy"},
        {"a stretch list that is not one",
         "<ui><widget class=\"QWidget\"><layout class=\"QVBoxLayout\" stretch=\"1,x\"/></widget></ui>",
         "liste stretch invalide : « 1,x »"},
        {"a grid stretch on a box",
         "<ui><widget class=\"QWidget\"><layout class=\"QVBoxLayout\" rowstretch=\"1\"/></widget></ui>",
         "attribut « rowstretch » hors d’une grille"},
    };
    for (const auto& c : cases) {
        // Declared inside the loop so that each row starts with an empty message; a reason left
        // from the previous row could otherwise satisfy the prefix check below.
        QString error;
        const std::unique_ptr<QWidget> root = Read(QByteArray(c.form), &error);
        // An expectation, so one form wrongly accepted does not hide the results of the rows after
        // it.
        EXPECT_FALSE(root) << c.what;
        // The table holds UTF-8 bytes, so the reason is decoded explicitly before the search.
        // Searching for a fragment lets a row such as "aucun widget dans le formulaire" leave out
        // the position that comes before it.
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.reason))) << c.what << ": " << error.toStdString();
        // Makes up for the rows that give no position: their messages must still open with a line,
        // though its number is not checked. The prefix stops before the number, so it fits both
        // "ligne 2 : …" and "ligne 2, colonne 5 : …".
        EXPECT_TRUE(error.startsWith(QLatin1String("ligne "))) << c.what << ": " << error.toStdString();
    }
}

}  // namespace
}  // namespace norvale::client
