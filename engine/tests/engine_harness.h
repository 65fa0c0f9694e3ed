#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "common/record/record.h"
#include "common/testing/fake_clock.h"
#include "engine/cloud_port.h"
#include "engine/drive_state.h"
#include "engine/engine_ports.h"
#include "test_support/scratch_folder.h"

namespace norvale::engine::testing {

inline const std::string kToken(64, 'a');

// A fake clock whose every Sleep first advances time and then lets the test's
// world move on (new datagrams, a new telemetry sample, a driver's click), so a
// whole run is scripted against simulated time. Sleeping past the limit throws:
// a run that never ends fails its test instead of hanging it.
class ScriptedClock final : public Clock {
public:
    WallTime Now() const override { return inner_.Now(); }
    MonoTime Monotonic() const override { return inner_.Monotonic(); }
    void Sleep(Duration d) override;

    double Seconds() const;  // simulated seconds since the start
    std::function<void(Duration)> onSleep;
    double limitSeconds = 4 * 3600;
    std::vector<double> sleeps;  // each Sleep in seconds

private:
    FakeClock inner_;
};

// Datagrams queued for the engine's listener.
struct DatagramQueue {
    std::deque<platform::Datagram> items;
    int received = 0;  // how many the engine took
};

class FakeReceiver final : public platform::UdpReceiver {
public:
    explicit FakeReceiver(std::shared_ptr<DatagramQueue> queue) : queue_(std::move(queue)) {}
    std::optional<platform::Datagram> Receive(std::size_t maxBytes) override;
    std::uint16_t Port() const override { return 48753; }

private:
    std::shared_ptr<DatagramQueue> queue_;
};

class FakeProcesses final : public ProcessLookup {
public:
    bool Exists(std::string_view imageName) override;
    std::optional<std::string> ImageName(std::int64_t pid) override;
    std::map<std::int64_t, std::string> byPid;  // pid -> image name
};

// The Cloud Worker in memory: a small model of the driving routes that
// records every request, with scripted answers or failures in front of it.
// Bodies and answers travel as JSON text, as on the wire.
class FakeCloud final : public EngineCall {
public:
    struct Call {
        std::string method;  // "GET" or "POST"
        std::string route;
        nlohmann::ordered_json body;
        double at = 0;  // simulated seconds
    };
    // Answers a call, or throws EngineCallError.
    using Script = std::function<nlohmann::ordered_json(const Call&)>;

    explicit FakeCloud(const ScriptedClock& clock) : clock_(clock) {}

    Record Request(std::string_view route, const Record* body) override;
    // The same call as a server in front of the model receives it.
    nlohmann::ordered_json Answer(const std::string& method, std::string_view route,
                                  const nlohmann::ordered_json* body);
    void UseToken(const std::string& token) override {
        held = token;
        tokens.push_back(token);
    }
    void ForgetToken() override { forgotten = true; }

    // The next calls to "GET /route" or "POST /route" take these answers first.
    void Once(const std::string& call, Script script) { once[call].push_back(std::move(script)); }
    static Script Fail(int code, std::string message = "echec");
    // The model's answer altered by `edit`.
    Script Edited(std::function<void(nlohmann::ordered_json&)> edit);

    std::vector<Call> Calls(const std::string& call) const;  // "POST /api/conducteur/telemetrie"

    // Model state.
    nlohmann::ordered_json version = 1;
    nlohmann::ordered_json mode = "automatique";
    nlohmann::ordered_json identifications = nlohmann::ordered_json::array();
    bool omitIdentifications = false;
    nlohmann::ordered_json locked = nlohmann::ordered_json::array();  // rows of /recuperation
    double confirmedKm = 0;
    std::int64_t lastSeq = 0;
    std::string serviceId;
    std::string numero;
    std::string finalStatus;

    std::vector<Call> calls;
    std::map<std::string, std::deque<Script>> once;
    bool forgotten = false;
    std::vector<std::string> tokens;   // handed over by the run, in order
    std::string held;                  // the token the next request carries
    std::vector<std::string> carried;  // the token each request carried

