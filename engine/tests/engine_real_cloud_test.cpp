// The real engine against the real norvale-cloud on loopback: the engine
// call over TLS 1.2, the driving routes and their storage. The simulator side
// and time are the harness's; the server's clock follows the simulated time,
// and the Cloud's figures are read from its routes. One case runs the engine
// runner program itself, in real time, with the test as plugin and game.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "cloud/client/engine_call.h"
#include "cloud/server/testing/test_server.h"
#include "common/clock.h"
#include "common/guid.h"
#include "common/testing/fake_clock.h"
#include "engine/tests/engine_harness.h"
#include "engine/tests/real_cloud_fixture.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/udp.h"
#include "test_support/scratch_folder.h"

extern char** environ;

namespace norvale::engine {
namespace {

using testing::Harness;
using json = nlohmann::ordered_json;

TEST_F(EngineAgainstRealCloud, AServiceIsOpenedReportedAndEndedOnRequest) {
    h.sim.speed = 20;  // 0.2 km between reports: every one is acknowledged as sent
    bool sawLive = false;
    h.OnStep([&](Harness& run) {
        if (S(run.state, "phase") == "Actif" && !sawLive) {
            const auto v = Vehicle();
            sawLive = v["suivi_live"] == 1 && v["statut"] == "En service";
        }
        if (run.Seconds() >= 100) run.sim.speed = 0;
        if (run.Seconds() >= 102) run.state->Set(key::kFinish, true);
    });
    h.Run(driverToken);

    ASSERT_EQ(S(h.state, "phase"), "Termine") << S(h.state, "info");
    EXPECT_EQ(S(h.state, "statut"), "Disponible");
    EXPECT_EQ(S(h.state, "numero"), "112");
    EXPECT_FALSE(Flag(h.state, "uncertain"));
    EXPECT_TRUE(sawLive) << "the fleet showed the vehicle live during the service";

    // The engine's confirmed kilometres are the Cloud's, to the last digit.
    const double engineKm = h.state->Real("km");
    EXPECT_NEAR(engineKm, (2000.0 - 80.0) / 1000.0, 1e-9) << "x = 80 at the start, 2000 when the bus stopped";
    const auto stats = client.Get("/api/conducteur/statistiques", driverToken).json;
    EXPECT_EQ(stats["nombre_services"], 1);
    EXPECT_EQ(stats["services_termines"], 1);
    EXPECT_NEAR(stats["km_total"].get<double>(), engineKm, 1e-9);
    const auto v = Vehicle();
    EXPECT_NEAR(v["kilometrage_total"].get<double>(), 5000 + engineKm, 5e-4);  // shown with three decimals
    EXPECT_EQ(v["statut"], "Disponible");
    EXPECT_EQ(v["suivi_live"], 0);
    EXPECT_TRUE(client.Get("/api/conducteur/recuperation", driverToken).json["services"].empty());
}

TEST_F(EngineAgainstRealCloud, AnInterruptedServiceIsClosedByTheNextRunAfterThirtySeconds) {
    // An engine on another PC opened a service, reported once, and vanished.
    const std::string id = Guid::New().Hyphenated();
    ASSERT_EQ(client
                  .Post("/api/conducteur/service",
                        json{{"service_id", id},
                             {"numero_omsi", "101"},
                             {"fichier_bus", "vehicles/man/bus.bus"},
                             {"numero_parc", "112"},
                             {"conflit_confirme", false}},
                        driverToken)
                  .status,
              200);
    ASSERT_EQ(client
                  .Post("/api/conducteur/telemetrie",
                        json{{"service_id", id}, {"seq", 1}, {"km_local", 0.35}, {"statut", "En service"}}, driverToken)
                  .status,
              200);

    // This run finds it locked, offers the closing only after 30 s without a
    // report, and closes it when the driver confirms with the simulator shut.
    h.sim.plugin = false;
    h.sim.telemetry = false;
    h.processes.byPid.clear();
    double offeredAt = -1;
    std::string shownId, shownNumero, shownStatut;
    h.OnStep([&](Harness& run) {
        if (S(run.state, "phase") == "Recuperation" && Flag(run.state, "recoveryReady") && offeredAt < 0) {
            offeredAt = run.Seconds();
            shownId = S(run.state, "recoveryId");
            shownNumero = S(run.state, "numero");
            shownStatut = S(run.state, "statut");
            run.state->Set("recover", shownId);
        }
    });
    h.Run(driverToken);
    ASSERT_EQ(S(h.state, "phase"), "Termine") << S(h.state, "info");
    EXPECT_EQ(h.History("phase").front(), "Recuperation");
    EXPECT_EQ(shownId, id);
    EXPECT_EQ(shownNumero, "112");
    EXPECT_EQ(shownStatut, "A verifier");
    EXPECT_TRUE(h.Saw("info", "Service deja actif : attendez 30 s sans releve ou terminez sur le PC initial."));
    EXPECT_EQ(S(h.state, "info"), "Service interrompu cloture. Rearmement automatique.");
    EXPECT_TRUE(Flag(h.state, "idleSeen"));
    EXPECT_GE(offeredAt, 30);
    EXPECT_LT(offeredAt, 40);
    EXPECT_NEAR(h.state->Real("km"), 0.35, 1e-9);
    EXPECT_TRUE(client.Get("/api/conducteur/recuperation", driverToken).json["services"].empty());
    EXPECT_EQ(client.Get("/api/conducteur/statistiques", driverToken).json["services"][0]["etat"], "Cloture");
    EXPECT_NEAR(Vehicle()["kilometrage_total"].get<double>(), 5000.35, 1e-9);
}

// norvale-engine-runner as a child process, its output in a file; killed if
// the test leaves it running.
class RunnerProcess {
public:
    RunnerProcess(const std::vector<std::string>& args, const std::filesystem::path& output) {
        std::vector<std::string> argv{NORVALE_ENGINE_RUNNER};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> pointers;
        for (auto& a : argv) pointers.push_back(a.data());
        pointers.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        const int rc = posix_spawn(&pid_, pointers[0], &actions, nullptr, pointers.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) pid_ = -1;
    }
    ~RunnerProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    RunnerProcess(const RunnerProcess&) = delete;
    RunnerProcess& operator=(const RunnerProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    void Signal(int signal) const { kill(pid_, signal); }
    // The wait status once the runner has ended within the limit.
    std::optional<int> WaitFor(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        do {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < deadline);
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
};

std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A supervisor's SIGTERM while a service is open: the runner asks the run to
// stop, which the open service ignores, and leaves within the client's 2.5 s
// instead of holding its supervisor's output; the service stays locked on the
// Cloud for the next run's recovery.
TEST_F(EngineAgainstRealCloud, TheRunnerLeavesAnOpenServiceToRecoveryWhenTerminated) {
    test_support::ScratchFolder folder;
    const auto telemetry = folder.Path() / "telemetry.json";
    const auto tokenFile = folder.Path() / "token";
    platform::WriteFileAtomic(tokenFile, driverToken + "\n");
    const auto output = folder.Path() / "runner.out";
    std::uint16_t port = 0;
    {
        const auto probe = platform::BindLoopbackReceiver(0);
        ASSERT_TRUE(probe.receiver) << probe.message;
        port = probe.receiver->Port();
    }
    RunnerProcess runner({"--origin", server.Origin(), "--ca-bundle", server.CaFile().string(), "--token-file",
                          tokenFile.string(), "--telemetry", telemetry.string(), "--port", std::to_string(port),
                          "--mutex", "Local\\NorvaleRunnerTerm-" + Guid::New().Compact()},
                         output);
    ASSERT_TRUE(runner.Started());

    // The plugin and openOMSI on a duty, as real time goes by, until the service is open.
    const auto pid = std::to_string(platform::CurrentProcessId());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool active = false;
    for (double x = 0; !active && std::chrono::steady_clock::now() < deadline; x += 5) {
        const nlohmann::json signal{{"source", "norvale"},
                                    {"version", 1},
                                    {"number", h.sim.number},
                                    {"bus_file", h.sim.busFile},
                                    {"map", "Grundorf"}};
        platform::SendLoopbackDatagram(port, signal.dump());
        const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        platform::WriteFileAtomic(telemetry, R"({"updated": )" + std::to_string(now) + R"(, "pid": )" + pid +
                                                 R"(, "player": {"x": )" + std::to_string(x) +
                                                 R"(, "y": 0}, "duty": {"line": "12"}})");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        active = ReadAll(output).find("phase : Actif") != std::string::npos;
    }
    ASSERT_TRUE(active) << ReadAll(output);
    ASSERT_EQ(client.Get("/api/conducteur/recuperation", driverToken).json["services"].size(), 1u);

    const auto asked = std::chrono::steady_clock::now();
    runner.Signal(SIGTERM);
    const auto status = runner.WaitFor(std::chrono::seconds(15));
    ASSERT_TRUE(status.has_value()) << "the runner outlived its SIGTERM\n" << ReadAll(output);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2)) << "the run was given its time";
    ASSERT_TRUE(WIFEXITED(*status)) << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 128 + SIGTERM);
    const std::string out = ReadAll(output);
    EXPECT_NE(out.find("un service ouvert reste a cloturer par la recuperation"), std::string::npos) << out;
    EXPECT_EQ(out.find(driverToken), std::string::npos) << "the token never shows";
    const auto locked = client.Get("/api/conducteur/recuperation", driverToken).json["services"];
    ASSERT_EQ(locked.size(), 1u) << "the service is left to recovery";
    EXPECT_EQ(locked[0]["numero"], "112");
}

}  // namespace
}  // namespace norvale::engine
