// norvale-setup (released as QV-Update): the one file through which Norvale
// reaches a computer. Carries the installer and runs it hidden.
#include <string_view>

#include "common/release.h"
#include "launcher/launcher.h"
#include "platform/message_box.h"
#include "platform/process.h"

namespace norvale::embedded {
std::string_view Installer();
}

int main(int argc, char** argv) {
    using namespace norvale;
    const auto boxes = platform::SystemBoxes();
    launcher::LauncherContext context;
    context.arguments = platform::CommandLineArguments(argc, argv);
    context.installer = embedded::Installer();
    context.boxes = boxes.get();
    context.buildNumber = kBuildNumber;
    return launcher::RunLauncher(context);
}