    void Associate(const std::string& numeroParc, const std::string& numeroOmsi, const std::string& fichierBus);

private:
    nlohmann::ordered_json Model(const Call& call);
    const ScriptedClock& clock_;
};

// The simulator side: the identification plugin and openOMSI's telemetry file.
struct Sim {
    bool plugin = true;     // the plugin sends one datagram per step
    bool telemetry = true;  // openOMSI writes a sample per step
    std::string number = "101";
    std::string busFile = "Vehicles\\MAN\\Bus.bus";
    std::int64_t pid = 4242;
    double x = 0;
    double y = 0;
    double speed = 0;             // metres per second along x, while not paused
    std::string dutyLine = "12";  // empty: driven directly
    bool paused = false;
    double skew = 0;         // added to `updated`
    double sampleEvery = 0;  // seconds between two samples (0: every step)
    double maxX = 1e18;      // the bus stops there
    double lastSample = -1e18;
};

// One engine run against the fakes above, on the test's own thread.
class Harness {
public:
    Harness();

    // Runs the engine to its end.
    void Run(const std::string& token = kToken, const DriveStart& start = {});

    // Queues one datagram as the plugin writes it.
    void SendSignal(const std::string& number, const std::string& busFile);
    void SendRaw(std::string payload, bool loopback = true);
    void SendIdle() { SendSignal("", ""); }
    // Writes one telemetry sample (atomically, as openOMSI does).
    void WriteSample(double updated, std::int64_t pid, double x, double y, const std::string& dutyLine, bool paused);
    void RemoveTelemetry();

    double Seconds() const { return clock.Seconds(); }
    double UnixNow() const { return clock.UnixSecondsExact(); }

    // Every value written to a key, in order: S's text, or "{field=value,...}"
    // for a nested entry.
    std::vector<std::string> History(std::string_view key) const;
    bool Saw(std::string_view key, std::string_view value) const;
    // Every write to the table, in order: key and value as History gives it.
    const std::vector<std::pair<std::string, std::string>>& Log() const { return history_; }

    ScriptedClock clock;
    // Two hours ahead of UTC: a time shown to the driver in UTC would read wrong.
    FixedOffsetZone zone{std::chrono::hours{2}};
    FakeCloud cloud{clock};
    FakeProcesses processes;
    Sim sim;
    std::shared_ptr<DriveState> state;
    std::shared_ptr<DatagramQueue> queue = std::make_shared<DatagramQueue>();
    test_support::ScratchFolder scratch{"engine"};
    std::filesystem::path folder = scratch.Path();  // the player's home: .openomsi/telemetry.json
    std::filesystem::path telemetryPath;
    // False: the run is given no telemetry path and must find the file itself.
    bool passTelemetryPath = true;

    // When set, the run takes a real named lock and binds a real loopback
    // socket (port 0: any free one); the simulator's datagrams go through it.
    struct RealPlatform {
        std::string mutexName;
        std::uint16_t port = 0;
    };
    std::optional<RealPlatform> real;
    std::uint16_t boundPort = 0;
    ProcessLookup* processLookup = &processes;  // the fake unless a test swaps it
    EngineCall* call = &cloud;                  // the in-memory Cloud unless a test swaps it

    bool mutexTaken = false;      // another holder has the single-run lock
    bool portTaken = false;       // another program has the port
    bool mutexHeldAtEnd = false;  // the run's lock was still held when Run returned
    bool listenerOpenAtEnd = false;
    int mutexAcquired = 0;
    int listenerBound = 0;

    // Called after every step of the simulator, in order, with the table at hand.
    void OnStep(std::function<void(Harness&)> step) { steps_.push_back(std::move(step)); }
    // Sets `stop` / `finish` once the simulated time reaches `seconds`.
    void StopAt(double seconds);
    void FinishAt(double seconds);
    // The usual association of the simulator's default bus.
    void AssociateDefault() { cloud.Associate("A12", "101", "vehicles/man/bus.bus"); }

private:
    void Step(double seconds);

    std::vector<std::function<void(Harness&)>> steps_;
    std::vector<std::pair<std::string, std::string>> history_;
    std::shared_ptr<int> liveMutexes_ = std::make_shared<int>(0);
    std::shared_ptr<int> liveListeners_ = std::make_shared<int>(0);
};

}  // namespace norvale::engine::testing
