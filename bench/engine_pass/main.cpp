// engine_pass_bench: what one pass of the driver engine costs, as a ratio to
// the floor every pass pays anyway (reading and parsing the telemetry file).
//
// The pass measured is the steady state of a service: 100 identification
// datagrams waiting on a real loopback socket, a fresh telemetry file of the
// usual size, the real process lookup, distance accounting, and a report to
// an in-memory Cloud every fifth pass (every 10 s). Refilling the socket and
// rewriting the file happen with the timer paused.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "common/record/record.h"
#include "common/testing/fake_clock.h"
#include "engine/detection.h"
#include "engine/drive_state.h"
#include "engine/platform_ports.h"
#include "engine/run_context.h"
#include "engine/service_account.h"
#include "engine/signal_reader.h"
#include "engine/telemetry_reader.h"
#include "platform/process.h"
#include "platform/udp.h"
#include "test_support/scratch_folder.h"

namespace {

using namespace norvale;
using namespace norvale::engine;
using json = nlohmann::ordered_json;

// Answers like the Cloud Worker: one association, starts and reports echoed.
class EchoCloud final : public EngineCall {
public:
    // Routes are matched exactly, and any other one gets its own body back. Only the first two
    // routes can do without a body; the rest dereference it.
    Record Request(std::string_view route, const Record* body) override {
        if (route == "/api/conducteur/synchronisation") {
            // Names the same bus as kDatagram and TelemetryText, which spell the path with
            // capitals and backslashes; change the three together.
            return D("version", 1, "mode", "automatique", "identifications",
                     List{D("numero", "A12", "numero_omsi", "101", "fichier_bus", "vehicles/man_sd202/sd202.bus")});
        }
        // No service to take up again, so the engine starts with none open.
        if (route == "/api/conducteur/recuperation") return D("services", List{});
        if (route == "/api/conducteur/service") {
            return D("service_id", *Field(*body, "service_id"), "statut", "En service", "seq", 0, "numero",
                     *Field(*body, "numero_parc"), "km_local", 0);
        }
        Record answer = *body;
        answer.Set("numero", "A12");
        return answer;
    }
    void UseToken(const std::string&) override {}
    void ForgetToken() override {}
};

// The engine's clock with wall time that moves only when the bench says so.
class BenchClock final : public Clock {
public:
    WallTime Now() const override { return inner_.Now(); }
    MonoTime Monotonic() const override { return inner_.Monotonic(); }
    // Moves the fake time forward at once instead of waiting, so a pause inside a measured pass
    // costs no real time.
    void Sleep(Duration d) override { inner_.Advance(d); }

private:
    // The same second as the timestamp in kDatagram, which is constant and stays there while this
    // clock moves on.
    FakeClock inner_{FakeClock::WallTime{std::chrono::seconds{1'800'000'000}}};
};

// A telemetry file as openOMSI writes it, with the fields the engine ignores.
std::string TelemetryText(double updated, double x, std::int64_t pid) {
    json t = {{"updated", updated},
              {"pid", pid},
              {"game", "openOMSI"},
              {"version", "2.3.1"},
              {"map", "Grundorf"},
              {"player", {{"x", x}, {"y", -1234.75}, {"z", 12.5}, {"heading", 87.25}, {"speed", 13.9}}},
              {"vehicle", {{"number", "101"}, {"file", "Vehicles\\MAN_SD202\\SD202.bus"}, {"doors", {0, 0, 1}}}},
              {"duty", {{"line", "12"}, {"trip", "12-04"}, {"next_stop", "Grundorf Bahnhof"}, {"delay", -35}}},
              {"paused", false}};
    // Indented by two spaces, so the reader's cost includes that whitespace.
    return t.dump(2);
}

// Writes beside the target and renames over it, so a reader finds either the old text or the new,
// never half a file. The inner block closes the stream first; otherwise the end of the text could
// still sit in its buffer at the rename.
void WriteFile(const std::filesystem::path& path, const std::string& text) {
    const auto temp = path.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::filesystem::rename(temp, path);
}

// In a raw string both backslashes reach the wire, where JSON reads each pair as one.
constexpr std::string_view kDatagram =
    R"({"source":"norvale","version":1,"number":"101","bus_file":"Vehicles\\MAN_SD202\\SD202.bus","map":"Grundorf","timestamp":1800000000})";

struct Fixture {
    Fixture() : telemetry(folder / "telemetry.json") { settings.telemetryPath = telemetry; }

    // One second of the world: 100 datagrams waiting, the file rewritten.
    void Feed() {
        // Goes to whatever `port` holds, so a benchmark that reads the signals must bind its
        // receiver and set the port before feeding.
        for (int i = 0; i < 100; ++i) platform::SendLoopbackDatagram(port, kDatagram);
        // The first file says x = 20, the second 40: the bus has moved at every pass, which gives
        // the distance accounting something to add.
        x += 20;
        // Carries this process's own pid, so the real process lookup is asked about a process that
        // is running.
        WriteFile(telemetry, TelemetryText(clock.UnixSecondsExact(), x, platform::CurrentProcessId()));
    }

    // Must stay ahead of `telemetry`, whose initialiser uses it: members are initialised in
    // declaration order.
    test_support::ScratchFolder folder{"bench"};
    std::filesystem::path telemetry;
    BenchClock clock;
    EchoCloud cloud;
    PlatformProcessLookup processes;
    EngineSettings settings;
    std::uint16_t port = 0;
    double x = 0;
};

// Writes the file once and reads it again in each iteration, with no timer pauses. The loop itself
// does not move the clock, so the sample does not age from one read to the next.
void BM_TelemetryFloor(benchmark::State& state) {
    Fixture f;
    // Only the file matters here; no receiver is bound and the port is still 0.
    f.Feed();
    TelemetryReader reader(f.telemetry);
    for (auto _ : state) {
        auto sample = reader.Read(f.clock);
        if (!sample) state.SkipWithError("telemetry not accepted");
        // Keeps the compiler from dropping work whose result nobody uses.
        benchmark::DoNotOptimize(sample);
    }
}

// The signal half of a pass alone: draining 100 datagrams off the socket.
void BM_SignalRead(benchmark::State& state) {
    Fixture f;
    // Port 0 lets the system choose a free one, which is read back below for the sender.
    auto bound = platform::BindLoopbackReceiver(0);
    if (!bound.receiver) {
        state.SkipWithError("no loopback socket");
        return;
    }
    f.port = bound.receiver->Port();
    SignalReader reader;
    for (auto _ : state) {
        state.PauseTiming();
        // Each read drains the socket, so it is refilled every time with the timer paused. The
        // count must match the one in Feed, or this figure no longer describes the signal part of
        // an engine pass.
        for (int i = 0; i < 100; ++i) platform::SendLoopbackDatagram(f.port, kDatagram);
        state.ResumeTiming();
        auto reading = reader.Read(*bound.receiver, f.clock);
        benchmark::DoNotOptimize(reading);
    }
}

// Brings a real detection loop to an open service first, then times single passes of it. The state
// table, ports and run context are declared before the objects that refer to them, so they also
// outlive them.
void BM_EnginePass(benchmark::State& state) {
    Fixture f;
    const FixedOffsetZone utc;
    EnginePorts ports{f.clock, f.cloud, f.processes, {}, {}, utc};
    auto table = DriveState::Create();
    RunContext run(ports, f.settings, *table);
    auto bound = platform::BindLoopbackReceiver(0);
    if (!bound.receiver) {
        state.SkipWithError("no loopback socket");
        return;
    }
    // Read before the move on the next line, which leaves `bound.receiver` empty.
    f.port = bound.receiver->Port();
    run.listener = std::move(bound.receiver);
    ServiceAccount service(run);
    Detection detection(run, service);
    detection.Enter(1);
    // Untimed warm-up: up to ten fed passes, ending as soon as the phase is active. If it is still
    // not active, the benchmark is skipped rather than timing passes without an open service.
    for (int i = 0; i < 10 && table->Text(key::kPhase) != phase::kActif; ++i) {
        f.Feed();
        detection.OnePass();
    }
    if (table->Text(key::kPhase) != phase::kActif) {
        state.SkipWithError("the service did not open");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        f.Feed();
        state.ResumeTiming();
        if (!detection.OnePass()) state.SkipWithError("the loop ended");
    }
    // Shown beside the time; a value of zero would reveal that the passes added no distance.
    state.counters["km"] = service.LocalKm();
}

BENCHMARK(BM_TelemetryFloor)->Unit(benchmark::kMicrosecond);
// A fixed count adds "/iterations:2000" to the benchmark's reported name, and RatioReporter looks
// it up by that full name. Changing the count here means changing the lookup too.
BENCHMARK(BM_SignalRead)->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_EnginePass)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// Prints the usual console table while keeping each CPU time by name, then sets the three against
// each other once all have run.
class RatioReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // The time comes in the benchmark's own unit. All three are registered in microseconds, so
        // the ratios need no conversion and the printed heading holds.
        for (const auto& r : runs) cpu_[r.benchmark_name()] = r.GetAdjustedCPUTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto floor = cpu_.find("BM_TelemetryFloor");
        const auto signal = cpu_.find("BM_SignalRead/iterations:2000");
        const auto pass = cpu_.find("BM_EnginePass/iterations:2000");
        // Without all three figures, as when a filter selects only some benchmarks, the summary is
        // left out; a floor of zero would also make the ratios meaningless.
        if (floor == cpu_.end() || signal == cpu_.end() || pass == cpu_.end() || floor->second <= 0) return;
        std::cout << "\nCPU time per call, microseconds\n"
                  << "  floor: read + parse the telemetry file   " << floor->second << "\n"
                  << "  draining 100 datagrams off the socket    " << signal->second << "  ("
                  << signal->second / floor->second << " x floor)\n"
                  << "  one engine pass (both, and the rest)     " << pass->second << "\n"
                  << "ratio pass / floor: " << pass->second / floor->second << "\n";
    }

private:
    std::map<std::string, double> cpu_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has already removed the flags it knows from argv, so anything left is a mistake
    // and ends the program with 1 before a benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
