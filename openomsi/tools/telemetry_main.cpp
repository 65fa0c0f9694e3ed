// TELEMETRIE [-Verifier]: creates openOMSI's telemetry file without ever
// overwriting it, or checks for 6 seconds that a live game keeps it current.
// Exit codes: 0 success, 1 failure.

#include <iostream>
#include <string>

#include "common/ascii.h"
#include "common/clock.h"
#include "openomsi/tools/telemetry_tool.h"
#include "openomsi/tools/tool_console.h"
#include "platform/desktop.h"
#include "platform/process.h"

int main(int argc, char** argv) {
    using namespace norvale;
    using namespace norvale::openomsi;
    StreamConsole console(std::cin, std::cout, platform::EnableConsoleColours());
    bool verify = false;
    for (int i = 1; i < argc; ++i) {
        if (AsciiEqualsIgnoreCase(argv[i], "-Verifier")) {
            verify = true;
        } else {
            console.Line(std::string("ECHEC : Argument inconnu : ") + argv[i], Color::Red);
            return 1;
        }
    }
    return RunTelemetryTool(verify, console, RealClock::Instance(),
                            [](std::int64_t pid) { return platform::ProcessImageName(pid); });
}
