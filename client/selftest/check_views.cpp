/*
 * Walks the window through its pages in one fixed sequence: engine and status checks, opening, the
 * demonstration pages, both sign-in pages, closing. Each stage goes through step, which gives a
 * failure its name, and LayOut forces the layout and paint work that a shown page would need. The
 * stages share one window, so the flags and page set by one are still there for the next.
 */
#include "client/selftest/check_views.h"

#include <QApplication>
#include <QLayout>
#include <QPainter>
#include <QPixmap>
#include <QString>
#include <functional>

#include "client/selftest/check_engine.h"
#include "client/shell/canvas_view.h"
#include "client/shell/failure.h"
#include "client/shell/interface.h"
#include "client/shell/page_tables.h"
#include "client/status/status_rules.h"

namespace norvale::client {

namespace {

// Lays the window out and paints it once, as a user's first look would.
void LayOut(Interface& window) {
    // The steps follow each other without a return to the event loop, so pending deletions and
    // layout requests are delivered by hand. Deletions go first, so widgets already given up are
    // not laid out or painted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (QWidget* canvas = window.Find(QStringLiteral("ContentHost"))) {
        if (QLayout* layout = canvas->window()->layout()) layout->activate();
    }
    QPixmap frame(window.size());
    QPainter painter(&frame);
    window.render(&painter);
}

}  // namespace

void CheckViews(Interface& window) {
    const auto step = [](const QString& name, const std::function<void()>& body) {
        try {
            body();
        } catch (...) {
            // The caught exception becomes the inner failure, so the report keeps both the step's
            // name and the cause, whatever type was thrown.
            throw SelfTestFailure(QStringLiteral("Autotest : %1").arg(name).toStdString(), std::current_exception());
        }
    };

    step(QStringLiteral("Autotest du moteur local sans réseau"), [] { CheckEngine(); });
    step(QStringLiteral("Contrôle des pastilles de statut"), [] { CheckStatusRules(); });
    step(QStringLiteral("Ouverture de la fenêtre"), [&window] {
        // Set before show(), because changing window flags hides a visible window.
        window.setWindowFlag(Qt::Tool, true);  // kept off the taskbar
        window.setWindowOpacity(0.0);
        window.show();
        LayOut(window);
    });
    // One page of the demonstration, in the space named.
    const auto page = [&](bool admin, const QString& id) {
        step((admin ? QStringLiteral("Administration / ") : QStringLiteral("Conducteur / ")) + id,
             [&window, admin, id] {
                 // Both flags are set before Navigate, so the page opens in the space asked for.
                 window.demo = true;
                 window.admin = admin;
                 window.Navigate(id);
                 LayOut(window);
             });
    };
    for (const PageEntry& entry : DriverPages()) page(false, QLatin1String(entry.id));
    page(false, QStringLiteral("personal"));
    for (const PageEntry& entry : AdministrationPages()) page(true, QLatin1String(entry.id));
    // Built directly: without a driver session a navigation would end on the
    // driver sign-in page whatever was asked.
    step(QStringLiteral("Connexion conducteur"), [&window] {
        window.demo = false;
        window.admin = false;
        window.page = QStringLiteral("login");
        window.Banner();
        window.Navigation();
        window.Render();
        LayOut(window);
    });
    step(QStringLiteral("Connexion administrateur"), [&window] {
        // demo and admin are still false from the step before, so changing the page and rendering
        // it is enough.
        window.page = QStringLiteral("adminlogin");
        window.Render();
        LayOut(window);
    });
    step(QStringLiteral("Fermeture de la fenêtre"), [&window] {
        // close() returns false when the window ignores the close event.
        if (!window.close()) throw ClientFailure("La fenêtre refuse de se fermer.");
    });
}

}  // namespace norvale::client
