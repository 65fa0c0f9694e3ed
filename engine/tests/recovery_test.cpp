/*
 * Runs the engine against a fake Cloud that lists services left locked, and checks when such a
 * service is offered for closing, closed, retried or given up. Each test prepares the Cloud's list
 * and any scripted failures, hooks a step function that plays the driver or an administrator, then
 * calls Run, which returns once the engine's loop has ended. The checks afterwards read the final
 * state table, the history of its values and the recorded calls with their times in simulated
 * seconds. Hooks and scripted answers must be in place before Run.
 */
#include <gtest/gtest.h>

#include "engine/tests/engine_harness.h"

namespace norvale::engine {
namespace {

using testing::FakeCloud;
using testing::Harness;
using json = nlohmann::ordered_json;

const std::string kPoll = "GET /api/conducteur/recuperation";
const std::string kClose = "POST /api/conducteur/recuperation";
const std::string kLockedId = "5f0c2a4e-8d7b-4c1e-9a3f-0b6d2e8c7a15";

// `recuperable` decides the offer: 1 lets the engine raise recoveryReady, while 0 keeps the
// service listed but not closable.
json Row(int recuperable) {
    return {{"service_id", kLockedId}, {"numero", "A12"}, {"km_local", 3.25}, {"recuperable", recuperable}};
}

// One locked service and no game on this PC.
void OneLockedService(Harness& h, int recuperable = 1) {
    // A running game makes the engine refuse a closing, so a test that wants one to go through
    // needs the process table empty.
    h.processes.byPid.clear();
    h.sim.plugin = false;
    h.sim.telemetry = false;
    h.cloud.locked = json::array({Row(recuperable)});
}

// The host's closing button: confirms whenever the engine offers it.
void ConfirmClosing(Harness& h, const std::string& id = "") {
    // Confirms only while `recover` is empty, so a request the engine still holds is not written
    // over. Once the engine clears it, a later step confirms again if the closing is still
    // offered, which is how the tests with a refused closing reach their second attempt. An empty
    // `id` means the id the engine shows.
    h.OnStep([id](Harness& h) {
        if (S(h.state, "phase") == "Recuperation" && Flag(h.state, "recoveryReady") && S(h.state, "recover").empty()) {
            h.state->Set(key::kRecover, id.empty() ? S(h.state, "recoveryId") : id);
        }
    });
}

// Simulated seconds of each recorded call, in the order they were made, so a test can compare a
// whole polling rhythm at once.
std::vector<double> Times(const Harness& h, const std::string& call) {
    std::vector<double> out;
    for (const auto& c : h.cloud.Calls(call)) out.push_back(c.at);
    return out;
}

class RecoveryTest : public ::testing::Test {
protected:
    void SetUp() override { OneLockedService(h); }
    Harness h;
};

TEST_F(RecoveryTest, ClosesTheListedServiceOnTheDriversConfirmation) {
    h.OnStep([](Harness& h) {
        // The host copies the id; its letter case does not matter.
        if (Flag(h.state, "recoveryReady") && S(h.state, "recover").empty() && S(h.state, "phase") == "Recuperation") {
            std::string id = S(h.state, "recoveryId");
            // The cast to unsigned char is needed because toupper is undefined for negative values
            // other than EOF.
            for (auto& ch : id) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            h.state->Set(key::kRecover, id);
        }
    });
    h.Run();
    EXPECT_EQ(h.History("phase"), (std::vector<std::string>{"Recuperation", "Termine"}));
    EXPECT_TRUE(h.Saw("info", "Service interrompu. Fermez OMSI puis confirmez la cloture."));
    EXPECT_TRUE(h.Saw("info", "Cloture du service interrompu en cours..."));
    EXPECT_EQ(S(h.state, "info"), "Service interrompu cloture. Rearmement automatique.");
    EXPECT_EQ(S(h.state, "numero"), "A12");
    EXPECT_EQ(h.state->Real("km"), 3.25) << "only what the Cloud had confirmed stays";
    EXPECT_EQ(S(h.state, "statut"), "Disponible");
    EXPECT_EQ(S(h.state, "recover"), "");
    EXPECT_TRUE(Flag(h.state, "idleSeen"));
    EXPECT_FALSE(Flag(h.state, "uncertain"));
    ASSERT_EQ(h.cloud.Calls(kClose).size(), 1u);
    EXPECT_EQ(h.cloud.Calls(kClose)[0].body, (json{{"service_id", kLockedId}, {"confirmer", true}}));
    EXPECT_TRUE(h.cloud.locked.empty());
    EXPECT_FALSE(h.mutexHeldAtEnd);
}

TEST_F(RecoveryTest, OffersClosingOnlyWhileTheCloudSaysItMayBeClosed) {
    h.cloud.locked = json::array({Row(0)});
    h.OnStep([](Harness& h) {
        // The polls at 0, 3 and 6 s see a row that may not be closed. The change at 9 s is picked
        // up by the 12 s poll at the latest, before the stop at 14 s.
        if (h.Seconds() >= 9) h.cloud.locked = json::array({Row(1)});
    });
    h.StopAt(14);
    h.Run();
    const auto ready = h.History("recoveryReady");
    ASSERT_GE(ready.size(), 2u);
    EXPECT_EQ(ready.front(), "False");
    EXPECT_EQ(ready.back(), "True");
    EXPECT_TRUE(h.Saw("info", "Service deja actif : attendez 30 s sans releve ou terminez sur le PC initial."));
    EXPECT_TRUE(h.Saw("info", "Service interrompu. Fermez OMSI puis confirmez la cloture."));
    EXPECT_EQ(S(h.state, "phase"), "Arrete");
    EXPECT_EQ(Times(h, kPoll), (std::vector<double>{0, 3, 6, 9, 12})) << "polled every 3 s";
}

TEST_F(RecoveryTest, NeverClosesWhileTheGameRuns) {
    h.processes.byPid[777] = "OpenOMSI";
    ConfirmClosing(h);
    h.OnStep([](Harness& h) {
        // The first request is met at 3 s and refused because the game runs. The game is gone at 5
        // s, exactly when the 2 s wait ends, so the renewed request passes without another poll.
        if (h.Seconds() >= 5) h.processes.byPid.clear();  // the driver closes the game
    });
    h.Run();
    EXPECT_TRUE(h.Saw("info", "Fermez OMSI avant de cloturer le service."));
    EXPECT_TRUE(h.Saw("recover", "")) << "the request is cancelled, the driver confirms again";
    EXPECT_EQ(S(h.state, "phase"), "Termine");
    ASSERT_EQ(h.cloud.Calls(kClose).size(), 1u);
    // After the refusal the engine waits 2 s (not 3 s) before its next look:
    // the confirmation given again at 5 s goes out at once.
    EXPECT_EQ(h.cloud.Calls(kClose)[0].at, 5);
    EXPECT_EQ(Times(h, kPoll), (std::vector<double>{0}));
}

TEST_F(RecoveryTest, AClosingAnswerThatIsNotDisponibleIsRetriedThreeSecondsLater) {
    // Scripted answers are used up in order: the first closing gets a complete answer with the
    // wrong status, the second a 502, and the third the fake's ordinary success. An answer that
    // does not say Disponible is thus treated like a failed call.
    h.cloud.Once(kClose, [](const FakeCloud::Call&) {
        return json{{"service_id", kLockedId}, {"statut", "A verifier"}, {"numero", "A12"}, {"km_local", 3.25}};
    });
    h.cloud.Once(kClose, FakeCloud::Fail(502, "Bad Gateway"));
    ConfirmClosing(h);
    h.Run();
    EXPECT_TRUE(h.Saw("offline", "True"));
    EXPECT_TRUE(h.Saw("info", "Verification Cloud indisponible : nouvel essai automatique."));
    EXPECT_EQ(S(h.state, "phase"), "Termine");
    const auto closes = Times(h, kClose);
    ASSERT_EQ(closes.size(), 3u);
    EXPECT_EQ(closes[1] - closes[0], 3);
    EXPECT_EQ(closes[2] - closes[1], 3);
    EXPECT_EQ(h.cloud.Calls(kPoll).size(), 1u) << "a requested closing stays requested";
    EXPECT_FALSE(Flag(h.state, "offline"));
}

TEST_F(RecoveryTest, AClosingRefusedAsStillActiveWaitsForANewConfirmation) {
    // Unlike a 502, a 409 is a decision by the Cloud, so the engine drops the request instead of
    // repeating it.
    h.cloud.Once(kClose, FakeCloud::Fail(409, "Service encore actif"));
    ConfirmClosing(h);
    h.Run();
    EXPECT_TRUE(h.Saw("info", "Service encore actif. Attente de confirmation."));
    // The request is dropped: the engine polls again and the closing goes out
    // only once the driver has confirmed a second time.
    EXPECT_EQ(Times(h, kClose), (std::vector<double>{3, 9}));
    // The whole rhythm is poll at 0, refused closing at 3, new poll at 6, accepted closing at 9.
    EXPECT_EQ(Times(h, kPoll), (std::vector<double>{0, 6}));
    EXPECT_EQ(S(h.state, "phase"), "Termine");
}

TEST_F(RecoveryTest, ARequestNamingAnotherServiceIsIgnored) {
    // The id differs from the listed one, so the request must never lead to a closing call, and
    // the run goes on until the stop at 10 s.
    ConfirmClosing(h, "0a0a0a0a-0000-4000-8000-000000000000");
    h.StopAt(10);
    h.Run();
    EXPECT_TRUE(h.cloud.Calls(kClose).empty());
    EXPECT_EQ(S(h.state, "phase"), "Arrete");
    EXPECT_EQ(S(h.state, "info"), "Synchronisation arretee.");
}

TEST(Recovery, RefusalsEndTheRunWithTheirCode) {
    for (const std::string& call : {kPoll, kClose}) {
        // 409 is left out because it does not end the run: on a closing it leads back to polling.
        for (int code : {400, 401, 403, 404}) {
            Harness h;
            OneLockedService(h);
            ConfirmClosing(h);
            // For the poll the refusal comes before anything is offered; for the closing, the poll
            // succeeds first and ConfirmClosing then triggers the refused call.
            h.cloud.Once(call, FakeCloud::Fail(code, "refus"));
            h.Run();
            EXPECT_EQ(S(h.state, "phase"), "Erreur") << call << " " << code;
            EXPECT_EQ(S(h.state, "info"), "Recuperation indisponible HTTP " + std::to_string(code) +
                                              " : reconnectez-vous ou verifiez le Worker.")
                << call << " " << code;
            // This run has not tried to start a service of its own, so no reservation is in doubt.
            EXPECT_FALSE(Flag(h.state, "uncertain")) << call << " " << code;
            EXPECT_FALSE(h.mutexHeldAtEnd);
        }
    }
}

TEST(Recovery, FailuresWithoutAnAnswerAreRetriedOffline) {
    // Code 0 stands for a call that got no HTTP answer; it is handled like a server error.
    for (int code : {0, 500, 503}) {
        Harness x;
        x.processes.byPid.clear();
        x.sim.plugin = false;
        x.cloud.Once(kPoll, FakeCloud::Fail(code, "indisponible"));
        x.StopAt(5);
        x.Run();
        EXPECT_TRUE(x.Saw("offline", "True")) << code;
        EXPECT_TRUE(x.Saw("info", "Verification Cloud indisponible : nouvel essai automatique.")) << code;
        EXPECT_EQ(x.cloud.Calls(kPoll).size(), 2u) << code;
        EXPECT_EQ(x.cloud.Calls(kPoll)[1].at, 3) << code;
        // The phase is first written after a poll has been answered, so the failed one leaves no
        // trace in its history.
        EXPECT_EQ(x.History("phase").front(), "Attente") << "the second poll found nothing locked: " << code;
        EXPECT_EQ(S(x.state, "offline"), "False") << code;
    }
}

TEST(Recovery, ALockReleasedElsewhereEndsTheRunAndRemembersTheGame) {
    const struct {
        const char* name;
        bool gameRunning;
        std::string servicePid;
        bool idleSeen;
    } cases[] = {
        {"game still running", true, "4242", false},
        {"game closed, no sample", false, "", true},
    };
    for (const auto& c : cases) {
        Harness x;
        x.processes.byPid.clear();
        if (c.gameRunning) x.processes.byPid[4242] = "Omsi";
        x.sim.plugin = false;
        x.sim.telemetry = c.gameRunning;
        x.cloud.locked = json::array({Row(0)});
        // The lock disappears after the first poll has seen it. Without that first sight the run
        // would wait for a bus instead of ending as released elsewhere.
        x.OnStep([](Harness& h) { h.cloud.locked = json::array(); });
        x.Run();
        EXPECT_EQ(S(x.state, "phase"), "Termine") << c.name;
        EXPECT_EQ(S(x.state, "info"), "Verrou deja libere. Fermez OMSI avant un nouveau service.") << c.name;
        EXPECT_EQ(S(x.state, "statut"), "Disponible") << c.name;
        // With the game still open its pid is kept and idleSeen stays false; with no game the pid
        // is empty and idleSeen is true at once.
        EXPECT_EQ(S(x.state, "servicePid"), c.servicePid) << c.name;
        EXPECT_EQ(Flag(x.state, "idleSeen"), c.idleSeen) << c.name;
        EXPECT_FALSE(Flag(x.state, "uncertain")) << c.name;
    }
}

TEST_F(RecoveryTest, SeveralLockedServicesAreShownAndPolledUntilResolved) {
    json second = Row(1);
    second["service_id"] = "6a1d3b5f-9e8c-4d2f-8b4a-1c7e3f9d8b26";
    h.cloud.locked = json::array({Row(1), second});
    h.OnStep([](Harness& h) {
        // The request is written whether or not closing is offered, so the absence of a closing
        // call comes from the engine's own check and not from a cautious driver.
        if (S(h.state, "phase") == "Recuperation") h.state->Set(key::kRecover, S(h.state, "recoveryId"));
        if (h.Seconds() >= 6) h.cloud.locked = json::array();  // an administrator released both
    });
    h.Run();
    EXPECT_TRUE(h.Saw("info", "Plusieurs services verrouilles : contactez Admin."));
    EXPECT_FALSE(h.Saw("recoveryReady", "True"));
    EXPECT_FALSE(h.Saw("offline", "True"));
    EXPECT_TRUE(h.cloud.Calls(kClose).empty()) << "neither lock is closed from here";
    EXPECT_EQ(S(h.state, "phase"), "Termine");
    EXPECT_EQ(S(h.state, "info"), "Verrou deja libere. Fermez OMSI avant un nouveau service.");
}

TEST_F(RecoveryTest, StopEndsTheLoop) {
    // A row that may not be closed keeps the loop polling, so only the stop can end this run.
    h.cloud.locked = json::array({Row(0)});
    h.StopAt(3);
    h.Run();
    EXPECT_EQ(h.History("phase"), (std::vector<std::string>{"Recuperation", "Arrete"}));
    EXPECT_EQ(S(h.state, "info"), "Synchronisation arretee.");
    EXPECT_FALSE(Flag(h.state, "uncertain"));
}

}  // namespace
}  // namespace norvale::engine
