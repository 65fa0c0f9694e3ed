// Norvale-V11: the desktop client. One entry point for three callers: the
// installer's self-test (--check-ui), its shortcut run (--shortcuts) and the
// user.
#include <QStringList>

#include "client/app/entry.h"
#include "client/app/start_options.h"
#include "platform/desktop.h"
#include "platform/environment.h"
#include "platform/gui_boxes.h"
#include "platform/message_box.h"
#include "platform/process.h"

namespace {

QStringList Arguments(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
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
    context.windowBuilt = client::DevelopmentStartOptions();
    return client::RunWindowed(mode, context);
}
