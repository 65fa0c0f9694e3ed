#pragma once

#include <filesystem>

#include "engine/engine_ports.h"

namespace norvale::engine {

// The real process list through the platform layer. A lookup that fails reads
// as "no such process" for a pid and as "running" for a name, so an unreadable
// process list never lets an interrupted service be closed under a live game.
class PlatformProcessLookup final : public ProcessLookup {
public:
    bool Exists(std::string_view imageName) override;
    std::optional<std::string> ImageName(std::int64_t pid) override;
};

// The user profile's ".openomsi/telemetry.json"; empty when the profile is unknown.
std::filesystem::path DefaultTelemetryPath();

// Ports over the platform layer: named mutex, loopback listener, process list
// (a process-wide PlatformProcessLookup), the machine's time zone.
EnginePorts PlatformPorts(Clock& clock, EngineCall& cloud);

}  // namespace norvale::engine
