/*
 * Runs the engine on the test's own thread inside a simulated world. Run builds the table and the
 * ports, then hands control to the engine; each time the engine sleeps, the scripted clock
 * advances and calls Step, which moves the bus, sends a datagram, writes a telemetry sample and
 * runs the test's hooks. The in-memory Cloud answers requests from scripted replies first and from
 * its small model otherwise. Writes to the table are recorded as text, and after the run the
 * harness checks whether the lock and the listener were let go.
 */
#include "engine/tests/engine_harness.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <stdexcept>

#include "common/ascii.h"
#include "common/record/record_json.h"
#include "engine/engine_run.h"

namespace norvale::engine::testing {

namespace {

// Stands for a granted lock and counts itself in a shared counter, which lets Run tell afterwards
// whether a lock is still held.
class CountedMutex final : public platform::NamedMutex {
public:
    explicit CountedMutex(std::shared_ptr<int> live) : live_(std::move(live)) { ++*live_; }
    ~CountedMutex() override { Release(); }
    void Release() override {
        // Release can be called by the engine and then again by the destructor. The flag makes the
        // count drop once, from 1 to 0 and not to -1.
        if (held_) --*live_;
        held_ = false;
    }
    bool Held() const override { return held_; }

private:
    std::shared_ptr<int> live_;
    bool held_ = true;
};

// Counts open listeners in the same way, from construction to destruction, and leaves the
// receiving to the inner fake.
class CountedReceiver final : public platform::UdpReceiver {
public:
    CountedReceiver(std::shared_ptr<DatagramQueue> queue, std::shared_ptr<int> live)
        : inner_(std::move(queue)), live_(std::move(live)) {
        ++*live_;
    }
    ~CountedReceiver() override { --*live_; }
    std::optional<platform::Datagram> Receive(std::size_t maxBytes) override { return inner_.Receive(maxBytes); }
    std::uint16_t Port() const override { return inner_.Port(); }

private:
    FakeReceiver inner_;
    std::shared_ptr<int> live_;
};

// Spells out a nested entry field by field, so that tests can compare it in the history as one
// string such as "{a=1,b=2}".
std::string Describe(const DriveValue& value) {
    const auto* entry = std::get_if<DriveEntryPtr>(&value);
    if (!entry) return FormatDriveValue(value);
    std::string out = "{";
    for (const auto& [name, field] : (*entry)->All()) {
        // The opening brace is already in the string, so a size above 1 means that a field
        // precedes this one.
        if (out.size() > 1) out += ",";
        out += name + "=" + FormatDriveValue(field);
    }
    return out + "}";
}

}  // namespace

// Time moves first, so the hook sees the moment at which the sleep ends. The limit is checked
// before the hook, and the exception leaves through the engine's own call to Sleep.
void ScriptedClock::Sleep(Duration d) {
    inner_.Advance(d);
    sleeps.push_back(std::chrono::duration<double>(d).count());
    if (Seconds() > limitSeconds) throw std::runtime_error("scenario ran past its time limit");
    if (onSleep) onSleep(d);
}

double ScriptedClock::Seconds() const { return std::chrono::duration<double>(inner_.Elapsed()).count(); }

std::optional<platform::Datagram> FakeReceiver::Receive(std::size_t maxBytes) {
    if (queue_->items.empty()) return std::nullopt;
    platform::Datagram d = std::move(queue_->items.front());
    queue_->items.pop_front();
    ++queue_->received;
    // Cuts an oversized payload and marks it: 10 bytes read with a limit of 4 give the first 4 and
    // truncated = true.
    if (d.payload.size() > maxBytes) {
        d.payload.resize(maxBytes);
        d.truncated = true;
    }
    return d;
}

bool FakeProcesses::Exists(std::string_view imageName) {
    for (const auto& [pid, name] : byPid) {
        if (AsciiEqualsIgnoreCase(name, imageName)) return true;
    }
    return false;
}

std::optional<std::string> FakeProcesses::ImageName(std::int64_t pid) {
    const auto it = byPid.find(pid);
    if (it == byPid.end()) return std::nullopt;
    return it->second;
}

// The error is thrown when the scripted call is made, not when the script is built.
FakeCloud::Script FakeCloud::Fail(int code, std::string message) {
    return [code, message](const Call&) -> nlohmann::ordered_json { throw EngineCallError(code, message); };
}

// The model runs first, so its state changes stay even when the edit makes the answer say
// something else. If the model throws, the edit is not reached. The script captures this object
// and must not outlive it.
FakeCloud::Script FakeCloud::Edited(std::function<void(nlohmann::ordered_json&)> edit) {
    return [this, edit](const Call& call) {
        nlohmann::ordered_json answer = Model(call);
        edit(answer);
        return answer;
    };
}

std::vector<FakeCloud::Call> FakeCloud::Calls(const std::string& which) const {
    std::vector<Call> out;
    for (const auto& c : calls) {
        if (c.method + " " + c.route == which) out.push_back(c);
    }
    return out;
}

void FakeCloud::Associate(const std::string& numeroParc, const std::string& numeroOmsi, const std::string& fichierBus) {
    identifications.push_back({{"numero", numeroParc}, {"numero_omsi", numeroOmsi}, {"fichier_bus", fichierBus}});
}

// Passes body and answer through JSON text, so types the format cannot carry do not slip through
// in memory. A null body means GET, any other POST.
Record FakeCloud::Request(std::string_view route, const Record* body) {
    carried.push_back(held);
    const auto json = body != nullptr ? nlohmann::ordered_json::parse(WriteJson(*body)) : nlohmann::ordered_json();
    const auto answer = Answer(body != nullptr ? "POST" : "GET", route, body != nullptr ? &json : nullptr);
    // Invalid UTF-8 in a scripted answer is replaced while dumping; the default handler would
    // throw here instead of letting the engine see the answer.
    return ReadRecord(answer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

nlohmann::ordered_json FakeCloud::Answer(const std::string& method, std::string_view route,
                                         const nlohmann::ordered_json* body) {
    Call call{method, std::string(route), body ? *body : nlohmann::ordered_json(), clock_.Seconds()};
    // Recorded before any script or model runs, so calls that fail are counted as well.
    calls.push_back(call);
    auto& queue = once[call.method + " " + call.route];
    if (!queue.empty()) {
        // Taken off the queue before it runs, so a script that throws is used up and the next call
        // gets the following answer.
        Script script = std::move(queue.front());
        queue.pop_front();
        return script(call);
    }
    return Model(call);
}

nlohmann::ordered_json FakeCloud::Model(const Call& call) {
    using json = nlohmann::ordered_json;
    const json& b = call.body;
    if (call.route == "/api/conducteur/synchronisation") {
        json answer{{"version", version}, {"mode", mode}};
        if (!omitIdentifications) answer["identifications"] = identifications;
        return answer;
    }
    if (call.route == "/api/conducteur/recuperation" && call.method == "GET") return json{{"services", locked}};
    if (call.route == "/api/conducteur/recuperation") {
        for (auto it = locked.begin(); it != locked.end(); ++it) {
            if ((*it)["service_id"] == b["service_id"]) {
                // Copied out before the erase, which invalidates the iterator.
                json answer{{"service_id", b["service_id"]},
                            {"statut", "Disponible"},
                            {"numero", (*it)["numero"]},
                            {"km_local", (*it)["km_local"]}};
                locked.erase(it);
                return answer;
            }
        }
        throw EngineCallError(404, "service inconnu");
    }
    if (call.route == "/api/conducteur/service") {
        serviceId = b["service_id"].get<std::string>();
        numero = b["numero_parc"].get<std::string>();
        return json{
            {"service_id", serviceId}, {"statut", "En service"}, {"seq", 0}, {"numero", numero}, {"km_local", 0}};
    }
    if (call.route == "/api/conducteur/telemetrie") {
        const auto seq = b["seq"].get<std::int64_t>();
        const double km = b["km_local"].get<double>();
        if (b["service_id"] != serviceId) throw EngineCallError(404, "service inconnu");
        // The next number or a repeat of the last one passes: after 3, both 3 and 4 are accepted,
        // while 2 and 5 get 409. A report sent again after a lost answer is thus not refused.
        if (seq != lastSeq + 1 && seq != lastSeq) throw EngineCallError(409, "sequence");
        // The distance may not fall and may grow by at most 0.4 per report: from 1.0, anything up
        // to 1.4 passes. The small margins absorb floating-point rounding.
        if (km < confirmedKm - 1e-9 || km > confirmedKm + 0.4 + 1e-6) throw EngineCallError(409, "km");
        // Reached only when the checks above have passed, so a refused report leaves the model as
        // it was.
        lastSeq = seq;
        confirmedKm = km;
        finalStatus = b["statut"].get<std::string>();
        return json{
            {"service_id", serviceId}, {"seq", seq}, {"statut", b["statut"]}, {"km_local", km}, {"numero", numero}};
    }
    throw EngineCallError(404, "route inconnue");
}

// The path is built from folder, which is declared earlier in the class and so is already
// initialised. The directory has to be created because an output stream does not create one.
Harness::Harness() : telemetryPath(folder / ".openomsi" / "telemetry.json") {
    std::filesystem::create_directories(telemetryPath.parent_path());
    processes.byPid[sim.pid] = "openomsi";
    // Captures this, so the Harness must stay where it was constructed.
    clock.onSleep = [this](Clock::Duration d) { Step(std::chrono::duration<double>(d).count()); };
}

void Harness::SendRaw(std::string payload, bool loopback) {
    // With a real socket the datagram really comes from this machine, so the loopback argument
    // only matters for the fake queue.
    if (real) {
        std::string error;
        if (!platform::SendLoopbackDatagram(boundPort, payload, &error)) {
            throw std::runtime_error("loopback send failed: " + error);
        }
        return;
    }
    platform::Datagram d;
    d.payload = std::move(payload);
    d.senderAddress = loopback ? "127.0.0.1" : "192.168.1.20";
    d.senderPort = 50000;
    d.senderIsLoopback = loopback;
    queue->items.push_back(std::move(d));
}

void Harness::SendSignal(const std::string& number, const std::string& busFile) {
    nlohmann::json payload{{"source", "norvale"}, {"version", 1},      {"number", number},
                           {"bus_file", busFile}, {"map", "Grundorf"}, {"timestamp", UnixNow()}};
    SendRaw(payload.dump());
}

void Harness::WriteSample(double updated, std::int64_t pid, double x, double y, const std::string& dutyLine,
                          bool paused) {
    nlohmann::json sample{{"updated", updated}, {"pid", pid}, {"player", {{"x", x}, {"y", y}}}, {"paused", paused}};
    // Driving without a duty is expressed by leaving the field out, not by an empty line.
    if (!dutyLine.empty()) sample["duty"] = {{"line", dutyLine}};
    const auto temp = telemetryPath.string() + ".tmp";
    {
        // The inner scope closes the stream, and so flushes it, before the rename puts the
        // finished file in place. A reader never meets a half-written sample.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << sample.dump();
    }
    std::filesystem::rename(temp, telemetryPath);
}

void Harness::RemoveTelemetry() {
    // With an error code, removing a file that is not there does not throw.
    std::error_code ec;
    std::filesystem::remove(telemetryPath, ec);
}

void Harness::Step(double seconds) {
    // At 20 m/s a sleep of 0.5 s adds 10 m, up to maxX.
    if (!sim.paused) sim.x = std::min(sim.maxX, sim.x + sim.speed * seconds);
    if (sim.plugin) SendSignal(sim.number, sim.busFile);
    // lastSample starts far in the past, so the first sample is due at once. With sampleEvery at 0
    // the condition holds on every step.
    if (sim.telemetry && Seconds() - sim.lastSample >= sim.sampleEvery) {
        sim.lastSample = Seconds();
        WriteSample(UnixNow() + sim.skew, sim.pid, sim.x, sim.y, sim.dutyLine, sim.paused);
    }
    // Hooks run last and see this step's position, datagram and sample; what they change in sim
    // takes effect on the next step. A hook must not add another one, as growing the vector would
    // invalidate this loop.
    for (auto& step : steps_) step(*this);
}

void Harness::StopAt(double seconds) {
    OnStep([seconds](Harness& h) {
        // Compares with >= because a sleep may jump past the exact second.
        if (h.Seconds() >= seconds) h.state->Set(key::kStop, true);
    });
}

void Harness::FinishAt(double seconds) {
    OnStep([seconds](Harness& h) {
        if (h.Seconds() >= seconds) h.state->Set(key::kFinish, true);
    });
}

void Harness::Run(const std::string& token, const DriveStart& start) {
    state = DriveState::Create(start);
    // Attached after Create, so initial values do not appear in the history. The history is not
    // cleared here either: a second Run on the same Harness appends to it.
    state->SetObserver([this](std::string_view key, const DriveValue& value) {
        history_.emplace_back(std::string(key), Describe(value));
    });
    EnginePorts ports{
        clock,
        *call,
        *processLookup,
        [this](std::string_view) -> std::unique_ptr<platform::NamedMutex> {
            // A null lock plays the part of another holder, and it is not counted as acquired.
            if (mutexTaken) return nullptr;
            ++mutexAcquired;
            return std::make_unique<CountedMutex>(liveMutexes_);
        },
        [this](std::uint16_t) {
            platform::BindResult result;
            if (portTaken) {
                result.status = platform::BindStatus::AddressInUse;
                result.message = "Address already in use";
                return result;
            }
            ++listenerBound;
            result.status = platform::BindStatus::Bound;
            // Shares the queue with the Harness, so datagrams queued before the listener was bound
            // are still delivered.
            result.receiver = std::make_unique<CountedReceiver>(queue, liveListeners_);
            return result;
        },
        zone,
    };
    EngineSettings settings;
    settings.mutexName = "Local\\NorvaleSyncUnique";
    if (passTelemetryPath) settings.telemetryPath = telemetryPath;
    // Only the lock and the listener become real; clock, Cloud, process lookup and zone stay as
    // set above.
    if (real) {
        settings.mutexName = real->mutexName;
        settings.port = real->port;
        ports.acquireMutex = [](std::string_view name) { return platform::NamedMutex::TryAcquire(name); };
        ports.bindListener = [this](std::uint16_t port) {
            platform::BindResult result = platform::BindLoopbackReceiver(port);
            // Port 0 lets the system choose, so the actual port is read back for SendRaw and for
            // the check after the run.
            if (result.receiver) boundPort = result.receiver->Port();
            return result;
        };
    }
    // The temporary EngineRun is destroyed at the end of this statement, before the checks that
    // follow.
    EngineRun(ports, settings).Run(token, state);
    if (real) {
        mutexHeldAtEnd = platform::NamedMutex::TryAcquire(real->mutexName) == nullptr;
        const auto rebind = platform::BindLoopbackReceiver(boundPort);
        // Failing to bind the same port again shows that it is still in use. A boundPort of 0
        // means that no listener was bound, and binding port 0 would merely pick any free port.
        listenerOpenAtEnd = boundPort != 0 && rebind.status == platform::BindStatus::AddressInUse;
    } else {
        mutexHeldAtEnd = *liveMutexes_ > 0;
        listenerOpenAtEnd = *liveListeners_ > 0;
    }
}

std::vector<std::string> Harness::History(std::string_view key) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : history_) {
        if (k == key) out.push_back(v);
    }
    return out;
}

bool Harness::Saw(std::string_view key, std::string_view value) const {
    for (const auto& [k, v] : history_) {
        if (k == key && v == value) return true;
    }
    return false;
}

}  // namespace norvale::engine::testing
