// The reader against Qt's own QUiLoader: both build the same forms and the two
// trees must match in every class, name, property, layout setting and item.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCursor>
#include <QDebug>
#include <QFile>
#include <QGridLayout>
#include <QIcon>
#include <QMetaProperty>
#include <QPixmap>
#include <QSpacerItem>
#include <QUiLoader>
#include <QWidget>
#include <memory>

#include "client/shell/ui_reader.h"

namespace norvale::client {
namespace {

// The real window form, from a path that the build has to define as a string literal. A file that
// cannot be opened yields an empty array, which both tests assert against before they compare
// anything.
QByteArray WindowForm() {
    QFile file(QStringLiteral(NORVALE_WINDOW_FORM));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

std::unique_ptr<QWidget> LoadWithQt(const QByteArray& form) {
    QBuffer source;
    source.setData(form);
    source.open(QIODevice::ReadOnly);
    QUiLoader loader;
    return std::unique_ptr<QWidget>(loader.load(&source));
}

// Feeds the reader as QUiLoader is fed, from an open buffer over the bytes, so that both start
// from the same kind of device. The text in error is used only when the result is null.
std::unique_ptr<QWidget> LoadWithReader(const QByteArray& form, QString* error) {
    QBuffer source;
    source.setData(form);
    source.open(QIODevice::ReadOnly);
    return ReadUi(source, error);
}

// Text for a report, by way of Qt's debug stream, so it works for any type that QDebug can print.
// The temporary stream ends with its statement, which puts its output in text before the return.
template <class T>
QString Show(const T& value) {
    QString text;
    QDebug(&text) << value;
    return text;
}

// Tells whether two property values are equal, trying the special types before the general
// comparison at the end.
bool Same(const QVariant& expected, const QVariant& actual) {
    // The types are compared first because QVariant's own == converts between numeric types: an
    // int 3 and a double 3.0 would pass as equal.
    const QMetaType type = expected.metaType();
    if (type != actual.metaType()) return false;
    if (!type.isValid()) return true;  // both unset
    // Values without an equality of their own compare by what a form can set
    // in them; no form here sets an icon or picture, so both must be null.
    if (type == QMetaType::fromType<QCursor>()) {
        return expected.value<QCursor>().shape() == actual.value<QCursor>().shape();
    }
    if (type == QMetaType::fromType<QIcon>()) return expected.value<QIcon>().isNull() && actual.value<QIcon>().isNull();
    if (type == QMetaType::fromType<QPixmap>()) {
        return expected.value<QPixmap>().isNull() && actual.value<QPixmap>().isNull();
    }
    // Internal parts (a spin box's line edit) are distinct objects of the same make.
    if (type.flags().testFlag(QMetaType::PointerToQObject)) {
        // Each tree has its own objects, so equal pointers cannot be expected; class and object
        // name are compared instead. A null on one side matches only a null on the other.
        const QObject* left = expected.value<QObject*>();
        const QObject* right = actual.value<QObject*>();
        if (left == nullptr || right == nullptr) return left == right;
        return qstrcmp(left->metaObject()->className(), right->metaObject()->className()) == 0 &&
               left->objectName() == right->objectName();
    }
    // Without an equality operator there is nothing to decide by; answering false makes such a
    // property show up in the report instead of passing unseen.
    if (!type.isEqualityComparable()) return false;
    return expected == actual;
}

// Walks both trees side by side and lists where they part.
class TreeComparison {
public:
    QStringList differences;

    // Compares a pair of widgets, then their children, then their layouts, calling itself for each
    // child. Both pointers must be set. The path grows by one object name at each level, such as
    // /Values/Caption, so a report shows where the trees part.
    void Widgets(const QWidget* expected, const QWidget* actual, const QString& path) {
        const QString here = path + QLatin1Char('/') + expected->objectName();
        Objects(expected, actual, here);
        // QUiLoader keeps Designer's stacking order in a property of its own
        // (_q_zOrder) for Designer; the order itself is the children's order.
        const auto designerFree = [](const QObject* object) {
            QList<QByteArray> names = object->dynamicPropertyNames();
            names.removeIf([](const QByteArray& name) { return name.startsWith("_q_"); });
            return names;
        };
        // This loop goes by the expected names, so it cannot see a name that the reader alone
        // sets. The comparison of the two name lists after it covers that, and it also needs both
        // to list the names in the same order.
        for (const QByteArray& name : designerFree(expected)) {
            Check(here, QString::fromLatin1(name), expected->property(name), actual->property(name));
        }
        Check(here, QStringLiteral("dynamic properties"), designerFree(expected), designerFree(actual));
        // The children come in the order of the parent's child list, which for widgets is the
        // stacking order. Pairing them by index below therefore checks that order as well: two
        // swapped siblings show up as different names.
        const auto expectedChildren = expected->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        const auto actualChildren = actual->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        // With unequal counts the indexes would no longer pair like with like: one lost child
        // would shift those after it, and the loop could run past the shorter list. One line is
        // reported and the rest of this widget, its layout included, is left out.
        if (expectedChildren.size() != actualChildren.size()) {
            Differ(here, QStringLiteral("children"), Show(expectedChildren.size()), Show(actualChildren.size()));
            return;
        }
        for (qsizetype i = 0; i < expectedChildren.size(); ++i) {
            Widgets(expectedChildren[i], actualChildren[i], here);
        }
        if ((expected->layout() == nullptr) != (actual->layout() == nullptr)) {
            Differ(here, QStringLiteral("layout"), Show(expected->layout() != nullptr),
                   Show(actual->layout() != nullptr));
        } else if (expected->layout()) {
            Layouts(expected->layout(), actual->layout(), here);
        }
    }

private:
    // The four texts go in through a single arg call, which fills all the places at once. Chained
    // calls would also search the text already filled in, and a value that holds a percent sign
    // and a digit would be taken for a place.
    void Differ(const QString& path, const QString& what, const QString& expected, const QString& actual) {
        differences.append(
            QStringLiteral("%1: %2 is %3 with QUiLoader, %4 with the reader").arg(path, what, expected, actual));
    }

    void Check(const QString& path, const QString& what, const QVariant& expected, const QVariant& actual) {
        if (!Same(expected, actual)) Differ(path, what, Show(expected), Show(actual));
    }
    // For values of a type known at compile time, compared by their own ==. Arguments that are
    // already QVariant go to the overload above, since a plain function wins over a template when
    // both match exactly.
    template <class T>
    void Check(const QString& path, const QString& what, const T& expected, const T& actual) {
        if (!(expected == actual)) Differ(path, what, Show(expected), Show(actual));
    }
    void Differ(const QString& path, const char* what, const char* expected, const char* actual) {
        Differ(path, QLatin1String(what), QLatin1String(expected), QLatin1String(actual));
    }

    // Every readable property, stored or not: what the form sets shows in
    // its own property and often in others derived from it.
    void Objects(const QObject* expected, const QObject* actual, const QString& path) {
        const QMetaObject* meta = expected->metaObject();
        // The properties below are read from both objects through expected's meta-object, which
        // fits only an object of the same class. A mismatch therefore ends the property check with
        // a single line, while Widgets still goes on to the children.
        if (qstrcmp(meta->className(), actual->metaObject()->className()) != 0) {
            Differ(path, QStringLiteral("class"), QLatin1String(meta->className()),
                   QLatin1String(actual->metaObject()->className()));
            return;
        }
        // The count takes in the inherited properties, from QObject's objectName on, so a renamed
        // object is found here as well.
        for (int i = 0; i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            if (!property.isReadable()) continue;
            Check(path, QLatin1String(property.name()), property.read(expected), property.read(actual));
        }
    }

    // QUiLoader also keeps Designer's layout settings as dynamic properties of
    // the layout; what counts is that they are applied, which is compared.
    void Layouts(const QLayout* expected, const QLayout* actual, const QString& path) {
        const QString here = path + QStringLiteral("/layout ") + expected->objectName();
        Objects(expected, actual, here);
        // Objects has reported a class mismatch already but returned only from itself. The steps
        // below cast both layouts and test only the expected one, which is enough once the classes
        // are known to match.
        if (qstrcmp(expected->metaObject()->className(), actual->metaObject()->className()) != 0) return;
        Check(here, QStringLiteral("margins"), expected->contentsMargins(), actual->contentsMargins());
        Check(here, QStringLiteral("spacing"), expected->spacing(), actual->spacing());
        // Alignment belongs to QLayoutItem and is no property, so the pass over the properties has
        // not seen it.
        Check(here, QStringLiteral("alignment"), static_cast<int>(expected->alignment()),
              static_cast<int>(actual->alignment()));
        const auto* expectedGrid = qobject_cast<const QGridLayout*>(expected);
        const auto* actualGrid = qobject_cast<const QGridLayout*>(actual);
        // A grid has two spacings, and its spacing() answers -1 when they differ. With 5 and 7, as
        // in the layouts form, the check above would see -1 for any unequal pair the reader had
        // set, so each is compared by itself.
        if (expectedGrid) {
            Check(here, QStringLiteral("horizontal spacing"), expectedGrid->horizontalSpacing(),
                  actualGrid->horizontalSpacing());
            Check(here, QStringLiteral("vertical spacing"), expectedGrid->verticalSpacing(),
                  actualGrid->verticalSpacing());
            Check(here, QStringLiteral("rows"), expectedGrid->rowCount(), actualGrid->rowCount());
            Check(here, QStringLiteral("columns"), expectedGrid->columnCount(), actualGrid->columnCount());
            for (int row = 0; row < expectedGrid->rowCount(); ++row) {
                Check(here, QStringLiteral("row stretch %1").arg(row), expectedGrid->rowStretch(row),
                      actualGrid->rowStretch(row));
                Check(here, QStringLiteral("row minimum %1").arg(row), expectedGrid->rowMinimumHeight(row),
                      actualGrid->rowMinimumHeight(row));
            }
            for (int column = 0; column < expectedGrid->columnCount(); ++column) {
                Check(here, QStringLiteral("column stretch %1").arg(column), expectedGrid->columnStretch(column),
                      actualGrid->columnStretch(column));
                Check(here, QStringLiteral("column minimum %1").arg(column), expectedGrid->columnMinimumWidth(column),
                      actualGrid->columnMinimumWidth(column));
            }
        }
        const auto* expectedBox = qobject_cast<const QBoxLayout*>(expected);
        const auto* actualBox = qobject_cast<const QBoxLayout*>(actual);
        // Items are paired by index, as the children are, so unequal counts end the comparison of
        // this layout after one line.
        if (expected->count() != actual->count()) {
            Differ(here, QStringLiteral("items"), Show(expected->count()), Show(actual->count()));
            return;
        }
        for (int i = 0; i < expected->count(); ++i) {
            const QString item = here + QStringLiteral(" item %1").arg(i);
            if (expectedBox) Check(item, QStringLiteral("stretch"), expectedBox->stretch(i), actualBox->stretch(i));
            if (expectedGrid) {
                // An item does not hold its own cell; the grid gives row, column and both spans
                // for its index. Each part is checked under its own name, so an item that loses
                // its colspan of 2 is reported as a column span.
                int expectedCell[4] = {};
                int actualCell[4] = {};
                const_cast<QGridLayout*>(expectedGrid)
                    ->getItemPosition(i, &expectedCell[0], &expectedCell[1], &expectedCell[2], &expectedCell[3]);
                const_cast<QGridLayout*>(actualGrid)
                    ->getItemPosition(i, &actualCell[0], &actualCell[1], &actualCell[2], &actualCell[3]);
                const char* parts[] = {"row", "column", "row span", "column span"};
                for (int part = 0; part < 4; ++part) {
                    Check(item, QLatin1String(parts[part]), expectedCell[part], actualCell[part]);
                }
            }
            Items(expected->itemAt(i), actual->itemAt(i), item);
        }
    }

    // Compares one pair of items by what the expected one holds: a widget, a nested layout or a
    // spacer. If the actual item holds something else, the kind is reported and the details are
    // left out, as there is nothing to set them against.
    void Items(QLayoutItem* expected, QLayoutItem* actual, const QString& path) {
        // The alignment a form gives an item is kept by the layout item, so it shows in no
        // property of the widget inside.
        Check(path, QStringLiteral("item alignment"), static_cast<int>(expected->alignment()),
              static_cast<int>(actual->alignment()));
        if (expected->widget()) {
            if (actual->widget() == nullptr) return Differ(path, "kind", "widget", "other");
            // The widget itself is compared with its parent's children.
            Check(path, QStringLiteral("widget"), expected->widget()->objectName(), actual->widget()->objectName());
        } else if (expected->layout()) {
            if (actual->layout() == nullptr) return Differ(path, "kind", "layout", "other");
            // A layout inside a layout has no widget of its own through which Widgets could reach
            // it, so it is followed from here.
            Layouts(expected->layout(), actual->layout(), path);
        } else if (QSpacerItem* spacer = expected->spacerItem()) {
            // A spacer is no QObject and has no properties to go through, so its size, policy and
            // directions are asked for one by one.
            QSpacerItem* other = actual->spacerItem();
            if (other == nullptr) return Differ(path, "kind", "spacer", "other");
            Check(path, QStringLiteral("spacer size"), spacer->sizeHint(), other->sizeHint());
            // A spacer keeps no orientation: a horizontal one differs from a vertical one in which
            // axis of its policy takes the size type. A wrong orientation shows here and in the
            // directions below.
            Check(path, QStringLiteral("spacer policy"), QVariant::fromValue(spacer->sizePolicy()),
                  QVariant::fromValue(other->sizePolicy()));
            Check(path, QStringLiteral("spacer directions"), static_cast<int>(spacer->expandingDirections()),
                  static_cast<int>(other->expandingDirections()));
        } else {
            Differ(path, "kind", "unknown", "unknown");
        }
    }
};

// Takes a form for each side: the same bytes twice to ask whether the trees match, or a changed
// copy for QUiLoader to ask whether the change is noticed. A form that does not load gives a list
// of one line, not an empty one, so a failed load cannot pass for a match.
QStringList Differences(const QByteArray& qtForm, const QByteArray& readerForm) {
    const std::unique_ptr<QWidget> expected = LoadWithQt(qtForm);
    QString error;
    const std::unique_ptr<QWidget> actual = LoadWithReader(readerForm, &error);
    if (!expected) return {QStringLiteral("QUiLoader could not load the form")};
    if (!actual) return {QStringLiteral("the reader refused the form: ") + error};
    TreeComparison comparison;
    comparison.Widgets(expected.get(), actual.get(), QString());
    return comparison.differences;
}

// Value types and widget classes the window form does not use.
const char kValuesForm[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <class>Values</class>
 <widget class="QWidget" name="Values">
  <property name="geometry"><rect><x>30</x><y>40</y><width>500</width><height>300</height></rect></property>
  <property name="windowTitle"><string comment="window">Valeurs</string></property>
  <property name="font"><font><family>DejaVu Sans</family><pointsize>11</pointsize><italic>true</italic><bold>true</bold><underline>true</underline><strikeout>false</strikeout><kerning>false</kerning><antialiasing>false</antialiasing></font></property>
  <property name="palette"><palette>
   <active>
    <colorrole role="WindowText"><brush brushstyle="SolidPattern"><color alpha="255"><red>10</red><green>20</green><blue>30</blue></color></brush></colorrole>
    <colorrole role="Base"><brush brushstyle="Dense4Pattern"><color alpha="128"><red>200</red><green>100</green><blue>0</blue></color></brush></colorrole>
   </active>
   <inactive/>
   <disabled>
    <colorrole role="WindowText"><brush brushstyle="SolidPattern"><color><red>90</red><green>90</green><blue>90</blue></color></brush></colorrole>
   </disabled>
  </palette></property>
  <property name="cursor"><cursorShape>PointingHandCursor</cursorShape></property>
  <property name="sizePolicy"><sizepolicy hsizetype="Expanding" vsizetype="Fixed"><horstretch>2</horstretch><verstretch>0</verstretch></sizepolicy></property>
  <property name="accent" stdset="0"><string>jaune</string></property>
  <widget class="QLabel" name="Caption">
   <property name="geometry"><rect><x>5</x><y>6</y><width>120</width><height>24</height></rect></property>
   <property name="text"><string>&amp;Nom</string></property>
   <property name="toolTip"><string notr="true">Le nom</string></property>
   <property name="buddy"><cstring>Name</cstring></property>
   <property name="alignment"><set>Qt::AlignRight|Qt::AlignTrailing|Qt::AlignVCenter</set></property>
   <property name="frameShape"><enum>QFrame::Box</enum></property>
   <property name="margin"><number>3</number></property>
   <property name="wordWrap"><bool>true</bool></property>
  </widget>
  <widget class="QLineEdit" name="Name">
   <property name="minimumSize"><size><width>80</width><height>20</height></size></property>
   <property name="maxLength"><number>12</number></property>
   <property name="echoMode"><enum>QLineEdit::Password</enum></property>
   <property name="placeholderText"><string>Votre nom</string></property>
  </widget>
  <widget class="QDoubleSpinBox" name="Distance">
   <property name="decimals"><number>1</number></property>
   <property name="maximum"><double>999.5</double></property>
   <property name="value"><double>12.5</double></property>
   <property name="suffix"><string> km</string></property>
  </widget>
  <widget class="QSpinBox" name="Count">
   <property name="minimum"><number>-5</number></property>
   <property name="value"><number>-3</number></property>
  </widget>
  <widget class="Line" name="Rule"><property name="orientation"><enum>Qt::Vertical</enum></property></widget>
  <widget class="Line" name="FlatRule"/>
  <widget class="QFrame" name="Bar">
   <property name="orientation"><enum>Qt::Horizontal</enum></property>
   <property name="frameShadow"><enum>QFrame::Raised</enum></property>
  </widget>
  <widget class="QPushButton" name="Go">
   <property name="text"><string>Aller</string></property>
   <property name="checkable"><bool>true</bool></property>
   <property name="checked"><bool>true</bool></property>
   <property name="iconSize"><size><width>20</width><height>20</height></size></property>
   <property name="primary" stdset="0"><bool>true</bool></property>
  </widget>
  <widget class="QCheckBox" name="Remember"><property name="tristate"><bool>true</bool></property></widget>
  <widget class="QComboBox" name="Choice">
   <property name="maxVisibleItems"><number>4</number></property>
   <property name="sizeAdjustPolicy"><enum>QComboBox::AdjustToContents</enum></property>
  </widget>
  <widget class="QSlider" name="Level">
   <property name="orientation"><enum>Qt::Horizontal</enum></property>
   <property name="tickPosition"><enum>QSlider::TicksBelow</enum></property>
  </widget>
  <widget class="QProgressBar" name="Progress">
   <property name="value"><number>40</number></property>
   <property name="format"><string>%p %</string></property>
  </widget>
  <widget class="QGroupBox" name="Group">
   <property name="title"><string>Groupe</string></property>
   <property name="flat"><bool>true</bool></property>
  </widget>
  <widget class="QRadioButton" name="Radio"><property name="autoExclusive"><bool>false</bool></property></widget>
  <widget class="QToolButton" name="Tool"><property name="toolButtonStyle"><enum>Qt::ToolButtonTextBesideIcon</enum></property></widget>
  <widget class="QPlainTextEdit" name="Notes"><property name="plainText"><string>ligne</string></property></widget>
  <widget class="QTextEdit" name="Rich"><property name="readOnly"><bool>true</bool></property></widget>
  <zorder>Rule</zorder>
  <zorder>Caption</zorder>
 </widget>
 <resources/>
 <connections/>
</ui>
)";

// Layout settings and item forms the window form does not use.
const char kLayoutsForm[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <class>Layouts</class>
 <widget class="QWidget" name="Layouts">
  <layout class="QGridLayout" name="Grid" rowstretch="1,0,2" columnstretch="0,3" rowminimumheight="10,0,0" columnminimumwidth="0,40">
   <property name="horizontalSpacing"><number>5</number></property>
   <property name="verticalSpacing"><number>7</number></property>
   <property name="topMargin"><number>3</number></property>
   <property name="sizeConstraint"><enum>QLayout::SetMinimumSize</enum></property>
   <item row="0" column="0" colspan="2"><widget class="QLabel" name="Title"/></item>
   <item row="1" column="0" rowspan="2" alignment="Qt::AlignLeft|Qt::AlignTop">
    <widget class="QFrame" name="Panel">
     <layout class="QHBoxLayout" name="PanelRow" stretch="0,1,0">
      <property name="spacing"><number>4</number></property>
      <item>
       <widget class="QWidget" name="Plain">
        <layout class="QVBoxLayout" name="PlainStack"><item><widget class="QPushButton" name="Inside"/></item></layout>
       </widget>
      </item>
      <item>
       <spacer name="Gap">
        <property name="orientation"><enum>Qt::Horizontal</enum></property>
        <property name="sizeType"><enum>QSizePolicy::Fixed</enum></property>
        <property name="sizeHint" stdset="0"><size><width>30</width><height>10</height></size></property>
       </spacer>
      </item>
      <item alignment="Qt::AlignBottom">
       <layout class="QVBoxLayout" name="Inner">
        <property name="leftMargin"><number>2</number></property>
        <item alignment="Qt::AlignHCenter"><widget class="QLabel" name="Deep"/></item>
        <item><spacer name="Tail"><property name="orientation"><enum>Qt::Vertical</enum></property></spacer></item>
       </layout>
      </item>
     </layout>
    </widget>
   </item>
   <item row="1" column="1" alignment="Qt::AlignTop">
    <layout class="QGridLayout" name="Cells">
     <property name="spacing"><number>1</number></property>
     <item row="0" column="0"><widget class="QLabel" name="Cell"/></item>
     <item row="1" column="2" alignment="Qt::AlignRight">
      <spacer name="CellGap"><property name="sizeType"><enum>QSizePolicy::MinimumExpanding</enum></property></spacer>
     </item>
    </layout>
   </item>
   <item row="2" column="1">
    <widget class="QScrollArea" name="Scroll">
     <property name="widgetResizable"><bool>true</bool></property>
     <property name="frameShape"><enum>QFrame::NoFrame</enum></property>
     <widget class="QWidget" name="Page">
      <layout class="QVBoxLayout" name="PageStack"><item><widget class="QLabel" name="PageText"/></item></layout>
     </widget>
    </widget>
   </item>
  </layout>
 </widget>
</ui>
)";

// Each form goes to both loaders unchanged and must leave no difference. The results are checked
// with EXPECT, so a form that fails still lets the rest run, and each failure names its form and
// lists the differences found.
TEST(UiReaderAgainstQt, BuildsTheSameTreesAsQUiLoader) {
    const struct {
        const char* name;
        QByteArray form;
    } forms[] = {
        {"the window", WindowForm()},
        {"values", QByteArray(kValuesForm)},
        {"layouts", QByteArray(kLayoutsForm)},
    };
    ASSERT_FALSE(forms[0].form.isEmpty()) << NORVALE_WINDOW_FORM;
    for (const auto& form : forms) {
        const QStringList differences = Differences(form.form, form.form);
        EXPECT_TRUE(differences.isEmpty()) << form.name << ":\n" << differences.join(QLatin1Char('\n')).toStdString();
    }
}

// The comparison itself must see each kind of difference, or the test above
// would pass whatever the reader builds.
TEST(UiReaderAgainstQt, TheComparisonSeesEachKindOfDifference) {
    // The form is changed for QUiLoader only and the reader gets the original, so each change must
    // come back as a difference. This leans on the test above: unless the unchanged form gives
    // none, what is found here need not come from the change.
    const QByteArray window = WindowForm();
    ASSERT_FALSE(window.isEmpty());
    // change names the case in a failure, from is replaced by to, and seen is a text that the
    // report must contain. from has to match the form byte for byte, down to the line break and
    // indent in the spacer case; an empty to takes the property out.
    const struct {
        const char* change;
        const char* from;
        const char* to;
        const char* seen;
    } cases[] = {
        {"a margin", R"(<property name="leftMargin"><number>26</number></property>)",
         R"(<property name="leftMargin"><number>25</number></property>)", "margins"},
        {"a spacing", R"(<property name="spacing"><number>12</number></property>)",
         R"(<property name="spacing"><number>11</number></property>)", "spacing"},
        {"a span", R"(<item row="1" column="0" colspan="2">)", R"(<item row="1" column="0">)", "column span"},
        {"an item alignment", R"(<item row="0" column="0" alignment="Qt::AlignRight">)", R"(<item row="0" column="0">)",
         "item alignment"},
        {"a spacer orientation", R"(<spacer name="FooterGap">
        <property name="orientation"><enum>Qt::Horizontal</enum></property>)",
         R"(<spacer name="FooterGap">
        <property name="orientation"><enum>Qt::Vertical</enum></property>)",
         "spacer"},
        {"a widget property", R"(<property name="scaledContents"><bool>true</bool></property>)", "", "scaledContents"},
        {"a title", "V1.1 Alpha 7.2.1 | Cloud", "V1.1 Alpha 7.2.1 | Nuage", "windowTitle"},
        {"a class", R"(<widget class="QFrame" name="HeaderFade"/>)", R"(<widget class="QWidget" name="HeaderFade"/>)",
         "class"},
        {"an object name", R"(name="FooterVersion")", R"(name="FooterVersion2")", "objectName"},
    };
    for (const auto& c : cases) {
        QByteArray changed = window;
        // If the form no longer held this text, nothing would be replaced and the case would fail
        // for want of a difference, which would point at the comparison instead of the case.
        ASSERT_TRUE(changed.contains(c.from)) << c.change;
        // Every occurrence is replaced, so a spacing of 12 that stood in several places would
        // change in all of them; one matching line in the report is enough.
        changed.replace(c.from, c.to);
        // Taking the margin case: QUiLoader is given 25 and the reader 26, so the report must have
        // margins in it. Other lines may come along, as one change can show in derived properties
        // too, and they do not fail the case.
        const QString differences = Differences(changed, window).join(QLatin1Char('\n'));
        EXPECT_TRUE(differences.contains(QLatin1String(c.seen))) << c.change << ":\n" << differences.toStdString();
    }
}

}  // namespace
}  // namespace norvale::client
