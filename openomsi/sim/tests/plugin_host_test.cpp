// The real identification plugin, hosted the way the stand-in hosts it, with
// its datagrams going over a real loopback socket.

#include "openomsi/sim/plugin_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/udp.h"
#include "test_support/scratch_folder.h"
#include "test_support/wait.h"
#include "test_support/whole_files.h"

namespace norvale::openomsi::sim {
namespace {

using Json = nlohmann::json;
using test_support::ScratchFolder;

const std::string P = "NORVALE-DETECTION-V2 : ";

// Gives each test a fresh host whose log lines, requested ports and datagrams are all captured.
// Time is whatever a test passes to Tick, so timers run without real waiting.
class HostedPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the system pick a free port, so the tests do not depend on a fixed one being
        // available.
        auto bound = platform::BindLoopbackReceiver(0);
        ASSERT_EQ(bound.status, platform::BindStatus::Bound) << bound.message;
        receiver_ = std::move(bound.receiver);
        host_ =
            std::make_unique<PluginHost>([this](const std::string& line) { logs_.push_back(line); },
                                         [this](std::uint16_t port, std::string_view payload, std::string* error) {
                                             // Records the port the plugin asked for, then sends
                                             // to the receiver's real port instead. This checks
                                             // the plugin's choice while the datagram still
                                             // arrives.
                                             ports_.push_back(port);
                                             return platform::SendLoopbackDatagram(receiver_->Port(), payload, error);
                                         });
    }

    void LoadRealPlugin() { host_->Load(NORVALE_PLUGIN_FILE); }

    void LoadCode(const std::string& code) {
        // The file name matters: the refusal test expects it in the error message.
        test_support::WriteWholeFile(scratch_ / "plugin.lua", code);
        host_->Load(scratch_ / "plugin.lua");
    }

    static HostView Bus(Json number, Json file, std::optional<std::string> map = "Valmont", double now = 1.7e9) {
        HostView view;
        view.busNumber = std::move(number);
        view.busFile = std::move(file);
        view.map = std::move(map);
        view.now = now;
        return view;
    }

    // Everything queued on the socket; loopback delivery is immediate, the
    // short grace only absorbs a slow scheduler.
    std::vector<Json> Received(std::size_t atLeast) {
        // Datagrams returned here are consumed, so a later call sees only newer ones. With atLeast
        // 0 the condition holds on its first check, which is how tests look for silence.
        std::vector<Json> out;
        auto drain = [&] {
            while (auto d = receiver_->Receive(4096)) out.push_back(Json::parse(d->payload));
        };
        test_support::WaitUntil(
            [&] {
                drain();
                return out.size() >= atLeast;
            },
            std::chrono::seconds(2));
        // Picks up extras that arrived after the wait ended, so a test's size check can notice too
        // many datagrams as well as too few.
        drain();
        return out;
    }

    ScratchFolder scratch_;
    std::unique_ptr<platform::UdpReceiver> receiver_;
    std::unique_ptr<PluginHost> host_;
    std::vector<std::string> logs_;
    std::vector<std::uint16_t> ports_;
};

TEST_F(HostedPlugin, SendsOneDatagramPerSecondWithTheIdentification) {
    LoadRealPlugin();
    EXPECT_EQ(logs_, std::vector<std::string>{P + "plugin Lua charge"});
    EXPECT_EQ(host_->TimerCount(), 1u);

    host_->SetView(Bus("101", "Vehicles\\Norvale_U12\\U12_Diesel.bus", "Valmont", 1700000001.25));
    // The timer has a one-second period, so half a second must not fire it.
    host_->Tick(0.5);
    EXPECT_TRUE(Received(0).empty()) << "nothing before the first second";
    for (double t : {1.0, 2.0, 3.0}) host_->Tick(t);
    const auto datagrams = Received(3);
    ASSERT_EQ(datagrams.size(), 3u);
    // These are the ports requested by the plugin, not the one the datagrams were delivered to.
    EXPECT_EQ(ports_, (std::vector<std::uint16_t>{48753, 48753, 48753}));
    const Json expected = {{"source", "norvale"}, {"version", 1},
                           {"number", "101"},     {"bus_file", "Vehicles\\Norvale_U12\\U12_Diesel.bus"},
                           {"map", "Valmont"},    {"timestamp", 1700000001.25}};
    for (const Json& d : datagrams) EXPECT_EQ(d, expected);
    // Three sends but only two lines, the load message and one identification: an unchanged
    // identification is not logged again.
    EXPECT_EQ(logs_.size(), 2u);
    EXPECT_EQ(logs_[1], P + "numero=101 ; fichier=Vehicles\\Norvale_U12\\U12_Diesel.bus");
    EXPECT_TRUE(host_->Errors().empty());
}

