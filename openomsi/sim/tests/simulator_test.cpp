// The stand-in's game loop on a fake clock: what it writes to telemetry.json
// and what the hosted plugin sees, second by second.

#include "openomsi/sim/simulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/testing/fake_clock.h"
#include "test_support/scratch_folder.h"
#include "test_support/whole_files.h"

namespace norvale::openomsi::sim {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using test_support::ReadWholeFile;
using test_support::ScratchFolder;

// Process 0 gets this pid and process n gets this plus n, so process 2 shows up as 4244.
constexpr std::int64_t kGamePid = 4242;

// Runs a Simulator with a plugin loaded into a real PluginHost, while the clock is fake and the
// datagrams end up in a vector. A test calls Start() first, then moves the clock and steps by hand
// or leaves both to Run(), and compares the telemetry file, datagrams_ and the collected lines
// with what that moment should give.
class GameLoop : public ::testing::Test {
protected:
    void Start(const std::string& scenarioJson) {
        scenario_ = std::make_unique<Scenario>(Scenario::Parse(scenarioJson));
        host_ = std::make_unique<PluginHost>([this](const std::string& line) { logs_.push_back(line); },
                                             [this](std::uint16_t, std::string_view payload, std::string*) {
                                                 // Parsing on arrival makes a payload that is not
                                                 // valid JSON throw at once, and lets the tests look
                                                 // fields up by name.
                                                 datagrams_.push_back(Json::parse(payload));
                                                 return true;
                                             });
        host_->Load(NORVALE_PLUGIN_FILE);
        // The simulator gets raw pointers to the scenario, the host and the clock. simulator_ is
        // declared after all three, so it is destroyed before them; keep that order.
        SimulatorParts parts;
        parts.scenario = scenario_.get();
        parts.host = host_.get();
        parts.clock = &clock_;
        parts.pidOf = [](int process) { return kGamePid + process; };
        parts.say = [this](const std::string& line) { said_.push_back(line); };
        parts.telemetryFile = telemetry_;
        simulator_ = std::make_unique<Simulator>(parts);
    }

    // Reads the file afresh on each call, so a copy held by a test goes stale with the next Step()
    // that writes.
    Json Telemetry() const { return Json::parse(ReadWholeFile(telemetry_).value_or("")); }

    // Lines of the plugin after its load line.
    std::vector<std::string> PluginLines() const { return {logs_.begin() + 1, logs_.end()}; }

