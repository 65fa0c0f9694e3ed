#pragma once

#include <memory>
#include <string>

#include "engine/drive_state.h"
#include "engine/engine_ports.h"

namespace norvale::engine {

// One run of the driver engine: start-up checks, recovery of an interrupted
// service, waiting for a bus, one service, and the exit rules. A run handles
// at most one service; the host starts the next one.
class EngineRun {
public:
    EngineRun(EnginePorts ports, EngineSettings settings) : ports_(std::move(ports)), settings_(std::move(settings)) {}

    // Runs to the end on the calling thread, which must be the thread that
    // releases the single-run lock. Every way the run ends is written to the
    // table (phase "Termine", "Arrete" or "Erreur" with its text); nothing is
    // thrown. `token` is the driver's session token: it is checked here and
    // handed to the engine call, which sends it with every request; both
    // copies are forgotten at the end.
    void Run(std::string token, const std::shared_ptr<DriveState>& shared);

private:
    EnginePorts ports_;
    EngineSettings settings_;
};

}  // namespace norvale::engine
