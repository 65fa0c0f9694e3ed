#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/clock.h"
#include "openomsi/sim/plugin_host.h"
#include "openomsi/sim/scenario.h"

namespace norvale::openomsi::sim {

struct SimulatorParts {
    const Scenario* scenario = nullptr;
    PluginHost* host = nullptr;  // none: telemetry only, no plugin
    Clock* clock = nullptr;
    std::function<std::int64_t(int process)> pidOf;
    std::function<void(const std::string& line)> say;  // progress lines for the person watching
    std::filesystem::path telemetryFile;
    bool exitAtEnd = false;  // overrides the scenario's "hold"
    bool skipWaits = false;
};

// The game loop of the stand-in: once a real second it moves the scenario on,
// tells the plugin about vehicle changes, runs its timers and rewrites
// telemetry.json in one atomic replacement. Stamps are real Unix time (plus
// the scenario's skew) because the engine refuses samples older than 15 s;
// only the positions follow the scenario's compressed clock.
class Simulator {
public:
    explicit Simulator(SimulatorParts parts);

    // One game second: the first call is time 0.
    void Step();
    void Release() { player_.Release(); }
    bool Done() const;
    const Frame& Last() const { return frame_; }
    std::size_t TelemetryWrites() const { return writes_; }

    // Steps once a second until Done() or until `stop` is set; each increment
    // of `releases` ends one wait of the scenario.
    void Run(const std::atomic<bool>& stop, const std::atomic<unsigned>& releases);

private:
    void Announce(const Frame& frame);

    SimulatorParts parts_;
    ScenarioPlayer player_;
    Frame frame_;
    bool started_ = false;
    Clock::MonoTime start_{};
    Clock::MonoTime last_{};
    std::optional<std::size_t> segment_;
    bool busKnown_ = false;
    std::optional<BusSpec> bus_;
    bool finishedSaid_ = false;
    std::size_t writes_ = 0;
    bool writeFailed_ = false;
};

}  // namespace norvale::openomsi::sim