    FakeClock clock_{Clock::WallTime{std::chrono::seconds{1'700'000'000}}};
    ScratchFolder scratch_;
    // Built from scratch_, so it has to be declared after it.
    std::filesystem::path telemetry_ = scratch_ / ".openomsi/telemetry.json";
    std::unique_ptr<Scenario> scenario_;
    std::unique_ptr<PluginHost> host_;
    std::unique_ptr<Simulator> simulator_;
    std::vector<std::string> logs_;
    std::vector<std::string> said_;
    std::vector<Json> datagrams_;
};

// In a raw string the two backslashes reach the JSON parser as they stand, and there they mean a
// single one.
const char* kBus101 = R"({"number": "101", "file": "Vehicles\\U12.bus", "name": "U12"})";

TEST_F(GameLoop, StampsAreRealTimeWhilePositionsFollowTheCompressedClock) {
    Start(std::string(R"({"time_scale": 3, "map": "Valmont", "segments": [
        {"bus": )") +
          kBus101 + R"(, "duty": "12", "wait": true},
        {"path": [[300, 0]], "speed": 10}]})");
    simulator_->Step();
    Json t = Telemetry();
    EXPECT_EQ(t["updated"], 1'700'000'000.0);
    EXPECT_EQ(t["pid"], kGamePid);
    EXPECT_EQ(t["player"], (Json{{"x", 0.0}, {"y", 0.0}}));
    EXPECT_EQ(t["duty"], (Json{{"line", "12"}}));
    EXPECT_EQ(t["paused"], false);
    EXPECT_EQ(t["map"], "Valmont");

    clock_.Advance(5s);  // waiting: time passes, the bus does not move
    simulator_->Step();
    EXPECT_EQ(Telemetry()["updated"], 1'700'000'005.0);
    EXPECT_EQ(Telemetry()["player"]["x"], 0.0);

    // Comes after the step that consumed the 5 s, so none of the waiting time can turn into
    // distance.
    simulator_->Release();
    for (int second = 1; second <= 3; ++second) {
        clock_.Advance(1s);
        simulator_->Step();
        t = Telemetry();
        // 1 real second = 3 scenario seconds = 30 m: 30 m/s between samples,
        // below the engine's 45 m/s.
        EXPECT_EQ(t["updated"], 1'700'000'005.0 + second);
        EXPECT_DOUBLE_EQ(t["player"]["x"].get<double>(), 30.0 * second);
    }
    // One write at the start, one after the 5 s wait and three in the loop.
    EXPECT_EQ(simulator_->TelemetryWrites(), 5u);
}

TEST_F(GameLoop, TelemetryFollowsTheBusDutyPauseSkewAndProcess) {
    Start(std::string(R"({"segments": [
        {"duration": 1},
        {"bus": )") +
          kBus101 + R"(, "duration": 1},
        {"duty": "7", "paused": true, "skew": -20, "process": 2, "duration": 1},
        {"bus": null, "duration": 1}], "end": "hold"})");
    struct Expect {
        bool player;
        bool duty;
        bool paused;
        double updated;
        std::int64_t pid;
    };
    // One row per second and segment. The second row has a bus but no duty yet. The third brings
    // the duty, the pause, the skew and pid 4244 together. In the last, pause, skew and process
    // are inherited, but without a bus both "player" and "duty" must be gone from the file.
    const Expect expected[] = {
        {false, false, false, 1'700'000'000, kGamePid},
        {true, false, false, 1'700'000'001, kGamePid},
        {true, true, true, 1'700'000'002 - 20, kGamePid + 2},
        {false, false, true, 1'700'000'003 - 20, kGamePid + 2},
    };
    for (const Expect& e : expected) {
        simulator_->Step();
        const Json t = Telemetry();
        EXPECT_EQ(t.contains("player"), e.player) << t;
        EXPECT_EQ(t.contains("duty"), e.duty) << t;
        EXPECT_EQ(t["paused"], e.paused) << t;
        EXPECT_EQ(t["updated"], e.updated) << t;
        EXPECT_EQ(t["pid"], e.pid) << t;
        clock_.Advance(1s);
    }
    // The plugin's clock is the game's: the skew reaches its timestamps.
    ASSERT_EQ(datagrams_.size(), 3u);
    // The step at 0 s sends nothing, so index 1 belongs to the step at 2 s, the first one with the
    // skew of -20.
    EXPECT_EQ(datagrams_[1]["timestamp"], 1'700'000'002.0 - 20);
    EXPECT_EQ(datagrams_[2]["number"], "");
}

TEST_F(GameLoop, StoppedTelemetryLeavesTheLastSampleToAge) {
    Start(std::string(R"({"segments": [{"bus": )") + kBus101 + R"(, "duration": 2}, {"telemetry": false}]})");
    simulator_->Step();
    clock_.Advance(1s);
    simulator_->Step();
    const std::string last = ReadWholeFile(telemetry_).value_or("");
    // The first segment covers the steps at 0 and 1 s; these three, at 2, 3 and 4 s, fall in the
    // segment with telemetry switched off.
    for (int i = 0; i < 3; ++i) {
        clock_.Advance(1s);
        simulator_->Step();
    }
    // Compares the whole text, so even a rewrite that changed just the stamp would show.
    EXPECT_EQ(ReadWholeFile(telemetry_), last);
    EXPECT_EQ(simulator_->TelemetryWrites(), 2u);
    EXPECT_EQ(datagrams_.size(), 4u) << "the plugin goes on regardless";
}

TEST_F(GameLoop, ThePluginHearsOfEachVehicleOnce) {
    Start(std::string(R"({"segments": [
        {"bus": )") +
          kBus101 + R"(, "duration": 2},
        {"duty": "12", "duration": 2},
        {"bus": {"number": "205", "file": "A18.bus", "name": "A18"}, "duration": 2},
        {"bus": null}]})");
    // Seven steps, at 0 to 6 s: the bus becomes null at 6 s, so a shorter loop would miss the last
    // change. The new duty at 2 s keeps the same bus and must not add a line.
    for (int i = 0; i < 7; ++i) {
        simulator_->Step();
        clock_.Advance(1s);
    }
    std::vector<std::string> changes;
    for (const auto& line : PluginLines()) {
        // 23 is the length of the prefix "NORVALE-DETECTION-V2 : " that the plugin puts before its
        // lines.
        if (line.find("changement de vehicule") != std::string::npos) changes.push_back(line.substr(23));
    }
    EXPECT_EQ(changes, (std::vector<std::string>{"changement de vehicule : U12", "changement de vehicule : A18",
                                                 "changement de vehicule : nil"}));
}

TEST_F(GameLoop, RunSendsOneDatagramAndWritesOneSampleEachSecondUntilTheEnd) {
    Start(std::string(R"({"segments": [{"bus": )") + kBus101 + R"(, "path": [[50, 0]], "speed": 10}],
                          "end": "exit"})");
    std::atomic<bool> stop{false};
    std::atomic<unsigned> releases{0};
    // Nothing sets stop or adds a release, so Run() can return here only because the scenario
    // ends: 50 m at 10 m/s, thus after 5 s on the fake clock.
    simulator_->Run(stop, releases);
    // Steps at 0, 1, ..., 5 s; the plugin's timer runs from the first second.
    EXPECT_TRUE(simulator_->Done());
    EXPECT_EQ(simulator_->TelemetryWrites(), 6u);
    EXPECT_EQ(datagrams_.size(), 5u);
    EXPECT_EQ(clock_.Elapsed(), 5s);
    EXPECT_EQ(Telemetry()["player"]["x"], 50.0);
    EXPECT_NE(std::find(said_.begin(), said_.end(), "fin du scenario : 50 m parcourus"), said_.end());
}

TEST_F(GameLoop, HoldKeepsTheGameRunningAfterTheLastSegment) {
    // There is no "end" key, which has the same effect as "hold": the last frame is finished, yet
    // Done() stays false.
    Start(std::string(R"({"segments": [{"bus": )") + kBus101 + R"(, "duration": 1}]})");
    for (int i = 0; i < 4; ++i) {
        simulator_->Step();
        clock_.Advance(1s);
    }
    EXPECT_TRUE(simulator_->Last().finished);
    EXPECT_FALSE(simulator_->Done());
    // Four steps but three datagrams, as the one at 0 s sends none.
    EXPECT_EQ(datagrams_.size(), 3u);
}

}  // namespace
}  // namespace norvale::openomsi::sim
