#include "client/shell/window_layout.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QUiLoader>
#include <QWidget>

#include "client/shell/failure.h"
#include "client/shell/path_text.h"

namespace norvale::client {

namespace {

[[noreturn]] void Fail(const QString& message) { throw WindowDefinitionError(message.toStdString()); }

// What each element must be for the program to use it.
bool HasExpectedKind(const QString& name, QWidget* element) {
    if (name == QLatin1String("Navigation") || name == QLatin1String("ContentHost")) {
        return qobject_cast<QVBoxLayout*>(element->layout()) != nullptr;
    }
    if (name == QLatin1String("Mode") || name == QLatin1String("Account")) {
        return qobject_cast<QAbstractButton*>(element) != nullptr;
    }
    if (name == QLatin1String("RoleIcon")) return true;  // the icon is drawn into it
    return qobject_cast<QLabel*>(element) != nullptr;
}

}  // namespace

WindowLayout LoadWindowLayout(const std::filesystem::path& file) {
    QFile source(PathText(file));
    if (!source.open(QIODevice::ReadOnly)) {
        Fail(QStringLiteral("Définition de la fenêtre illisible : %1").arg(PathText(file)));
    }
    // The layout uses stock widgets only. The loader would otherwise load
    // every Designer plugin under the library paths as it is made, some of
    // which pull in QML and networking: a third of the start-up time for
    // nothing. The paths are hidden from it while it is made, then restored.
    const QStringList libraryPaths = QCoreApplication::libraryPaths();
    QCoreApplication::setLibraryPaths({});
    QUiLoader loader;
    QCoreApplication::setLibraryPaths(libraryPaths);
    loader.clearPluginPaths();
    std::unique_ptr<QWidget> canvas(loader.load(&source));
    if (!canvas) {
        Fail(QStringLiteral("Définition de la fenêtre invalide : %1 (%2)").arg(PathText(file), loader.errorString()));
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
    layout.title = canvas->windowTitle();
    layout.canvas = std::move(canvas);
    return layout;
}

}  // namespace norvale::client
