// Norvale-V11: the desktop client. One entry point for three callers: the
// installer's self-test (--check-ui), its shortcut run (--shortcuts) and the
// user.
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QTimer>
#include <cstdlib>

#include "client/app/entry.h"
#include "client/shell/interface.h"
#include "platform/desktop.h"
#include "platform/environment.h"
#include "platform/gui_boxes.h"
#include "platform/message_box.h"
#include "platform/process.h"

namespace {

using norvale::client::Interface;

QStringList Arguments(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

QString Variable(const char* name) { return qEnvironmentVariable(name); }

// Development start-up options (scripts/screenshot): the page, space, mode and
// window size to open with, and a picture of the window to write before
// quitting. None of them reaches the Cloud or skips a sign-in: without a
// session every page but the demonstration still ends on the sign-in page.
void ApplyStartOptions(Interface& window) {
    const bool demo = Variable("NORVALE_START_DEMO") == QLatin1String("1");
    const bool admin = Variable("NORVALE_START_ADMIN") == QLatin1String("1");
    const QString page = Variable("NORVALE_START_PAGE");
    if (demo) window.demo = true;
    if (admin && demo) window.admin = true;
    if (!page.isEmpty() || demo) window.Navigate(page.isEmpty() ? QStringLiteral("dashboard") : page);
    const QStringList size = Variable("NORVALE_WINDOW_SIZE").split(QLatin1Char('x'));
    if (size.size() == 2) window.resize(size[0].toInt(), size[1].toInt());
    const QString shot = Variable("NORVALE_SCREENSHOT");
    if (!shot.isEmpty()) {
        QTimer::singleShot(1500, &window, [&window, shot] {
            const bool saved = window.grab().toImage().save(shot, "PNG");
            QCoreApplication::exit(saved ? 0 : 1);
        });
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace norvale;
    const client::Mode mode = client::ParseMode(Arguments(argc, argv));
    client::EntryContext context;
    context.appFolder = platform::CurrentExecutable().parent_path();

    if (mode == client::Mode::Shortcuts) {
        const auto boxes = platform::SystemBoxes();
        context.boxes = boxes.get();
        return client::RunShortcuts(context);
    }
    // The installer's self-test runs where no display may exist.
    if (mode == client::Mode::SelfTest && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
        !platform::HasGraphicalSession()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    client::NorvaleApplication application(argc, argv);
    const auto boxes = platform::GuiSystemBoxes();
    context.boxes = boxes.get();
    context.windowBuilt = ApplyStartOptions;
    return client::RunWindowed(mode, context);
}
