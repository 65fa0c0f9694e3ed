/*
 * Turns a form file into a checked widget tree and its title. The form is read first, then the
 * required names are looked up and tested, then the style sheet; the first failure throws, so a
 * caller gets a whole layout or none. A local unique_ptr owns the tree until the end, so a throw
 * also frees it.
 */
#include "client/shell/window_layout.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QFile>
#include <QLabel>
#include <QWidget>

#include "client/shell/failure.h"
#include "client/shell/path_text.h"
#include "client/shell/ui_reader.h"

namespace norvale::client {

namespace {

[[noreturn]] void Fail(const QString& message) { throw WindowDefinitionError(message.toStdString()); }

// What each element must be for the program to use it.
bool HasExpectedKind(const QString& name, QWidget* element) {
    if (name == QLatin1String("Navigation") || name == QLatin1String("ContentHost")) {
        // qobject_cast passes null through, so an element with no layout at all is refused too.
        return qobject_cast<QVBoxLayout*>(element->layout()) != nullptr;
    }
    if (name == QLatin1String("Mode") || name == QLatin1String("Account")) {
        return qobject_cast<QAbstractButton*>(element) != nullptr;
    }
    if (name == QLatin1String("RoleIcon")) return true;  // the icon is drawn into it
    // The remaining names must be labels; a name added to kRequiredElements lands here unless it
    // gets its own case above.
    return qobject_cast<QLabel*>(element) != nullptr;
}

}  // namespace

WindowLayout LoadWindowLayout(const std::filesystem::path& file) {
    QFile source(PathText(file));
    if (!source.open(QIODevice::ReadOnly)) {
        Fail(QStringLiteral("Définition de la fenêtre illisible : %1").arg(PathText(file)));
    }
    QString reason;
    std::unique_ptr<QWidget> canvas = ReadUi(source, &reason);
    if (!canvas) {
        Fail(QStringLiteral("Définition de la fenêtre invalide : %1 (%2)").arg(PathText(file), reason));
    }
    for (const char* name : kRequiredElements) {
        const QString elementName = QLatin1String(name);
        auto* element = canvas->findChild<QWidget*>(elementName);
        if (element == nullptr) Fail(QStringLiteral("Élément absent de la fenêtre : %1").arg(elementName));
        if (!HasExpectedKind(elementName, element)) {
            Fail(QStringLiteral("Élément de la fenêtre d’un autre type : %1").arg(elementName));
        }
    }
    if (!canvas->styleSheet().contains(QLatin1String(kNavSelector))) {
        Fail(QStringLiteral("Style absent de la fenêtre : Nav"));
    }
    WindowLayout layout;
    // Read before the move, which leaves canvas null.
    layout.title = canvas->windowTitle();
    layout.canvas = std::move(canvas);
    return layout;
}

}  // namespace norvale::client
