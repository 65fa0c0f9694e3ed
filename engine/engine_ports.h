#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/culture.h"
#include "engine/cloud_port.h"
#include "platform/named_mutex.h"
#include "platform/udp.h"

namespace norvale::engine {

// The process list, as the engine needs it.
class ProcessLookup {
public:
    virtual ~ProcessLookup() = default;
    // Is a process with this image name running (case ignored, no extension)?
    virtual bool Exists(std::string_view imageName) = 0;
    // The image name of a process id without extension; nothing when there is
    // no such process or it cannot be looked up.
    virtual std::optional<std::string> ImageName(std::int64_t pid) = 0;
};

// Everything a run touches outside itself, so a whole run can be driven by a
// test: time, the Cloud Worker, the process list, the single-run lock, the
// datagram listener and the time zone of the times shown to the driver.
struct EnginePorts {
    Clock& clock;
    EngineCall& cloud;
    ProcessLookup& processes;
    // Try-acquire without waiting: the held lock or nullptr when taken.
    std::function<std::unique_ptr<platform::NamedMutex>(std::string_view name)> acquireMutex;
    // Binds the loopback listener.
    std::function<platform::BindResult(std::uint16_t port)> bindListener;
    const TimeZone& zone;
};

struct EngineSettings {
    std::string mutexName = "Local\\NorvaleSyncUnique";
    std::uint16_t port = 48753;
    // Empty: the user profile's default file; a run refuses to start when the
    // profile is unknown too.
    std::filesystem::path telemetryPath;
};

}  // namespace norvale::engine
