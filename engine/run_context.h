#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/protocol.h"
#include "common/record/record.h"
#include "engine/drive_state.h"
#include "engine/engine_ports.h"
#include "engine/signal_reader.h"
#include "engine/telemetry_reader.h"

namespace norvale::engine {

// Ends the run with this text in `info` and the phase "Erreur".
class RunFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One Cloud Worker exchange: the answer, or the failure's HttpCode (0 without
// an answer or for an answer the engine rejected) and its text.
struct CallOutcome {
    bool ok = false;
    Record answer;
    int code = 0;
    std::string message;

    // An answer that failed the engine's checks counts as a failed call with status 0.
    void Reject();
};

// 400, 401, 403, 404: the refusals that end a run.
bool IsRefusal(int code);

// `version` converts to 1 and `mode` is one of the three words (case ignored);
// with requireIdentifications, the field `identifications` must be present too.
bool IsSynchronisationAnswer(const Record& answer, bool requireIdentifications);

using protocol::kRouteRecuperation;
using protocol::kRouteService;
using protocol::kRouteSynchronisation;
using protocol::kRouteTelemetrie;

// What every stage of a run shares: the ports, the table, the inputs.
class RunContext {
public:
    RunContext(EnginePorts& ports, const EngineSettings& settings, DriveState& shared);

    EnginePorts& ports;
    const EngineSettings& settings;
    DriveState& shared;
    std::unique_ptr<platform::UdpReceiver> listener;

    Clock& clock() { return ports.clock; }
    void Wait(std::chrono::seconds duration) { ports.clock.Sleep(duration); }

    // GET without a body, POST with one; never throws.
    CallOutcome Call(std::string_view route, const Record* body = nullptr);

    std::optional<SignalReading> ReadSignal();
    std::optional<TelemetrySample> ReadTelemetry() { return telemetry_.Read(ports.clock); }

    // "Omsi" or "openomsi" is running.
    bool SimulatorRunning();
    // The process id (text) is a live process named "Omsi" or "openomsi".
    bool IsSimulatorProcess(std::string_view pid);

    void SetText(std::string_view key, std::string value) { shared.Set(key, std::move(value)); }
    void SetFlag(std::string_view key, bool value) { shared.Set(key, value); }
    void SetInfo(std::string value) { shared.Set(key::kInfo, std::move(value)); }
    // Every Cloud exchange's outcome goes through here: `offline` after a
    // retried failure, and `cloudSilentSince` from the first such failure
    // until the next answered exchange.
    void SetOffline(bool offline);
    void SetPhase(std::string_view value) { shared.Set(key::kPhase, std::string(value)); }
    void ClearEntry(std::string_view key) { shared.Set(key, DriveValue{}); }

private:
    SignalReader signals_;
    TelemetryReader telemetry_;
};

}  // namespace norvale::engine
