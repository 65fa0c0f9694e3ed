// The stand-in as a program: what the engine and the telemetry check see of it
// from outside (process name, pid in the file, datagrams, log).

#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "platform/process.h"
#include "platform/udp.h"
#include "test_support/scoped_environment.h"
#include "test_support/scratch_folder.h"
#include "test_support/wait.h"
#include "test_support/whole_files.h"

namespace norvale::openomsi::sim {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using test_support::ReadWholeFile;
using test_support::ScopedEnvironment;
using test_support::ScratchFolder;
using test_support::WaitUntil;
using test_support::WriteWholeFile;

const std::filesystem::path kStandIn = NORVALE_OPENOMSI_BIN;

// Starts the built program in processes of its own, on real time. HOME points to the scratch
// folder, so the telemetry file and the log land there, and the tests learn about the program only
// from those files, its output, its exit code, its datagrams and its process name.
class StandIn : public ::testing::Test {
protected:
    // Each call overwrites the same scenario.json, so a test can hold one scenario at a time.
    std::filesystem::path Scenario(const std::string& json) {
        const auto file = scratch_ / "scenario.json";
        WriteWholeFile(file, json);
        return file;
    }

    // Polled while the other process may not have written yet or may be in the middle of it. Text
    // that does not parse therefore means "ask again" and not a failure.
    std::optional<Json> Telemetry() const {
        try {
            return Json::parse(ReadWholeFile(scratch_ / ".openomsi/telemetry.json").value_or(""));
        } catch (const Json::exception&) {
            return std::nullopt;  // not written yet
        }
    }

    // Also false when no name can be found for the pid, which is how the tests notice that a
    // process has ended.
    static bool IsStandIn(std::int64_t pid) {
        const auto name = platform::ProcessImageName(pid);
        return name && LowerInvariant(*name) == "openomsi";
    }

    // Declared before home_, which needs its path. On the way out HOME is therefore restored
    // before the folder is deleted.
    ScratchFolder scratch_;
    ScopedEnvironment home_{"HOME", scratch_.Path().string()};
};

TEST_F(StandIn, PlaysAScenarioWithTheRealPluginToTheEnd) {
    // Port 0 lets the system pick a free port, which is then passed on with --send-port. Binding
    // before the child starts matters: its datagrams queue in the socket until they are read after
    // it has exited.
    auto bound = platform::BindLoopbackReceiver(0);
    ASSERT_EQ(bound.status, platform::BindStatus::Bound);
    const auto scenario = Scenario(R"({"name": "court", "map": "Valmont", "segments": [
        {"bus": {"number": "101", "file": "Vehicles\\U12.bus", "name": "U12"}, "duty": "12"},
        {"path": [[60, 0]], "speed": 20}], "end": "exit"})");
    // 60 m at 20 m/s last 3 s, and the first segment takes no time, which gives the three
    // datagrams expected below.
    const auto result = platform::RunChild({kStandIn,
                                            {"--scenario", scenario.string(), "--plugin", NORVALE_PLUGIN_FILE,
                                             "--send-port", std::to_string(bound.receiver->Port())},
                                            {},
                                            true});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("openomsi: fin du scenario : 60 m parcourus"), std::string::npos) << result.output;

    std::vector<Json> datagrams;
    while (auto d = bound.receiver->Receive(4096)) datagrams.push_back(Json::parse(d->payload));
    ASSERT_EQ(datagrams.size(), 3u) << "one a second for a 3-second game";
    EXPECT_EQ(datagrams.back()["number"], "101");
    EXPECT_EQ(datagrams.back()["bus_file"], "Vehicles\\U12.bus");
    EXPECT_EQ(datagrams.back()["map"], "Valmont");

    const std::string log = ReadWholeFile(scratch_ / ".openomsi/openomsi.log").value_or("");
    // Compares the whole log, so an additional line fails too: the number and file are logged
    // once, although three datagrams carry them.
    EXPECT_EQ(log,
              "NORVALE-DETECTION-V2 : plugin Lua charge\n"
              "NORVALE-DETECTION-V2 : changement de vehicule : U12\n"
              "NORVALE-DETECTION-V2 : numero=101 ; fichier=Vehicles\\U12.bus\n");
    const auto t = Telemetry();
    ASSERT_TRUE(t);
    EXPECT_EQ((*t)["player"]["x"], 60.0);
    EXPECT_EQ((*t)["duty"]["line"], "12");
}

TEST_F(StandIn, WritesItsOwnPidThenACompanionsAsAGameRestartWould) {
    const auto scenario = Scenario(R"({"segments": [
        {"bus": {"number": "101", "file": "a.bus"}, "duration": 3},
        {"process": 1, "duration": 8}], "end": "exit"})");
    // Returns while the program is still running, so from here on the test has to poll for what it
    // expects.
    platform::StartDetached({kStandIn, {"--scenario", scenario.string()}, {}, true});

    std::int64_t first = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto t = Telemetry();
            if (t) first = (*t)["pid"].get<std::int64_t>();
            return first != 0;
        },
        20s));
    EXPECT_TRUE(IsStandIn(first)) << "the engine accepts only a process named openomsi";

    // The pid changes after the 3 s of the first segment, when "process": 1 takes over. Waiting
    // for a value other than first avoids relying on exact timing.
    std::int64_t second = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto t = Telemetry();
            if (t) second = (*t)["pid"].get<std::int64_t>();
            return second != first;
        },
        20s));
    EXPECT_TRUE(IsStandIn(second));

    // Both end on their own: the stand-in at the end of the scenario, the
    // companion once the stand-in is gone.
    EXPECT_TRUE(WaitUntil([&] { return !IsStandIn(first); }, 30s));
    EXPECT_TRUE(WaitUntil([&] { return !IsStandIn(second); }, 10s));
}

TEST_F(StandIn, RefusesBadInputWithItsExitCodes) {
    struct Case {
        std::vector<std::string> arguments;
        std::int64_t exitCode;
        const char* message;
    };
    const auto good = Scenario(R"({"segments": [{"path": [[500, 0]], "speed": 10}]})");
    // Exit code 2 stands for a wrong command line, 1 for a scenario that is absent or refused, and
    // 0 for success. The file is valid at its own scale; --time-scale 5 turns its 10 m/s into 50.
    const Case cases[] = {
        {{}, 2, "--scenario manquant"},
        {{"--scenario"}, 2, "--scenario demande une valeur"},
        {{"--frobnicate"}, 2, "argument inconnu : --frobnicate"},
        {{"--scenario", (scratch_ / "absent.json").string()}, 1, "Scenario introuvable"},
        {{"--scenario", good.string(), "--time-scale", "5"}, 1, "50 m/s reels, au-dela des 45 m/s"},
        {{"--check", good.string()}, 0, "500 m parcourus"},
    };
    for (const Case& c : cases) {
        const auto result = platform::RunChild({kStandIn, c.arguments, {}, true});
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    }
}

}  // namespace
}  // namespace norvale::openomsi::sim
