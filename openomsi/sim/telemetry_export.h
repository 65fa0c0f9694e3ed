#pragma once

#include <cstdint>
#include <string>

#include "openomsi/sim/scenario.h"

namespace norvale::openomsi::sim {

// The text openOMSI keeps in telemetry.json for one moment of the game:
// `updated` (Unix seconds with fraction), `pid`, `map`, `paused`, and while a
// bus is loaded `player` {x, y}; `duty` {line} only while a duty runs.
std::string TelemetryJson(const Frame& frame, double updated, std::int64_t pid);

}  // namespace norvale::openomsi::sim
