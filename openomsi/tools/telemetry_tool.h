#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "openomsi/tools/tool_console.h"

namespace norvale::openomsi {

// Image name of a process id without extension, or nothing when there is no
// such process (platform::ProcessImageName outside tests).
using ProcessNameLookup = std::function<std::optional<std::string>(std::int64_t pid)>;

// One reading of telemetry.json as the check judges it.
struct SampleVerdict {
    bool ok = false;
    std::string reason;  // the failure message when not ok
    double stamp = 0;
    std::string pidText;
};

SampleVerdict JudgeTelemetrySample(std::string_view text, std::int64_t nowUnixSeconds,
                                   const ProcessNameLookup& processName);

// TELEMETRIE: activation by default; with verify, the 6-second check that a
// live game with a player bus keeps the file current. Returns the exit code
// (0 success, 1 failure after "ECHEC : " in red).
int RunTelemetryTool(bool verify, Console& console, Clock& clock, const ProcessNameLookup& processName);

}  // namespace norvale::openomsi