TEST_F(HostedPlugin, WithoutABusSendsEmptyTextsAndLogsNil) {
    LoadRealPlugin();
    // Null number, file and map reach the plugin as nil. It sends them as empty texts so the
    // datagram keeps its fields, but logs the word nil.
    host_->SetView(Bus(nullptr, nullptr, std::nullopt));
    host_->Tick(1);
    host_->Tick(2);
    const auto datagrams = Received(2);
    ASSERT_EQ(datagrams.size(), 2u);
    for (const Json& d : datagrams) {
        EXPECT_EQ(d["number"], "");
        EXPECT_EQ(d["bus_file"], "");
        EXPECT_EQ(d["map"], "");
        EXPECT_EQ(d["source"], "norvale");
    }
    EXPECT_EQ(logs_, (std::vector<std::string>{P + "plugin Lua charge", P + "numero=nil ; fichier=nil"}));
}

TEST_F(HostedPlugin, ANewFileUnderTheSameNumberIsSentButNotLogged) {
    LoadRealPlugin();
    host_->SetView(Bus("101", "a.bus"));
    host_->Tick(1);
    host_->SetView(Bus("101", "b.bus"));
    host_->Tick(2);
    const auto datagrams = Received(2);
    ASSERT_EQ(datagrams.size(), 2u);
    EXPECT_EQ(datagrams[1]["bus_file"], "b.bus");
    // Still the load line and the first identification: the new file went out in the datagram
    // without a log line of its own.
    EXPECT_EQ(logs_.size(), 2u);
    host_->SetView(Bus(7, "b.bus"));  // a number the game gives as a number travels as one
    host_->Tick(3);
    // Compared with the JSON number 7, so the text "7" would fail here. The changed number also
    // brings a new identification line.
    EXPECT_EQ(Received(1).at(0)["number"], 7);
    EXPECT_EQ(logs_.back(), P + "numero=7 ; fichier=b.bus");
}

TEST_F(HostedPlugin, LogsAtMostThreeSendFailuresAndKeepsSending) {
    LoadRealPlugin();
    HostView refused = Bus("101", "a.bus");
    refused.sendRefused = "reseau coupe";
    host_->SetView(refused);
    // Five refused sends, of which only the first three are logged.
    for (int t = 1; t <= 5; ++t) host_->Tick(t);
    EXPECT_TRUE(Received(0).empty());
    host_->SetView(Bus("101", "a.bus"));
    host_->Tick(6);
    EXPECT_EQ(Received(1).size(), 1u);
    host_->SetView(refused);
    // The successful send at second 6 does not restart the count, so this further refusal adds no
    // fourth line.
    host_->Tick(7);
    const std::vector<std::string> expected = {
        P + "plugin Lua charge", P + "numero=101 ; fichier=a.bus", P + "envoi local refuse : reseau coupe",
        P + "envoi local refuse : reseau coupe", P + "envoi local refuse : reseau coupe"};
    EXPECT_EQ(logs_, expected);
}

