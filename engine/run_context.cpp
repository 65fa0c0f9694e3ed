/*
 * Carries what a run's stages share: Cloud calls, input reads, simulator checks and writes to the
 * table. Call turns standard exceptions into a CallOutcome, a stage may Reject an answer that
 * fails its checks, and the code left in it decides whether the run ends or tries again. No signal
 * is read until a listener has been set.
 */
#include "engine/run_context.h"

#include <charconv>
#include <exception>

#include "common/text.h"
#include "engine/answer_fields.h"

namespace norvale::engine {

namespace {

bool IsSimulatorName(std::string_view name) {
    return EqualsIgnoreCase(name, "omsi") || EqualsIgnoreCase(name, "openomsi");
}

}  // namespace

void CallOutcome::Reject() {
    ok = false;
    // Zero is outside IsRefusal, so Recovery treats a rejected answer like a lost connection and
    // polls again instead of ending the run.
    code = 0;
    message = "Reponse Cloud non conforme.";
}

bool IsRefusal(int code) { return code == 400 || code == 401 || code == 403 || code == 404; }

bool IsSynchronisationAnswer(const Record& answer, bool requireIdentifications) {
    const auto version = FieldInteger(answer, "version");
    if (!version || *version != 1) return false;
    const Value* mode = Field(answer, "mode");
    const std::string* word = mode != nullptr ? mode->AsText() : nullptr;
    if (word == nullptr || (!EqualsIgnoreCase(*word, "automatique") && !EqualsIgnoreCase(*word, "commun") &&
                            !EqualsIgnoreCase(*word, "personnel"))) {
        return false;
    }
    const Value* identifications = Field(answer, "identifications");
    // A null `identifications` counts as missing; StartUp passes false and so accepts an answer
    // without it.
    return !requireIdentifications || (identifications != nullptr && !identifications->IsNull());
}

RunContext::RunContext(EnginePorts& p, const EngineSettings& s, DriveState& table)
    : ports(p), settings(s), shared(table), telemetry_(s.telemetryPath) {}

CallOutcome RunContext::Call(std::string_view route, const Record* body) {
    CallOutcome outcome;
    try {
        outcome.answer = ports.cloud.Request(route, body);
        // Set only after Request has returned, so a throw leaves it false.
        outcome.ok = true;
    } catch (const EngineCallError& e) {
        outcome.code = e.HttpCode();
        outcome.message = e.what();
    } catch (const std::exception& e) {
        // Anything else the call raises is a failure without an answer: retried
        // where failures are retried.
        outcome.code = 0;
        outcome.message = e.what();
    }
    return outcome;
}

void RunContext::SetOffline(bool offline) {
    shared.Set(key::kOffline, offline);
    if (!offline) {
        // The empty value means no silence is being timed, so the next failure records a new
        // start.
        shared.Set(key::kCloudSilentSince, DriveValue{});
    } else if (std::holds_alternative<std::monostate>(shared.Get(key::kCloudSilentSince))) {
        // Later failures keep the first one's time: the driver wants to know
        // how long the Cloud has been silent, not when it last failed.
        shared.Set(key::kCloudSilentSince, ports.clock.Now());
    }
}

std::optional<SignalReading> RunContext::ReadSignal() {
    if (!listener) return std::nullopt;
    return signals_.Read(*listener, ports.clock);
}

bool RunContext::SimulatorRunning() { return ports.processes.Exists("Omsi") || ports.processes.Exists("openomsi"); }

bool RunContext::IsSimulatorProcess(std::string_view pid) {
    std::int64_t id = 0;
    const auto [end, ec] = std::from_chars(pid.data(), pid.data() + pid.size(), id);
    // The whole text must be one positive number: "1234x" parses as 1234 but stops before the end,
    // and "0" or "-5" fails the id check.
    if (ec != std::errc() || end != pid.data() + pid.size() || id <= 0) return false;
    const auto name = ports.processes.ImageName(id);
    return name && IsSimulatorName(*name);
}

}  // namespace norvale::engine
