// The real engine reaching the real norvale-cloud through a loopback proxy
// that refuses, stalls and cuts connections: the service goes on by itself
// once the network is back, and every kilometre the engine holds as confirmed
// is the Cloud's, counted once. The stalls wait on the engine's real time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "engine/tests/fault_proxy.h"
#include "engine/tests/real_cloud_fixture.h"

namespace norvale::engine {
namespace {

using testing::FaultProxy;
using testing::Harness;

class EngineThroughFaultyNetwork : public EngineAgainstRealCloud {
protected:
    void SetUp() override {
        EngineAgainstRealCloud::SetUp();
        // The engine's own time-out (8 s): a shorter one would fail calls of a
        // server slowed down by the sanitizers on a loaded machine.
        call = cloud::MakeEngineCall({"https://127.0.0.1:" + std::to_string(proxy.Port()), server.CaFile().string()});
        h.call = call.get();
    }

    FaultProxy proxy{server.Port()};
};

TEST_F(EngineThroughFaultyNetwork, TheServiceResumesByItselfAndNoConfirmedKilometreIsLost) {
    // Simulated seconds; the service opens within the first 5 s, a report
    // goes out every 10 s, the bus stops at 140 s and the driver ends at 160 s.
    const struct {
        double from;
        double to;
        FaultProxy::Mode mode;
    } faults[] = {
        {20, 45, FaultProxy::Mode::Refuse},
        {60, 85, FaultProxy::Mode::LoseAnswer},    // stored, not acknowledged: the resend must count nothing
        {100, 125, FaultProxy::Mode::Stall},       // each call waits out the engine's time-out
        {160, 185, FaultProxy::Mode::LoseAnswer},  // the final report too, after the service has closed
    };
    h.sim.speed = 20;
    bool uncertain = false;
    h.OnStep([&](Harness& run) {
        FaultProxy::Mode mode = FaultProxy::Mode::Pass;
        for (const auto& f : faults) {
            if (run.Seconds() >= f.from && run.Seconds() < f.to) mode = f.mode;
        }
        proxy.SetMode(mode);
        uncertain = uncertain || Flag(run.state, key::kUncertain);
        if (run.Seconds() >= 140) run.sim.speed = 0;
        if (run.Seconds() >= 160) run.state->Set(key::kFinish, true);
    });
    h.Run(driverToken);
    proxy.SetMode(FaultProxy::Mode::Pass);

    ASSERT_EQ(S(h.state, "phase"), "Termine") << S(h.state, "info");
    EXPECT_EQ(S(h.state, "statut"), "Disponible");
    EXPECT_FALSE(uncertain);
    // Every kind of fault met the run.
    EXPECT_GT(proxy.Accepted(FaultProxy::Mode::Refuse), 0);
    EXPECT_GT(proxy.Accepted(FaultProxy::Mode::Stall), 0);
    EXPECT_GE(proxy.AnswersCut(), 2);
    EXPECT_TRUE(h.Saw("info", "Cloud non confirme : nouvel essai automatique. Km affiches = confirmes."));

    // Nothing lost: the whole distance driven in service (x = 80 at the start,
    // 2800 when the bus stopped), confirmed, and the Cloud's figures the same.
    const double engineKm = h.state->Real("km");
    EXPECT_NEAR(engineKm, (2800.0 - 80.0) / 1000.0, 1e-9);
    const auto stats = client.Get("/api/conducteur/statistiques", driverToken).json;
    EXPECT_EQ(stats["nombre_services"], 1);
    EXPECT_EQ(stats["services_termines"], 1);
    EXPECT_NEAR(stats["km_total"].get<double>(), engineKm, 1e-9);
    const auto v = Vehicle();
    EXPECT_NEAR(v["kilometrage_total"].get<double>(), 5000 + engineKm, 5e-4);  // shown with three decimals
    EXPECT_EQ(v["statut"], "Disponible");
}

}  // namespace
}  // namespace norvale::engine
