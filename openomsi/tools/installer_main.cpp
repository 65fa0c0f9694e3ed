// INSTALLER-PLUGIN [-Verifier]: installs or verifies the Norvale
// identification plugin in openOMSI. Exit codes: 0 installed or identical,
// 1 failure, 2 cancelled.

#include <iostream>
#include <string>

#include "common/ascii.h"
#include "common/clock.h"
#include "openomsi/tools/file_dialog.h"
#include "openomsi/tools/game_search.h"
#include "openomsi/tools/plugin_installer.h"
#include "openomsi/tools/shipped_plugin_digest.h"
#include "openomsi/tools/tool_console.h"
#include "platform/desktop.h"
#include "platform/process.h"
#include "platform/time_zone.h"

// Gathers the real surroundings into InstallerParts and hands them over. The dialog and the parts
// refer to console, so it is declared before both and outlives them.
int main(int argc, char** argv) {
    using namespace norvale;
    using namespace norvale::openomsi;
    StreamConsole console(std::cin, std::cout, platform::EnableConsoleColours());
    InstallerMode mode = InstallerMode::Install;
    for (int i = 1; i < argc; ++i) {
        if (AsciiEqualsIgnoreCase(argv[i], "-Verifier")) {
            mode = InstallerMode::Verify;
        } else {
            // An unknown argument ends the run instead of being skipped: a misspelt -Verifier
            // would otherwise go on as an installation, which is the default mode.
            console.Line(std::string("ECHEC : Argument inconnu : ") + argv[i], Color::Red);
            return 1;
        }
    }
    DesktopFileDialog dialog(console);
    InstallerParts parts;
    parts.console = &console;
    parts.dialog = &dialog;
    parts.clock = &RealClock::Instance();
    parts.zone = &platform::MachineTimeZone();
    parts.expectedDigest = std::string(kShippedPluginSha256);
    parts.processRunning = [](std::string_view name) { return platform::ProcessExists(name); };
    parts.searchFolders = GameSearchFolders;
    // RunPluginInstaller turns exceptions into a red line and code 1 itself, but this lookup runs
    // before it and needs its own handler.
    try {
        parts.root = platform::CurrentExecutable().parent_path();
    } catch (const std::exception& e) {
        console.Line(std::string("ECHEC : ") + e.what(), Color::Red);
        return 1;
    }
    return RunPluginInstaller(mode, parts);
}
