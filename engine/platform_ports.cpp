/*
 * Connects the engine's ports to the operating system and turns process lookups that throw a
 * standard exception into ordinary return values.
 */
#include "engine/platform_ports.h"

#include <exception>

#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/time_zone.h"

namespace norvale::engine {

bool PlatformProcessLookup::Exists(std::string_view imageName) {
    try {
        return platform::ProcessExists(imageName);
    } catch (const std::exception&) {
        return true;
    }
}

std::optional<std::string> PlatformProcessLookup::ImageName(std::int64_t pid) {
    try {
        return platform::ProcessImageName(pid);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::filesystem::path DefaultTelemetryPath() {
    const auto profile = platform::UserProfile();
    // EngineRun::Run asks for this path when its settings have none; an empty one makes StartUp
    // throw before it takes the lock.
    if (!profile) return {};
    return *profile / ".openomsi" / "telemetry.json";
}

EnginePorts PlatformPorts(Clock& clock, EngineCall& cloud) {
    // EnginePorts keeps a reference to it, so it must outlive this call; `clock` and `cloud` are
    // held the same way and must outlive the ports.
    static PlatformProcessLookup processes;
    return EnginePorts{
        clock,
        cloud,
        processes,
        [](std::string_view name) { return platform::NamedMutex::TryAcquire(name); },
        [](std::uint16_t port) { return platform::BindLoopbackReceiver(port); },
        platform::MachineTimeZone(),
    };
}

}  // namespace norvale::engine
