/*
 * Runs the engine in a harness with a fake cloud and checks how it starts or refuses to start. The
 * tests prepare the harness, call Run, then look at the final state, the phases and infos seen on
 * the way, and what the cloud recorded. The expected order is telemetry path, mutex, UDP port,
 * token, then the first synchronisation request, whose answer must be acceptable before the run
 * waits for the game. Whatever was taken on the way must be given back by the end.
 */
#include <gtest/gtest.h>

#include "engine/engine_run.h"
#include "engine/tests/engine_harness.h"
#include "platform/platform_constants.h"
#include "test_support/scoped_environment.h"

namespace norvale::engine {
namespace {

using testing::FakeCloud;
using testing::Harness;
using testing::kToken;

// Method and path together are the key under which a row scripts the answer to this request.
const std::string kSync = "GET /api/conducteur/synchronisation";

// The first two rows break several conditions at once to fix the order: with the mutex taken, the
// port taken and a bad token, the mutex must be the one reported.
TEST(StartUp, RefusalsComeInTheirOrderAndReleaseWhatWasTaken) {
    // calls is the number of cloud requests made by the end: 0 where the refusal comes before the
    // network, 1 where the first answer causes it.
    const struct {
        const char* name;
        bool mutexTaken;
        bool portTaken;
        std::string token;
        std::function<void(FakeCloud&)> cloud;
        std::string info;
        std::size_t calls;
    } cases[] = {
        {"mutex before everything",
         true,
         true,
         "short",
         {},
         "Synchronisation Admin ou autre pilote deja actif. Arretez-le avant le test.",
         0},
        {"port before the token", false, true, "short", {}, "Port UDP 48753 occupe. Arretez les autres recepteurs.", 0},
        {"63 digits", false, false, std::string(63, 'a'), {}, "Session invalide.", 0},
        {"a letter beyond f", false, false, std::string(63, 'a') + "g", {}, "Session invalide.", 0},
        {"version 2", false, false, kToken, [](FakeCloud& c) { c.version = 2; }, "API beta.8.6 requise.", 1},
        {"version as text 2", false, false, kToken, [](FakeCloud& c) { c.version = "2"; }, "API beta.8.6 requise.", 1},
        {"no version", false, false, kToken, [](FakeCloud& c) { c.version = nullptr; }, "API beta.8.6 requise.", 1},
        {"unknown mode", false, false, kToken, [](FakeCloud& c) { c.mode = "prive"; }, "API beta.8.6 requise.", 1},
        {"failure text with the token masked", false, false, kToken,
         [](FakeCloud& c) {
             // Masking runs up to the next blank, so the bracket right after the token disappears
             // with it. It also covers the unrelated word abc, and turns "bearer" and its tab into
             // "Bearer" and one space.
             c.Once(kSync, FakeCloud::Fail(0, "Echec TLS (Authorization: Bearer " + kToken + ") ; bearer\tabc fin"));
         },
         "Echec TLS (Authorization: Bearer [MASQUE] ; Bearer [MASQUE] fin", 1},
        {"any other failure of the call, masked too", false, false, kToken,
         [](FakeCloud& c) {
             // Throws a plain runtime_error instead of using Fail, so the masking must also cover
             // exceptions of other types. BEARER and its two blanks come out as "Bearer" and one.
             c.Once(kSync, [](const FakeCloud::Call&) -> nlohmann::ordered_json {
                 throw std::runtime_error("en-tete BEARER  " + kToken + " rejete");
             });
         },
         "en-tete Bearer [MASQUE] rejete", 1},
        {"refused session keeps its text", false, false, kToken,
         [](FakeCloud& c) { c.Once(kSync, FakeCloud::Fail(401, "Session expiree.")); }, "Session expiree.", 1},
    };
    for (const auto& c : cases) {
        Harness h;
        h.mutexTaken = c.mutexTaken;
        h.portTaken = c.portTaken;
        // Calling an empty std::function throws, so the rows written with {} keep the fake cloud's
        // defaults.
        if (c.cloud) c.cloud(h.cloud);
        h.Run(c.token);
        EXPECT_EQ(S(h.state, "phase"), "Erreur") << c.name;
        EXPECT_EQ(S(h.state, "info"), c.info) << c.name;
        EXPECT_FALSE(Flag(h.state, "uncertain")) << c.name;
        EXPECT_EQ(h.cloud.calls.size(), c.calls) << c.name;
        // Groups as (mutexTaken || portTaken) ? 0 : 1. A bad token still expects 1, because the
        // listener is bound before the token is checked.
        EXPECT_EQ(h.listenerBound, c.mutexTaken || c.portTaken ? 0 : 1) << c.name;
        EXPECT_FALSE(h.mutexHeldAtEnd) << c.name;
        EXPECT_FALSE(h.listenerOpenAtEnd) << c.name;
        // Expected even in the rows with 0 calls, where no request was sent.
        EXPECT_TRUE(h.cloud.forgotten) << c.name;
    }
}

TEST(StartUp, EveryRequestCarriesTheTokenTheRunChecked) {
    // 32 + 32 gives 64 hexadecimal characters. The capitals matter: a run that lower-cased the
    // token after checking it would fail the comparisons below.
    const std::string token = std::string(32, 'A') + std::string(32, '7');
    Harness h;
    h.OnStep([](Harness& run) {
        if (run.Seconds() >= 30) run.state->Set(key::kStop, true);
    });
    h.Run(token);
    // Without this, the loop below would pass on an empty list.
    ASSERT_FALSE(h.cloud.carried.empty());
    EXPECT_EQ(h.cloud.tokens, std::vector<std::string>{token});
    for (const std::string& carried : h.cloud.carried) EXPECT_EQ(carried, token);
    EXPECT_TRUE(h.cloud.forgotten);
}

TEST(StartUp, WithoutATelemetryPathTheProfileFileIsUsedOrTheRunRefusesToStart) {
    {
        // No profile to find the file in: refused before anything is taken.
        test_support::ScopedEnvironment home(platform::kUserProfileVariable, std::nullopt);
        Harness h;
        h.passTelemetryPath = false;
        h.Run();
        EXPECT_EQ(S(h.state, "phase"), "Erreur");
        EXPECT_EQ(S(h.state, "info"), "Fichier de telemetrie inconnu : profil utilisateur introuvable.");
        // Unlike the table's refusals, this one comes before even the mutex is tried.
        EXPECT_EQ(h.mutexAcquired, 0);
        EXPECT_TRUE(h.cloud.calls.empty());
    }
    {
        // The harness writes the samples into <profile>/.openomsi/telemetry.json:
        // a duty in them is what lets the service start, so the run read them.
        Harness h;
        // Needs h.folder, so the harness comes first here. Locals are destroyed in reverse order,
        // so the variable is restored before the harness goes.
        test_support::ScopedEnvironment home(platform::kUserProfileVariable, h.folder.string());
        h.passTelemetryPath = false;
        h.AssociateDefault();
        h.processes.byPid.clear();
        h.FinishAt(0);
        h.Run();
        // The run ends in Termine, so the service start has to be looked for among the earlier
        // phases.
        EXPECT_TRUE(h.Saw("phase", "Prise de service"));
        EXPECT_EQ(S(h.state, "phase"), "Termine");
    }
}

TEST(StartUp, AcceptedAnswerLeadsToTheWaitingPhaseWithTheAssociationCount) {
    const struct {
        const char* name;
        std::string token;
        std::function<void(FakeCloud&)> cloud;
        std::string firstWaiting;
    } cases[] = {
        {"upper-case token, mode in capitals, no identifications", std::string(64, 'F'),
         [](FakeCloud& c) {
             c.mode = "PERSONNEL";
             c.omitIdentifications = true;
         },
         "0 associations - lancez openOMSI normalement."},
        {"null rows do not count", kToken,
         [](FakeCloud& c) {
             c.version = 1.0;
             // Three rows, one of them null, give 2. The B7 row counts although it has neither
             // numero_omsi nor fichier_bus.
             c.identifications = nlohmann::ordered_json::parse(
                 R"([{"numero":"A12","numero_omsi":"101","fichier_bus":"a.bus"},null,{"numero":"B7"}])");
         },
         "2 associations - lancez openOMSI normalement."},
    };
    for (const auto& c : cases) {
        Harness h;
        c.cloud(h.cloud);
        h.sim.plugin = false;
        h.StopAt(4);
        h.Run(c.token);
        // The whole list is compared, so one extra phase between waiting and stopping would fail.
        EXPECT_EQ(h.History("phase"), (std::vector<std::string>{"Attente", "Arrete"})) << c.name;
        const auto info = h.History("info");
        // front() on an empty vector is undefined, so the test has to stop here if no info was
        // recorded.
        ASSERT_FALSE(info.empty()) << c.name;
        EXPECT_EQ(info.front(), c.firstWaiting) << c.name;
        EXPECT_EQ(S(h.state, "info"), "Synchronisation arretee.") << c.name;
        EXPECT_FALSE(h.mutexHeldAtEnd) << c.name;
        EXPECT_FALSE(h.listenerOpenAtEnd) << c.name;
    }
}

}  // namespace
}  // namespace norvale::engine
