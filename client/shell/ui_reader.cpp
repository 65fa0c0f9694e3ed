/*
 * Builds a tree of live Qt widgets at run time from a Designer form in XML. ReadUi runs one Reader
 * over the device: Read handles the top level, ReadWidget, ReadLayout and ReadItem call one
 * another to follow the nesting, and ReadValue turns a property's value element into a QVariant.
 * They share one forward-moving XML stream, so an element is consumed through its end tag before
 * its method returns, and its attributes are read before its children. Buddies, stacking order,
 * margins and stretches are recorded on the way and applied once the objects they concern exist.
 * An unsupported element or property throws UiFailure, which ReadUi turns into a null result and a
 * message in French.
 */
#include "client/shell/ui_reader.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QDoubleSpinBox>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSizePolicy>
#include <QSlider>
#include <QSpacerItem>
#include <QSpinBox>
#include <QTextEdit>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QXmlStreamReader>
#include <optional>
#include <utility>
#include <vector>

namespace norvale::client {

namespace {

// Unwinds the reading; the partly built tree goes with the reader.
struct UiFailure {
    // Complete text for the user, already prefixed with the line in the form; ReadUi hands it on
    // unchanged.
    QString message;
};

using WidgetFactory = QWidget* (*)(QWidget* parent);

// Each instantiation is a plain function with the WidgetFactory signature, so its address can sit
// in the class table. The new widget belongs to `parent`; with a null parent the caller has to
// take ownership.
template <class W>
QWidget* Make(QWidget* parent) {
    return new W(parent);
}

// Designer's line is a QFrame drawn as a sunken horizontal rule.
QWidget* MakeLine(QWidget* parent) {
    // The object's meta-class stays QFrame, and ReadWidgetProperty relies on that to recognise the
    // `orientation` property. The horizontal shape set here is what remains when the form gives no
    // orientation.
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// Widgets whose children come through a layout or, for the scroll area, its
// one widget. Containers with pages (tabs, stacks, tool boxes) and item views
// need Designer's <attribute> and <item> forms, which are not read.
const std::pair<const char*, WidgetFactory> kWidgetClasses[] = {
    {"QWidget", &Make<QWidget>},
    {"QFrame", &Make<QFrame>},
    {"Line", &MakeLine},
    {"QLabel", &Make<QLabel>},
    {"QPushButton", &Make<QPushButton>},
    {"QToolButton", &Make<QToolButton>},
    {"QCheckBox", &Make<QCheckBox>},
    {"QRadioButton", &Make<QRadioButton>},
    {"QLineEdit", &Make<QLineEdit>},
    {"QPlainTextEdit", &Make<QPlainTextEdit>},
    {"QTextEdit", &Make<QTextEdit>},
    {"QComboBox", &Make<QComboBox>},
    {"QSpinBox", &Make<QSpinBox>},
    {"QDoubleSpinBox", &Make<QDoubleSpinBox>},
    {"QProgressBar", &Make<QProgressBar>},
    {"QSlider", &Make<QSlider>},
    {"QGroupBox", &Make<QGroupBox>},
    {"QScrollArea", &Make<QScrollArea>},
};

// The layout is parented to the widget it lays out, or to nothing when it is
// nested in another layout (the outer layout adopts it).
QLayout* MakeLayout(const QString& name, QWidget* owner) {
    // Constructing a layout with an owner installs it on that widget at once, so the caller must
    // first make sure the widget has none. An unknown class name gives null, which ReadLayout
    // turns into a failure.
    if (name == QLatin1String("QVBoxLayout")) return owner ? new QVBoxLayout(owner) : new QVBoxLayout;
    if (name == QLatin1String("QHBoxLayout")) return owner ? new QHBoxLayout(owner) : new QHBoxLayout;
    if (name == QLatin1String("QGridLayout")) return owner ? new QGridLayout(owner) : new QGridLayout;
    return nullptr;
}

// Marks text taken from the form off from the sentence around it in messages.
QString Quoted(const QString& text) { return QStringLiteral("« %1 »").arg(text); }

// Good for a single reading: the stream can't be rewound and Read gives the finished tree away. If
// a method throws, destroying the reader deletes whatever was built so far.
class Reader {
public:
    // The device is borrowed, so it must be open for reading and outlive the reader. Parsing
    // starts with Read.
    explicit Reader(QIODevice& source) : xml_(&source) {}

    // Checks the root element and version, walks the top-level elements in document order,
    // finishes the XML, then resolves the buddies. The tree is handed over only after all of these
    // have succeeded.
    std::unique_ptr<QWidget> Read() {
        if (!NextChild()) Fail(QStringLiteral("document vide"));
        if (xml_.name() != QLatin1String("ui")) {
            Fail(QStringLiteral("élément racine %1 au lieu de « ui »").arg(Quoted(xml_.name().toString())));
        }
        // A form without a version is accepted. Otherwise the text must begin with "4.", so "4.0"
        // passes while "5.0" and a bare "4" are refused.
        const QString version = Attribute("version");
        if (!version.isEmpty() && !version.startsWith(QLatin1String("4."))) {
            Fail(QStringLiteral("version de format %1 non prise en charge").arg(Quoted(version)));
        }
        while (NextChild()) {
            const auto name = xml_.name();
            if (name == QLatin1String("class")) {
                // ReadString uses the context as it stands when a string is read, so the class
                // element has to come before the widget for the widget's strings to be looked up
                // under it.
                context_ = Text().toUtf8();
            } else if (name == QLatin1String("widget")) {
                // ReadWidget stores its result in root_ when it has no parent; a second root would
                // replace the first and delete it.
                if (root_) Fail(QStringLiteral("second widget racine"));
                ReadWidget(nullptr);
            } else if (name == QLatin1String("connections")) {
                // Signal and slot connections would be silently lost.
                if (NextChild()) Fail(QStringLiteral("connexions non prises en charge"));
            } else if (name == QLatin1String("resources") || name == QLatin1String("author") ||
                       name == QLatin1String("comment") || name == QLatin1String("exportmacro")) {
                // Nothing in them shapes the widgets: resource files are
                // registered by the program, not by the form.
                xml_.skipCurrentElement();
            } else {
                Unsupported();
            }
        }
        // Anything after </ui> is still part of the document.
        while (!xml_.atEnd()) xml_.readNext();
        // Reading on to the end brings out errors behind the root element, such as stray text or a
        // second root. The loop also stops on an error, so this check is what tells a clean end
        // from a broken one.
        if (xml_.hasError()) FailXml();
        if (!root_) Fail(QStringLiteral("aucun widget dans le formulaire"));
        // Done after the walk because a label may name a widget that comes later in the form. The
        // search covers all descendants of the root, at whatever depth, but not the root itself.
        for (const Buddy& buddy : buddies_) {
            auto* partner = root_->findChild<QWidget*>(buddy.name);
            if (partner == nullptr) {
                FailAt(buddy.line, QStringLiteral("partenaire %1 introuvable").arg(Quoted(buddy.name)));
            }
            buddy.label->setBuddy(partner);
        }
        // A member isn't moved implicitly on return, hence the explicit move. It leaves root_
        // null, so the reader's destructor no longer touches the tree.
        return std::move(root_);
    }

private:
    // A label waiting for its partner. The line is kept because the stream has reached the end of
    // the document by the time a missing partner is noticed.
    struct Buddy {
        QPointer<QLabel> label;
        QString name;
        qint64 line;
    };

    // A layout property QUiLoader applies itself rather than through the meta-object.
    struct LayoutSettings {
        // All four sides, starting from zero or from the layout's own margins; each margin
        // property replaces one side, so the sides the form leaves out keep their starting value.
        QMargins margins;
        // Empty means the form said nothing and the grid keeps its spacing, which is different
        // from an explicit 0.
        std::optional<int> horizontalSpacing;
        std::optional<int> verticalSpacing;
        // Everything else the layout's meta-object declares, in document order, to be written
        // after the two spacings.
        std::vector<std::pair<QMetaProperty, QVariant>> properties;
    };

    // Takes the line as an argument for problems found after the stream has moved past their
    // cause. The reason goes in last, so a percent sequence quoted from the form is not taken for
    // a placeholder.
    [[noreturn]] void FailAt(qint64 line, const QString& reason) const {
        throw UiFailure{QStringLiteral("ligne %1 : %2").arg(line).arg(reason)};
    }
    // Reports where the stream stands now. After a value has been read, that is the line of its
    // end tag rather than of its start tag.
    [[noreturn]] void Fail(const QString& reason) const { FailAt(xml_.lineNumber(), reason); }
    // Meant for when the stream is in its error state, since position and explanation both come
    // from there.
    [[noreturn]] void FailXml() const {
        throw UiFailure{QStringLiteral("ligne %1, colonne %2 : XML mal formé (%3)")
                            .arg(xml_.lineNumber())
                            .arg(xml_.columnNumber())
                            .arg(xml_.errorString())};
    }
    // Names the current element, so it has to be called while the stream is still on the start tag
    // being refused.
    [[noreturn]] void Unsupported() const {
        Fail(QStringLiteral("élément %1 non pris en charge").arg(Quoted(xml_.name().toString())));
    }

    // Steps to the next child element of the current one; false at its end.
    bool NextChild() {
        // After true, the caller must consume the child through its end tag before calling again,
        // or the next call would step into that child instead of on to its sibling. After false,
        // the stream stands on the parent's end tag, so the parent is consumed as well. The parser
        // also returns false on malformed XML, and the error check keeps that from passing as a
        // normal end.
        if (xml_.readNextStartElement()) return true;
        if (xml_.hasError()) FailXml();
        return false;
    }

    QString Text() {
        // Leaves the stream on the element's end tag, after which its attributes can no longer be
        // read. A nested element counts as a parser error here and is reported through FailXml.
        QString text = xml_.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        if (xml_.hasError()) FailXml();
        return text;
    }

    // A missing attribute and an empty one both give an empty string, and callers treat the two
    // alike. Valid only while the stream is on the start tag.
    QString Attribute(const char* name) const { return xml_.attributes().value(QLatin1String(name)).toString(); }

    // Accepts a decimal integer with blanks around it: " 12 " gives 12, while "", "1.5" and a
    // number too large for int fail.
    int ToInt(const QString& text) const {
        bool ok = false;
        const int value = text.trimmed().toInt(&ok);
        if (!ok) Fail(QStringLiteral("nombre entier invalide %1").arg(Quoted(text)));
        return value;
    }

    // QString parses in the C locale whatever the user's settings, so "1.5" is read the same
    // everywhere and "1,5" fails.
    double ToDouble(const QString& text) const {
        bool ok = false;
        const double value = text.trimmed().toDouble(&ok);
        if (!ok) Fail(QStringLiteral("nombre invalide %1").arg(Quoted(text)));
        return value;
    }

    // Only the two lowercase words count; "True" and "1" are refused rather than taken for false.
    bool ToBool(const QString& text) const {
        const QString trimmed = text.trimmed();
        if (trimmed == QLatin1String("true")) return true;
        if (trimmed == QLatin1String("false")) return false;
        Fail(QStringLiteral("booléen invalide %1").arg(Quoted(text)));
    }

    // With `set`, names joined by a bar are combined: "Qt::AlignLeft|Qt::AlignTop" gives 0x01 |
    // 0x20 = 0x21. Without it, the text must be exactly one name, with or without its scope. The
    // number returned is left to the caller to cast.
    int ToEnum(const QMetaEnum& type, const QString& text, bool set) const {
        bool ok = false;
        const QByteArray key = text.trimmed().toLatin1();
        const int value = set ? type.keysToValue(key.constData(), &ok) : type.keyToValue(key.constData(), &ok);
        if (!ok) {
            // The three texts are substituted in one pass, so a "%2" inside the form's own text
            // stays as it is.
            Fail(QStringLiteral("valeur %1 inconnue de %2::%3")
                     .arg(Quoted(text), QLatin1String(type.scope()), QLatin1String(type.name())));
        }
        return value;
    }

    // The simple child elements of a compound value, by name; any other
    // element is refused so that a misspelt field is not silently dropped.
    QHash<QString, QString> Fields(std::initializer_list<const char*> allowed) {
        // Reads to the end of the compound element. A field given twice keeps its last value.
        // Absent fields are not reported here, since some callers treat them as optional;
        // RequiredInt and RequiredDouble do that.
        QHash<QString, QString> fields;
        while (NextChild()) {
            const QString name = xml_.name().toString();
            bool known = false;
            for (const char* candidate : allowed) known = known || name == QLatin1String(candidate);
            if (!known) Unsupported();
            fields.insert(name, Text());
        }
        return fields;
    }

    // An absent field is an error, never a silent 0. The line reported is the end of the compound
    // value, which Fields has already consumed.
    int RequiredInt(const QHash<QString, QString>& fields, const char* name) const {
        const auto found = fields.find(QLatin1String(name));
        if (found == fields.end()) Fail(QStringLiteral("champ %1 absent").arg(Quoted(QLatin1String(name))));
        return ToInt(*found);
    }

    double RequiredDouble(const QHash<QString, QString>& fields, const char* name) const {
        const auto found = fields.find(QLatin1String(name));
        if (found == fields.end()) Fail(QStringLiteral("champ %1 absent").arg(Quoted(QLatin1String(name))));
        return ToDouble(*found);
    }

    // Leaves the stream at the colour's end tag. All three channels are required; alpha alone may
    // be missing, and the colour is then fully transparent.
    QColor ReadColor() {
        // Designer always writes the alpha; QUiLoader takes a missing one as 0.
        const QString alphaText = Attribute("alpha");
        const int alpha = alphaText.isEmpty() ? 0 : ToInt(alphaText);
        // Moves the stream past the start tag, so the alpha attribute has to be taken before it.
        const auto fields = Fields({"red", "green", "blue"});
        const int channels[] = {RequiredInt(fields, "red"), RequiredInt(fields, "green"), RequiredInt(fields, "blue"),
                                alpha};
        // QColor would accept an out-of-range number by quietly becoming an invalid colour, so the
        // range is checked first.
        for (int channel : channels) {
            if (channel < 0 || channel > 255) Fail(QStringLiteral("composante de couleur hors de 0 à 255"));
        }
        return QColor(channels[0], channels[1], channels[2], channels[3]);
    }

    // Without a style attribute the brush is solid. Exactly one colour is required: a second is
    // refused in the loop, a missing one after it.
    QBrush ReadBrush() {
        const QString styleText = Attribute("brushstyle");
        const auto style = static_cast<Qt::BrushStyle>(
            styleText.isEmpty() ? Qt::SolidPattern : ToEnum(QMetaEnum::fromType<Qt::BrushStyle>(), styleText, false));
        // Gradients and textures carry their own elements; plain patterns only.
        if (style == Qt::LinearGradientPattern || style == Qt::RadialGradientPattern ||
            style == Qt::ConicalGradientPattern || style == Qt::TexturePattern) {
            Fail(QStringLiteral("motif de brosse %1 non pris en charge").arg(Quoted(styleText)));
        }
        std::optional<QColor> color;
        while (NextChild()) {
            if (xml_.name() != QLatin1String("color") || color) Unsupported();
            color = ReadColor();
        }
        if (!color) Fail(QStringLiteral("brosse sans couleur"));
        return QBrush(*color, style);
    }

    // Sets just the roles the form lists. The others stay unset in this palette, so the widget
    // that receives it still resolves them in Qt's usual way.
    QPalette ReadPalette() {
        QPalette palette;
        while (NextChild()) {
            const auto name = xml_.name();
            // Stands for the `active` element; the last branch below only turns away other names.
            QPalette::ColorGroup group = QPalette::Active;
            if (name == QLatin1String("inactive")) {
                group = QPalette::Inactive;
            } else if (name == QLatin1String("disabled")) {
                group = QPalette::Disabled;
            } else if (name != QLatin1String("active")) {
                Unsupported();
            }
            while (NextChild()) {
                if (xml_.name() != QLatin1String("colorrole")) Unsupported();
                const auto role = static_cast<QPalette::ColorRole>(
                    ToEnum(QMetaEnum::fromType<QPalette::ColorRole>(), Attribute("role"), false));
                // Optional so that a role with no brush and a role with two can both be told from
                // the valid case.
                std::optional<QBrush> brush;
                while (NextChild()) {
                    if (xml_.name() != QLatin1String("brush") || brush) Unsupported();
                    brush = ReadBrush();
                }
                if (!brush) Fail(QStringLiteral("rôle de palette sans brosse"));
                palette.setBrush(group, role, *brush);
            }
        }
        palette.setCurrentColorGroup(QPalette::Active);
        return palette;
    }

    // Calls a setter only for a field that is present. QFont remembers which attributes were set
    // explicitly, so the widget goes on inheriting the rest from its parent or the application.
    QFont ReadFont() {
        const auto fields = Fields({"family", "pointsize", "italic", "bold", "underline", "strikeout", "kerning",
                                    "antialiasing", "stylestrategy"});
        QFont font;
        const auto field = [&fields](const char* name) { return fields.find(QLatin1String(name)); };
        if (auto found = field("family"); found != fields.end() && !found->isEmpty()) font.setFamily(*found);
        if (auto found = field("pointsize"); found != fields.end()) {
            // Zero and negative sizes are skipped and leave the size unset, because QFont takes
            // only positive point sizes.
            const int size = ToInt(*found);
            if (size > 0) font.setPointSize(size);
        }
        if (auto found = field("italic"); found != fields.end()) font.setItalic(ToBool(*found));
        if (auto found = field("bold"); found != fields.end()) font.setBold(ToBool(*found));
        if (auto found = field("underline"); found != fields.end()) font.setUnderline(ToBool(*found));
        if (auto found = field("strikeout"); found != fields.end()) font.setStrikeOut(ToBool(*found));
        if (auto found = field("kerning"); found != fields.end()) font.setKerning(ToBool(*found));
        if (auto found = field("antialiasing"); found != fields.end()) {
            font.setStyleStrategy(ToBool(*found) ? QFont::PreferDefault : QFont::NoAntialias);
        }
        // Writes the same setting as `antialiasing`, so it has to come second for the explicit
        // strategy to win: with antialiasing false and PreferAntialias here, the font ends up with
        // PreferAntialias.
        if (auto found = field("stylestrategy"); found != fields.end()) {
            font.setStyleStrategy(
                static_cast<QFont::StyleStrategy>(ToEnum(QMetaEnum::fromType<QFont::StyleStrategy>(), *found, false)));
        }
        return font;
    }

    QSizePolicy ReadSizePolicy() {
        const QMetaEnum policyType = QMetaEnum::fromType<QSizePolicy::Policy>();
        // Starts as Fixed in both directions with no stretch, and keeps that wherever the form is
        // silent.
        QSizePolicy policy;
        if (const QString text = Attribute("hsizetype"); !text.isEmpty()) {
            policy.setHorizontalPolicy(static_cast<QSizePolicy::Policy>(ToEnum(policyType, text, false)));
        }
        if (const QString text = Attribute("vsizetype"); !text.isEmpty()) {
            policy.setVerticalPolicy(static_cast<QSizePolicy::Policy>(ToEnum(policyType, text, false)));
        }
        // Moves the stream on, so the two attributes are read before it. Child elements are
        // applied after the attributes and override them.
        const auto fields = Fields({"hsizetype", "vsizetype", "horstretch", "verstretch"});
        // Older forms number the policies instead of naming them.
        if (fields.contains(QStringLiteral("hsizetype"))) {
            policy.setHorizontalPolicy(static_cast<QSizePolicy::Policy>(RequiredInt(fields, "hsizetype")));
        }
        if (fields.contains(QStringLiteral("vsizetype"))) {
            policy.setVerticalPolicy(static_cast<QSizePolicy::Policy>(RequiredInt(fields, "vsizetype")));
        }
        if (fields.contains(QStringLiteral("horstretch"))) {
            policy.setHorizontalStretch(RequiredInt(fields, "horstretch"));
        }
        if (fields.contains(QStringLiteral("verstretch"))) policy.setVerticalStretch(RequiredInt(fields, "verstretch"));
        return policy;
    }

    QString ReadString() {
        // `notr` and the comment are attributes, so both are taken before Text leaves the start
        // tag.
        const bool translatable = Attribute("notr") != QLatin1String("true");
        // Tells translators apart identical texts with different meanings; when absent, null is
        // passed below for a lookup without one.
        const QByteArray comment = Attribute("comment").toUtf8();
        const QString text = Text();
        // Text marked `notr` is returned exactly as written. Other text is looked up now and just
        // the result is kept, so translators must be installed before the form is read, and a
        // later change of language doesn't reach these strings.
        if (!translatable || text.isEmpty()) return text;
        // The form's class names the translation context, as for QUiLoader.
        return QCoreApplication::translate(context_.constData(), text.toUtf8().constData(),
                                           comment.isEmpty() ? nullptr : comment.constData());
    }

    // The one value element of a <property>, up to the property's end.
    // `enumType` resolves <enum> and <set> names; without it they are refused.
    QVariant ReadValue(const QString& property, const std::optional<QMetaEnum>& enumType) {
        if (!NextChild()) Fail(QStringLiteral("propriété %1 sans valeur").arg(Quoted(property)));
        // Copied rather than kept as a view into the parser, because it is compared again after
        // Text has moved the stream on.
        const QString kind = xml_.name().toString();
        QVariant value;
        if (kind == QLatin1String("string")) {
            value = ReadString();
        } else if (kind == QLatin1String("cstring")) {
            // Stays a byte array and is never translated, as it holds names and other technical
            // text.
            value = Text().toUtf8();
        } else if (kind == QLatin1String("number")) {
            value = ToInt(Text());
        } else if (kind == QLatin1String("UInt") || kind == QLatin1String("longLong") ||
                   kind == QLatin1String("uLongLong")) {
            // The three kinds share their parsing but keep their own QVariant types, so a large
            // unsigned value isn't squeezed through int.
            const QString text = Text().trimmed();
            bool ok = false;
            if (kind == QLatin1String("UInt")) {
                value = text.toUInt(&ok);
            } else if (kind == QLatin1String("longLong")) {
                value = text.toLongLong(&ok);
            } else {
                value = text.toULongLong(&ok);
            }
            if (!ok) Fail(QStringLiteral("nombre entier invalide %1").arg(Quoted(text)));
        } else if (kind == QLatin1String("double")) {
            value = ToDouble(Text());
        } else if (kind == QLatin1String("float")) {
            value = static_cast<float>(ToDouble(Text()));
        } else if (kind == QLatin1String("bool")) {
            value = ToBool(Text());
        } else if (kind == QLatin1String("enum") || kind == QLatin1String("set")) {
            // Names can't be resolved without knowing the enumeration, so a plain property given
            // one fails here.
            if (!enumType) {
                Fail(QStringLiteral("valeur énumérée pour la propriété %1, qui n’est pas énumérée")
                         .arg(Quoted(property)));
            }
            // Stored as an int, which the property system converts when it writes an enumerated
            // property and which direct callers read with toInt.
            value = ToEnum(*enumType, Text(), kind == QLatin1String("set"));
        } else if (kind == QLatin1String("size")) {
            const auto fields = Fields({"width", "height"});
            value = QSize(RequiredInt(fields, "width"), RequiredInt(fields, "height"));
        } else if (kind == QLatin1String("sizef")) {
            const auto fields = Fields({"width", "height"});
            value = QSizeF(RequiredDouble(fields, "width"), RequiredDouble(fields, "height"));
        } else if (kind == QLatin1String("point")) {
            const auto fields = Fields({"x", "y"});
            value = QPoint(RequiredInt(fields, "x"), RequiredInt(fields, "y"));
        } else if (kind == QLatin1String("pointf")) {
            const auto fields = Fields({"x", "y"});
            value = QPointF(RequiredDouble(fields, "x"), RequiredDouble(fields, "y"));
        } else if (kind == QLatin1String("rect")) {
            const auto fields = Fields({"x", "y", "width", "height"});
            value = QRect(RequiredInt(fields, "x"), RequiredInt(fields, "y"), RequiredInt(fields, "width"),
                          RequiredInt(fields, "height"));
        } else if (kind == QLatin1String("rectf")) {
            const auto fields = Fields({"x", "y", "width", "height"});
            value = QRectF(RequiredDouble(fields, "x"), RequiredDouble(fields, "y"), RequiredDouble(fields, "width"),
                           RequiredDouble(fields, "height"));
        } else if (kind == QLatin1String("sizepolicy")) {
            value = QVariant::fromValue(ReadSizePolicy());
        } else if (kind == QLatin1String("font")) {
            value = QVariant::fromValue(ReadFont());
        } else if (kind == QLatin1String("color")) {
            value = QVariant::fromValue(ReadColor());
        } else if (kind == QLatin1String("palette")) {
            value = QVariant::fromValue(ReadPalette());
        } else if (kind == QLatin1String("cursorShape")) {
            value = QVariant::fromValue(
                QCursor(static_cast<Qt::CursorShape>(ToEnum(QMetaEnum::fromType<Qt::CursorShape>(), Text(), false))));
        } else if (kind == QLatin1String("stringlist")) {
            // Each entry is translated on its own, with its own `notr` and comment. An empty list
            // is valid.
            QStringList list;
            while (NextChild()) {
                if (xml_.name() != QLatin1String("string")) Unsupported();
                list.append(ReadString());
            }
            value = list;
        } else if (kind == QLatin1String("url")) {
            std::optional<QString> text;
            while (NextChild()) {
                if (xml_.name() != QLatin1String("string") || text) Unsupported();
                // Read with Text and not ReadString, so an address is never sent through
                // translation.
                text = Text();
            }
            if (!text) Fail(QStringLiteral("adresse vide"));
            value = QUrl(*text);
        } else {
            Fail(QStringLiteral("type de valeur %1 non pris en charge").arg(Quoted(kind)));
        }
        // Besides refusing a second value, this step consumes the property's own end tag. After a
        // number, for instance, the stream is on the number's end tag; this call moves it to the
        // property's end tag, where the caller's loop expects it.
        if (NextChild()) Fail(QStringLiteral("propriété %1 à plusieurs valeurs").arg(Quoted(property)));
        return value;
    }

    // Covers flag types too, since Qt reports them as enumerated; ToEnum then decides whether
    // joined names are allowed. An empty result makes ReadValue refuse enumerated text.
    static std::optional<QMetaEnum> EnumOf(const QMetaProperty& property) {
        if (property.isEnumType()) return property.enumerator();
        return std::nullopt;
    }

    // A write fails when the value can't be converted to the property's type, for example a
    // palette given to an integer property. Checking the result keeps such a mismatch from being
    // dropped unnoticed.
    void Write(QObject* object, const QMetaProperty& property, const QVariant& value) const {
        if (!property.isWritable()) {
            Fail(QStringLiteral("propriété %1 en lecture seule").arg(Quoted(QLatin1String(property.name()))));
        }
        if (!property.write(object, value)) {
            Fail(QStringLiteral("valeur de type %1 inapplicable à la propriété %2 de type %3")
                     .arg(QLatin1String(value.typeName()), Quoted(QLatin1String(property.name())),
                          QLatin1String(property.typeName())));
        }
    }

    // Designer writes a few widget properties that QUiLoader applies by hand;
    // they are applied the same way so that both readers build the same tree.
    void ReadWidgetProperty(QWidget* widget) {
        // The order of the branches matters: the root's geometry first, then properties the class
        // declares, then those handled by hand, and finally dynamic ones. A declared property is
        // thus written normally even if the form marks it with stdset 0.
        const QString name = Attribute("name");
        const bool dynamic = Attribute("stdset") == QLatin1String("0");
        const QMetaObject* meta = widget->metaObject();
        const int index = meta->indexOfProperty(name.toLatin1().constData());
        // Works because ReadWidget fills root_ before reading the first property. A root rectangle
        // of 10, 20, 400, 300 becomes a resize to 400 by 300, while a child's geometry goes
        // through the next branch and keeps its position.
        if (widget == root_.get() && name == QLatin1String("geometry")) {
            // The form's own position is the window's business: only its size counts.
            const QVariant value = ReadValue(name, std::nullopt);
            if (value.typeId() != QMetaType::QRect) Fail(QStringLiteral("géométrie sans rectangle"));
            widget->resize(value.toRect().size());
        } else if (index >= 0) {
            const QMetaProperty property = meta->property(index);
            Write(widget, property, ReadValue(name, EnumOf(property)));
        } else if (qstrcmp(meta->className(), "QFrame") == 0 && name == QLatin1String("orientation")) {
            // QFrame declares no such property, so the enumeration has to be supplied by hand.
            const int orientation = ReadValue(name, QMetaEnum::fromType<Qt::Orientation>()).toInt();
            static_cast<QFrame*>(widget)->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
        } else if (auto* label = qobject_cast<QLabel*>(widget); label && name == QLatin1String("buddy")) {
            // The partner may come later in the form.
            const qint64 line = xml_.lineNumber();
            buddies_.push_back({label, ReadValue(name, std::nullopt).toString(), line});
        } else if (dynamic) {
            // The result is ignored on purpose: setProperty returns false when it creates a
            // dynamic property, even though the value is stored. With no enumeration known,
            // enumerated values are refused here.
            widget->setProperty(name.toLatin1().constData(), ReadValue(name, std::nullopt));
        } else {
            Fail(QStringLiteral("propriété %1 inconnue de %2").arg(Quoted(name), QLatin1String(meta->className())));
        }
    }

    // Creates the widget, then handles its child elements in document order, recursing for widgets
    // nested directly and, through ReadLayout and ReadItem, for those placed in a layout.
    QWidget* ReadWidget(QWidget* parent) {
        const QString className = Attribute("class");
        WidgetFactory factory = nullptr;
        for (const auto& [name, make] : kWidgetClasses) {
            if (className == QLatin1String(name)) factory = make;
        }
        if (factory == nullptr) Fail(QStringLiteral("classe de widget inconnue %1").arg(Quoted(className)));
        // From here on the widget has an owner, either its parent or root_ on the next line, so a
        // failure deeper in the form can't leak it.
        QWidget* widget = factory(parent);
        if (parent == nullptr) root_.reset(widget);
        widget->setObjectName(Attribute("name"));
        // A plain widget that only carries a layout gets a layout without
        // margins of its own, as Designer's layout widgets do; a scroll
        // area's page is a page, not a layout widget.
        const bool layoutWidget =
            parent != nullptr && className == QLatin1String("QWidget") && !qobject_cast<QScrollArea*>(parent);
        // Names and lines of the zorder elements, held back because they refer to children by
        // name.
        std::vector<std::pair<QString, qint64>> stacking;
        while (NextChild()) {
            const auto element = xml_.name();
            if (element == QLatin1String("property")) {
                ReadWidgetProperty(widget);
            } else if (element == QLatin1String("widget")) {
                auto* area = qobject_cast<QScrollArea*>(widget);
                // Has to precede the recursion: QScrollArea::setWidget deletes the widget it held
                // before.
                if (area && area->widget()) Fail(QStringLiteral("zone de défilement à plusieurs widgets"));
                QWidget* child = ReadWidget(widget);
                // Called once the child has been read in full, because QScrollArea needs the
                // page's layout in place when it receives the page. It also moves the child under
                // the area's viewport. Children of other widgets keep the parent they were made
                // with.
                if (area) area->setWidget(child);
            } else if (element == QLatin1String("layout")) {
                // A widget can hold one layout, and Qt would merely print a warning when given
                // another.
                if (widget->layout()) Fail(QStringLiteral("widget à plusieurs dispositions"));
                ReadLayout(widget, layoutWidget);
            } else if (element == QLatin1String("zorder")) {
                const qint64 line = xml_.lineNumber();
                stacking.emplace_back(Text().trimmed(), line);
            } else {
                Unsupported();
            }
        }
        // Raised once every child exists, in the order given.
        for (const auto& [name, line] : stacking) {
            // Widgets inside nested layouts are found as well, since they are created as direct
            // children of the widget that hosts the layout. Each raise puts its child on top, so
            // for the order a, b, c the last one, c, ends up in front.
            auto* child = widget->findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
            if (child == nullptr) FailAt(line, QStringLiteral("widget %1 absent de l’empilement").arg(Quoted(name)));
            child->raise();
        }
        return widget;
    }

    // A layout: the widget's own (`owner` set) or one nested in another
    // layout (the caller adds it and owns it until then).
    void ReadLayout(QWidget* owner, bool zeroMargins, std::unique_ptr<QLayout>* nested = nullptr,
                    QWidget* host = nullptr) {
        // Called in one of two ways: with `owner` alone, or with a null owner plus `nested` and
        // `host`. In both cases `host` ends up as the widget that becomes the parent of the
        // widgets inside, because a layout itself can't be a widget's parent.
        const QString className = Attribute("class");
        QLayout* layout = MakeLayout(className, owner);
        if (layout == nullptr) Fail(QStringLiteral("disposition inconnue %1").arg(Quoted(className)));
        // Handed to the caller's pointer before anything is read into it, so a failure among the
        // items deletes the layout.
        if (nested) nested->reset(layout);
        if (owner) host = owner;
        layout->setObjectName(Attribute("name"));
        // Copied together with the line, because both describe the start tag, which the loop below
        // leaves behind, and the stretches can't be applied until after it.
        const QXmlStreamAttributes attributes = xml_.attributes();
        const qint64 line = xml_.lineNumber();
        // QUiLoader fixes the margins a layout has when it is made, so they do
        // not follow the style or a later change of parent.
        LayoutSettings settings{zeroMargins ? QMargins() : layout->contentsMargins(), {}, {}, {}};
        while (NextChild()) {
            const auto element = xml_.name();
            if (element == QLatin1String("property")) {
                ReadLayoutProperty(layout, settings);
            } else if (element == QLatin1String("item")) {
                ReadItem(layout, host);
            } else {
                Unsupported();
            }
        }
        // All four sides are set even if the form gave none, which pins the margins to the values
        // captured at creation.
        layout->setContentsMargins(settings.margins);
        auto* grid = qobject_cast<QGridLayout*>(layout);
        // An explicit `spacing` among the remaining properties therefore overrides these two,
        // whatever the order in the form.
        if (grid && settings.horizontalSpacing) grid->setHorizontalSpacing(*settings.horizontalSpacing);
        if (grid && settings.verticalSpacing) grid->setVerticalSpacing(*settings.verticalSpacing);
        // After the spacings above: a `spacing` sets both directions at once.
        for (const auto& [property, value] : settings.properties) Write(layout, property, value);
        // Comes last because a box layout's stretch belongs to an item that must already be there;
        // an index without an item would have no effect.
        ApplyStretches(layout, attributes, line);
    }

    // Collects values without touching the layout; ReadLayout applies them in a fixed order after
    // all children are read, so the order of properties in the form doesn't matter to margins and
    // spacings.
    void ReadLayoutProperty(QLayout* layout, LayoutSettings& settings) {
        const QString name = Attribute("name");
        // The two directional spacings are handled by hand for grids only. On a box they fall
        // through to the general lookup and are refused as unknown.
        const bool grid = qobject_cast<QGridLayout*>(layout) != nullptr;
        if (name == QLatin1String("leftMargin")) {
            settings.margins.setLeft(ReadInt(name));
        } else if (name == QLatin1String("topMargin")) {
            settings.margins.setTop(ReadInt(name));
        } else if (name == QLatin1String("rightMargin")) {
            settings.margins.setRight(ReadInt(name));
        } else if (name == QLatin1String("bottomMargin")) {
            settings.margins.setBottom(ReadInt(name));
        } else if (grid && name == QLatin1String("horizontalSpacing")) {
            settings.horizontalSpacing = ReadInt(name);
        } else if (grid && name == QLatin1String("verticalSpacing")) {
            settings.verticalSpacing = ReadInt(name);
        } else {
            const QMetaObject* meta = layout->metaObject();
            const int index = meta->indexOfProperty(name.toLatin1().constData());
            if (index < 0) {
                Fail(QStringLiteral("propriété %1 inconnue de %2").arg(Quoted(name), QLatin1String(meta->className())));
            }
            // The handle is stored with its value, so the later write needs no second lookup by
            // name.
            const QMetaProperty property = meta->property(index);
            settings.properties.emplace_back(property, ReadValue(name, EnumOf(property)));
        }
    }

    // Only a number element yields an int here, so a double such as 9.0 is refused instead of
    // being rounded.
    int ReadInt(const QString& property) {
        const QVariant value = ReadValue(property, std::nullopt);
        if (value.typeId() != QMetaType::Int)
            Fail(QStringLiteral("%1 n’est pas un nombre entier").arg(Quoted(property)));
        return value.toInt();
    }

    // Designer's per-row and per-column settings, as comma-separated lists.
    void ApplyStretches(QLayout* layout, const QXmlStreamAttributes& attributes, qint64 line) const {
        // Splits "1,0,2" into 1, 0 and 2. A missing or empty attribute gives an empty list, which
        // leaves the layout's defaults alone, but a gap as in "1,,2" fails since an empty part
        // isn't a number.
        const auto list = [&](const char* name) {
            std::vector<int> values;
            const QString text = attributes.value(QLatin1String(name)).toString();
            if (text.isEmpty()) return values;
            for (const QString& part : text.split(QLatin1Char(','))) {
                bool ok = false;
                values.push_back(part.trimmed().toInt(&ok));
                if (!ok) FailAt(line, QStringLiteral("liste %1 invalide : %2").arg(QLatin1String(name), Quoted(text)));
            }
            return values;
        };
        // The position in the list is the index passed to the setter: 1, 0, 2 on a box means
        // stretch 1 for item 0, 0 for item 1 and 2 for item 2.
        const auto apply = [](const std::vector<int>& values, auto set) {
            for (std::size_t i = 0; i < values.size(); ++i) set(static_cast<int>(i), values[i]);
        };
        if (auto* box = qobject_cast<QBoxLayout*>(layout)) {
            apply(list("stretch"), [box](int i, int v) { box->setStretch(i, v); });
            // Attributes belonging to the other kind of layout are refused, even when empty,
            // instead of being ignored without a word.
            for (const char* name : {"rowstretch", "columnstretch", "rowminimumheight", "columnminimumwidth"}) {
                if (attributes.hasAttribute(QLatin1String(name))) {
                    FailAt(line, QStringLiteral("attribut %1 hors d’une grille").arg(Quoted(QLatin1String(name))));
                }
            }
        } else if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
            if (attributes.hasAttribute(QLatin1String("stretch"))) {
                FailAt(line, QStringLiteral("attribut « stretch » sur une grille"));
            }
            // In a grid the index is a row or column number, not the position of an item in the
            // form.
            apply(list("rowstretch"), [grid](int i, int v) { grid->setRowStretch(i, v); });
            apply(list("columnstretch"), [grid](int i, int v) { grid->setColumnStretch(i, v); });
            apply(list("rowminimumheight"), [grid](int i, int v) { grid->setRowMinimumHeight(i, v); });
            apply(list("columnminimumwidth"), [grid](int i, int v) { grid->setColumnMinimumWidth(i, v); });
        }
    }

    // A spacer as QUiLoader makes it: no size and an expanding horizontal
    // policy unless told otherwise.
    std::unique_ptr<QSpacerItem> ReadSpacer() {
        // The orientation may come after the size type, so the values are gathered first and the
        // spacer is made at the end.
        QSize size(0, 0);
        auto sizeType = QSizePolicy::Expanding;
        bool vertical = false;
        while (NextChild()) {
            if (xml_.name() != QLatin1String("property")) Unsupported();
            const QString name = Attribute("name");
            if (name == QLatin1String("orientation")) {
                // Anything else counts as horizontal, which is also the default when the property
                // is missing.
                vertical = ReadValue(name, QMetaEnum::fromType<Qt::Orientation>()).toInt() == Qt::Vertical;
            } else if (name == QLatin1String("sizeType")) {
                sizeType = static_cast<QSizePolicy::Policy>(
                    ReadValue(name, QMetaEnum::fromType<QSizePolicy::Policy>()).toInt());
            } else if (name == QLatin1String("sizeHint")) {
                const QVariant value = ReadValue(name, std::nullopt);
                if (value.typeId() != QMetaType::QSize) Fail(QStringLiteral("taille d’espacement invalide"));
                size = value.toSize();
            } else {
                Fail(QStringLiteral("propriété d’espacement %1 inconnue").arg(Quoted(name)));
            }
        }
        // The size type acts along the spacer's direction and the other axis gets Minimum. A
        // vertical spacer of 20 by 40 with Expanding becomes (20, 40, Minimum, Expanding); a
        // horizontal one swaps the two policies.
        return vertical ? std::make_unique<QSpacerItem>(size.width(), size.height(), QSizePolicy::Minimum, sizeType)
                        : std::make_unique<QSpacerItem>(size.width(), size.height(), sizeType, QSizePolicy::Minimum);
    }

    void ReadItem(QLayout* layout, QWidget* host) {
        // MakeLayout produces grids and boxes only, so when `grid` is null `box` is set; the
        // branches below use it without testing it.
        auto* grid = qobject_cast<QGridLayout*>(layout);
        auto* box = qobject_cast<QBoxLayout*>(layout);
        const auto number = [this](const char* name, int fallback) {
            const QString text = Attribute(name);
            return text.isEmpty() ? fallback : ToInt(text);
        };
        int row = 0, column = 0, rowSpan = 1, columnSpan = 1;
        if (grid) {
            // Row and column are mandatory in a grid, so the fallback of 0 for them below never
            // applies; the spans do default to 1.
            if (Attribute("row").isEmpty() || Attribute("column").isEmpty()) {
                Fail(QStringLiteral("élément de grille sans ligne ou colonne"));
            }
            row = number("row", 0);
            column = number("column", 0);
            rowSpan = number("rowspan", 1);
            columnSpan = number("colspan", 1);
            // A zero span would cover no cell. Negative spans are let through because QGridLayout
            // reads -1 as reaching to the last row or column.
            if (row < 0 || column < 0 || rowSpan == 0 || columnSpan == 0) {
                Fail(QStringLiteral("case de grille invalide"));
            }
        } else {
            for (const char* name : {"row", "column", "rowspan", "colspan"}) {
                if (!Attribute(name).isEmpty()) Fail(QStringLiteral("position de grille hors d’une grille"));
            }
        }
        // Checked for every item but, as with QUiLoader, applied to widgets only.
        const QString alignmentText = Attribute("alignment");
        const auto alignment = Qt::Alignment::fromInt(
            alignmentText.isEmpty() ? 0 : ToEnum(QMetaEnum::fromType<Qt::Alignment>(), alignmentText, true));
        // All the item's attributes have been read by now; this step leaves its start tag for its
        // single content.
        if (!NextChild()) Fail(QStringLiteral("élément de disposition vide"));
        const auto element = xml_.name();
        if (element == QLatin1String("widget")) {
            // The widget is a child of `host` from birth, so it is owned even before the layout
            // takes it in.
            QWidget* widget = ReadWidget(host);
            if (grid) {
                grid->addWidget(widget, row, column, rowSpan, columnSpan, alignment);
            } else {
                // The stretch of 0 is a starting value; ApplyStretches sets the real ones when all
                // items are in place.
                box->addWidget(widget, 0, alignment);
            }
        } else if (element == QLatin1String("layout")) {
            std::unique_ptr<QLayout> inner;
            // A nested layout keeps the margins it was created with unless the form sets them, and
            // its widgets go to the same host.
            ReadLayout(nullptr, false, &inner, host);
            if (grid) {
                grid->addLayout(inner.get(), row, column, rowSpan, columnSpan);
            } else {
                box->addLayout(inner.get());
            }
            // The outer layout has adopted it by now, so letting go avoids two owners. Until this
            // point the pointer covers a failure while the inner layout is being read.
            inner.release();
        } else if (element == QLatin1String("spacer")) {
            std::unique_ptr<QSpacerItem> spacer = ReadSpacer();
            if (grid) {
                grid->addItem(spacer.get(), row, column, rowSpan, columnSpan);
            } else {
                box->addItem(spacer.get());
            }
            // Same handover as for a nested layout: the layout deletes its items itself.
            spacer.release();
        } else {
            Unsupported();
        }
        // Also consumes the item's end tag, which returns the stream to the level of ReadLayout's
        // loop.
        if (NextChild()) Fail(QStringLiteral("élément de disposition à plusieurs contenus"));
    }

    // The single position shared by all methods; it only moves forward.
    QXmlStreamReader xml_;
    // Kept in UTF-8 because the translation call takes plain character pointers.
    QByteArray context_;
    // Owns the whole tree through Qt's parent links while reading, and also serves to recognise
    // the root widget in ReadWidgetProperty.
    std::unique_ptr<QWidget> root_;
    // Filled during the walk and resolved at the end of Read.
    std::vector<Buddy> buddies_;
};

}  // namespace

// On success the caller owns the returned root, parentless and not yet shown, and `error` is left
// untouched. As with all widget creation, a QApplication must exist and the call must come from
// its thread.
std::unique_ptr<QWidget> ReadUi(QIODevice& source, QString* error) {
    try {
        // Declared inside the try block so that a failure destroys the reader, and the partial
        // tree with it, before the handler runs.
        Reader reader(source);
        return reader.Read();
    } catch (const UiFailure& failure) {
        // The message is optional; a null result alone signals the failure. Exceptions other than
        // UiFailure pass through to the caller.
        if (error) *error = failure.message;
        return nullptr;
    }
}

}  // namespace norvale::client
