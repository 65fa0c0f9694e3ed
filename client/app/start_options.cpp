// The only place the development start-up options exist. A build for users
// compiles none of it, so no variable of a user's environment can open
// another space, page or size, or make the client write a file and quit;
// client/app/check_start_options.cmake proves it on every built client.
#include "client/app/start_options.h"

#if NORVALE_DEVELOPMENT_OPTIONS
#include <QCoreApplication>
#include <QImage>
#include <QPixmap>
#include <QStringList>
#include <QTimer>

#include "client/shell/interface.h"
#endif

namespace norvale::client {

#if NORVALE_DEVELOPMENT_OPTIONS

namespace {

QString StartOption(const char* name) { return qEnvironmentVariable(name); }

// scripts/screenshot: the page, space, mode and window size to open with,
// and a picture of the window to write before quitting. None of them reaches
// the Cloud or skips a sign-in: without a session every page but the
// demonstration still ends on the sign-in page.
void ApplyStartOptions(Interface& window) {
    const bool demo = StartOption("NORVALE_START_DEMO") == QLatin1String("1");
    const bool admin = StartOption("NORVALE_START_ADMIN") == QLatin1String("1");
    const QString page = StartOption("NORVALE_START_PAGE");
    if (demo) window.demo = true;
    if (admin && demo) window.admin = true;
    if (!page.isEmpty() || demo) window.Navigate(page.isEmpty() ? QStringLiteral("dashboard") : page);
    const QStringList size = StartOption("NORVALE_WINDOW_SIZE").split(QLatin1Char('x'));
    if (size.size() == 2) window.resize(size[0].toInt(), size[1].toInt());
    const QString shot = StartOption("NORVALE_SCREENSHOT");
    if (!shot.isEmpty()) {
        QTimer::singleShot(1500, &window, [&window, shot] {
            const bool saved = window.grab().toImage().save(shot, "PNG");
            QCoreApplication::exit(saved ? 0 : 1);
        });
    }
}

}  // namespace

std::function<void(Interface&)> DevelopmentStartOptions() { return ApplyStartOptions; }

#else

std::function<void(Interface&)> DevelopmentStartOptions() { return {}; }

#endif

}  // namespace norvale::client
