#pragma once

#include <optional>

#include "engine/signal_reader.h"
#include "engine/telemetry_reader.h"

namespace norvale::engine {

// What one pass of the loop knows about the simulator.
struct Pass {
    std::optional<SignalReading> received;  // this pass's read (`new`), or nothing
    const SignalReading* signal = nullptr;  // the latest reading kept across passes
    std::optional<TelemetrySample> t;
    bool fresh = false;  // signal valid and read at most 8 s ago
    bool duty = false;   // sample with a non-blank duty line
    bool directLive = false;
    bool directReady = false;
    bool driveReady = false;
};

}  // namespace norvale::engine
