/*
 * Checks colour parsing, the global style sheet and font installation against real Qt objects. The
 * style sheet test applies the sheet to a window that is never shown, forces its controls to
 * resolve their style and then reads colours from their palettes, while a scoped message handler
 * gathers what Qt logs. The font test fills a temporary folder and is skipped where the Noto Sans
 * file is absent. A QApplication has to exist before these tests run, because they create widgets.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "client/theme/fonts.h"
#include "client/theme/palette.h"
#include "client/theme/style_sheet.h"

namespace norvale::client {
namespace {

// Expected values are 0xAARRGGBB: "#087A43" gains the alpha FF, while "#80FF0000" carries its own
// alpha 80 in front. "#+87A43" and "#0x7A43" have the right length but hold characters that are
// not hexadecimal digits, and "red" and "#F00" are forms QColor itself would accept.
TEST(Palette, ParsesOnlyTheTwoColourForms) {
    struct Case {
        const char* text;
        bool valid;
        QRgb rgba;
    } cases[] = {
        {"#087A43", true, 0xFF087A43},
        {"#087a43", true, 0xFF087A43},
        {"#80FF0000", true, 0x80FF0000},
        {"#00000000", true, 0x00000000},
        {"", false, 0},
        {"087A43", false, 0},
        {"#087A4", false, 0},
        {"#087A431", false, 0},
        {"#GG7A43", false, 0},
        {"#+87A43", false, 0},
        {"#0x7A43", false, 0},
        {"red", false, 0},
        {"#F00", false, 0},
    };
    for (const Case& c : cases) {
        const QColor colour = palette::Parse(QString::fromUtf8(c.text));
        EXPECT_EQ(colour.isValid(), c.valid) << c.text;
        // Rejected rows are tested for validity alone, so their rgba of 0 is never compared.
        if (c.valid) {
            EXPECT_EQ(colour.rgba(), c.rgba) << c.text;
        }
    }
}

// Collects style sheet parse warnings while alive.
class SheetWarnings {
public:
    // The handler is global to the process, so the previous one is kept and put back by the
    // destructor.
    SheetWarnings() { previous_ = qInstallMessageHandler(&SheetWarnings::Handle); }
    ~SheetWarnings() { qInstallMessageHandler(previous_); }
    // Static because a Qt message handler is a plain function with no object to reach. The list
    // outlives each instance, so a test clears it before use.
    static QStringList& Seen() {
        static QStringList seen;
        return seen;
    }

private:
    // Keeps messages of every type and passes none on; the test picks out those that mention
    // "parse".
    static void Handle(QtMsgType, const QMessageLogContext&, const QString& text) { Seen().append(text); }
    QtMessageHandler previous_;
};

TEST(GlobalStyleSheet, ParsesAndStylesEachKindOfControl) {
    const QString sheet = style::GlobalStyleSheet();
    EXPECT_TRUE(sheet.contains(QStringLiteral("QPushButton[nav=\"true\"]")));
    EXPECT_TRUE(sheet.contains(QStringLiteral("QPushButton[primary=\"true\"]")));

    SheetWarnings warnings;
    SheetWarnings::Seen().clear();
    QWidget window;
    window.setStyleSheet(sheet);
    auto* stack = new QVBoxLayout(&window);
    auto* combo = new QComboBox;
    combo->addItems({QStringLiteral("Mineure"), QStringLiteral("Critique")});
    auto* field = new QLineEdit;
    auto* primary = new QPushButton(QStringLiteral("Envoyer"));
    // Set before polishing, since the sheet's [primary="true"] selector is matched when the widget
    // is polished.
    primary->setProperty("primary", true);
    auto* plain = new QPushButton(QStringLiteral("Annuler"));
    stack->addWidget(combo);
    stack->addWidget(field);
    stack->addWidget(primary);
    stack->addWidget(plain);
    window.ensurePolished();
    // Without a show, nothing else would polish the controls before their palettes are read. The
    // combo's view belongs to its popup and is polished separately.
    for (QWidget* w : std::initializer_list<QWidget*>{combo, field, primary, plain, combo->view()}) w->ensurePolished();

    EXPECT_TRUE(SheetWarnings::Seen().filter(QStringLiteral("parse")).isEmpty())
        << SheetWarnings::Seen().join(QLatin1Char('\n')).toStdString();
    // The drop-down reads light on navy, in its popup too (dark #082138 text
    // would be unreadable there).
    EXPECT_EQ(combo->palette().color(QPalette::ButtonText), QColor(0xF5, 0xF8, 0xFC));
    EXPECT_EQ(combo->palette().color(QPalette::Button), QColor(0x0A, 0x34, 0x50));
    EXPECT_EQ(combo->view()->palette().color(QPalette::Text), QColor(0xF5, 0xF8, 0xFC));
    // Cuts out the body of the first "QComboBox {" rule, up to its closing brace.
    EXPECT_FALSE(sheet.section(QStringLiteral("QComboBox {"), 1)
                     .section(QLatin1Char('}'), 0, 0)
                     .contains(QStringLiteral("#082138")));
    EXPECT_EQ(field->palette().color(QPalette::Text), QColor(0xF2, 0xF7, 0xFC));
    EXPECT_EQ(field->palette().color(QPalette::Base), QColor(0x08, 0x21, 0x38));
    EXPECT_EQ(primary->palette().color(QPalette::ButtonText), QColor(0x06, 0x19, 0x2C));
    EXPECT_EQ(plain->palette().color(QPalette::ButtonText), QColor(0xED, 0xF6, 0xFD));
}

TEST(InstallFonts, AddsTheFolderFontsAndSubstitutesTheWindowsFamily) {
    const QString noto = QStringLiteral("/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf");
    if (!QFile::exists(noto)) GTEST_SKIP() << "fonts-noto-core is not installed";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QFile::copy(noto, folder.filePath(QStringLiteral("NotoSans-Regular.ttf"))));
    // A file that is no font, so the count of 1 below shows that it is passed over.
    QFile notAFont(folder.filePath(QStringLiteral("LICENSE.txt")));
    ASSERT_TRUE(notAFont.open(QIODevice::WriteOnly));
    notAFont.write("licence");
    notAFont.close();

    EXPECT_EQ(AddFontFiles(folder.path()), 1);
    EXPECT_GE(InstallFonts(folder.path()), 0);
    // Qt keeps substitutes in lower case.
    EXPECT_TRUE(
        QFont::substitutes(QStringLiteral("Segoe UI")).contains(QStringLiteral("Noto Sans"), Qt::CaseInsensitive));
    // QFontInfo reports the family really used, which proves that the substitution takes effect
    // and is not merely registered.
    EXPECT_EQ(QFontInfo(QFont(QStringLiteral("Segoe UI"))).family(), QStringLiteral("Noto Sans"));

    EXPECT_EQ(AddFontFiles(folder.filePath(QStringLiteral("absent"))), 0);
    EXPECT_EQ(InstallFonts(folder.filePath(QStringLiteral("absent"))), 0);
    // Substitutes last for the whole process; a second InstallFonts must not list Noto Sans twice.
    EXPECT_EQ(
        QFont::substitutes(QStringLiteral("Segoe UI")).filter(QStringLiteral("Noto Sans"), Qt::CaseInsensitive).size(),
        1);
}

}  // namespace
}  // namespace norvale::client