TEST_F(HostedPlugin, ARealSendFailureReportsThePlatformReason) {
    // A datagram larger than UDP allows fails in the network stack itself.
    LoadCode(R"(local ok, reason = omsi.send(48753, string.rep("x", 70000))
                omsi.log(tostring(ok) .. " " .. type(reason) .. " " .. tostring(#reason > 0)))");
    // The code runs while loading, so no Tick is needed. 70000 bytes exceed what UDP's 16-bit
    // length field can express; the line shows send returning false plus a non-empty text reason
    // instead of raising an error.
    EXPECT_EQ(logs_, std::vector<std::string>{"false string true"});
}

TEST_F(HostedPlugin, VehicleChangesReachTheHandler) {
    LoadRealPlugin();
    host_->VehicleChanged("Norvale U12 Diesel");
    host_->VehicleChanged(std::nullopt);
    // Index 0 holds the load message, so the handler's lines start at 1.
    EXPECT_EQ(logs_[1], P + "changement de vehicule : Norvale U12 Diesel");
    EXPECT_EQ(logs_[2], P + "changement de vehicule : nil");
}

TEST_F(HostedPlugin, EncodesLuaValuesAsJson) {
    struct Case {
        const char* lua;
        Json expected;
    };
    // An empty Lua table cannot show whether it was meant as a list, and the expected result is an
    // object. The quote inside 'x"y' checks escaping.
    const Case cases[] = {
        {"{1, 2, 3}", Json::array({1, 2, 3})},
        {"{a = 1, b = {true, false}, c = 'x\"y'}", {{"a", 1}, {"b", {true, false}}, {"c", "x\"y"}}},
        {"{[1] = 'a', [3] = 'c'}", {{"1", "a"}, {"3", "c"}}},  // a hole: not an array
        {"{}", Json::object()},
        {"{x = 0.5, n = -7}", {{"x", 0.5}, {"n", -7}}},
        {"'texte'", "texte"},
    };
    std::string code;
    // Builds one plugin that logs one line per case, in order, so logs_[i] belongs to cases[i].
    for (const Case& c : cases) code += std::string("omsi.log(omsi.json.encode(") + c.lua + "))\n";
    LoadCode(code);
    // Must be an ASSERT: with fewer lines the loop below would index past the end of logs_.
    ASSERT_EQ(logs_.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Parsing before comparing makes the order in which Lua walks a table's keys irrelevant.
        EXPECT_EQ(Json::parse(logs_[i]), cases[i].expected) << cases[i].lua;
    }
}

TEST_F(HostedPlugin, AFailingHandlerIsReportedAndOthersKeepRunning) {
    LoadCode(R"(omsi.every(1, function() error("panne") end)
                omsi.every(1, function() omsi.log("tic") end)
                omsi.on("vehicle", function() omsi.json.encode({f = print}) end))");
    host_->Tick(1);
    host_->VehicleChanged("x");
    // One error from the failing timer and one from the vehicle handler, which tries to encode a
    // function. Both are collected instead of being thrown at the caller.
    ASSERT_EQ(host_->Errors().size(), 2u);
    EXPECT_NE(host_->Errors()[0].find("panne"), std::string::npos);
    EXPECT_NE(host_->Errors()[1].find("omsi.json.encode : valeur non serialisable (function)"), std::string::npos);
    // The logging timer was registered after the failing one, so this line shows that the failure
    // did not stop the rest of the tick.
    EXPECT_NE(std::find(logs_.begin(), logs_.end(), "tic"), logs_.end());
}

TEST_F(HostedPlugin, APluginReachesNeitherFilesNorPrograms) {
    LoadCode("omsi.log(tostring(io) .. ' ' .. tostring(os) .. ' ' .. tostring(require))");
    // A global that is not defined reads as nil in Lua, so three nils mean that io, os and require
    // are all absent.
    EXPECT_EQ(logs_, std::vector<std::string>{"nil nil nil"});
}

TEST_F(HostedPlugin, ABrokenPluginIsRefusedWithTheLuaMessage) {
    try {
        // The call is never closed, so Lua rejects the text when compiling it and none of the
        // plugin runs.
        LoadCode("omsi.every(1,");
        // Reached only if loading did not throw; without it, a plugin accepted by mistake would
        // let the test pass.
        FAIL() << "loaded";
    } catch (const std::runtime_error& e) {
        // The colon after the file name is where Lua's own message continues with the position of
        // the error.
        EXPECT_NE(std::string(e.what()).find("Plugin refuse : plugin.lua:"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace norvale::openomsi::sim
