/*
 * Plays whole services against a fake Cloud and checks what is counted, what is reported and how
 * the run ends. Positions come either from scripted samples or from the simulator's own motion;
 * the engine turns them into numbered reports 10 s apart, and the fake records each one. Scripted
 * failures and edited answers are queued before Run and used in order. The rule behind most of the
 * checks is that the table shows a figure only after the Cloud has confirmed it, and that an
 * unconfirmed call is repeated unchanged.
 */
#include <gtest/gtest.h>

#include <regex>

#include "engine/tests/engine_harness.h"

namespace norvale::engine {
namespace {

using testing::FakeCloud;
using testing::Harness;
using json = nlohmann::ordered_json;

const std::string kStart = "POST /api/conducteur/service";
const std::string kReport = "POST /api/conducteur/telemetrie";

// One telemetry sample written at simulated second `at`, stamped `stamp`
// seconds after the run's start.
struct Sample {
    double at;
    // Separate from `at` so that a case can set the gap the engine measures: written at 2 and 14 s
    // but stamped 2 and 15, two samples are 13 s apart.
    double stamp;
    double x;
    std::int64_t pid = 4242;
    bool paused = false;
};

// A hub duty whose samples follow `samples` instead of the simulator's motion.
void Schedule(Harness& h, std::vector<Sample> samples) {
    h.AssociateDefault();
    h.sim.telemetry = false;
    // Taken before the run begins, so the stamps are offsets from its first instant.
    const double start = h.UnixNow();
    h.OnStep([samples, start, next = std::size_t{0}](Harness& x) mutable {
        // Writes every sample that has come due, so none is skipped when a step passes over its
        // time. The samples must be sorted by `at`, since the loop stops at the first one still in
        // the future.
        while (next < samples.size() && samples[next].at <= x.Seconds()) {
            const Sample& s = samples[next++];
            x.WriteSample(start + s.stamp, s.pid, s.x, 0, "12", s.paused);
        }
    });
}

std::vector<json> Reports(const Harness& h) {
    std::vector<json> out;
    for (const auto& c : h.cloud.Calls(kReport)) out.push_back(c.body);
    return out;
}

TEST(Service, DistanceCountsOnlyPlausibleStepsBetweenTwoSamplesInService) {
    // The speed limit lies between 45.2 and 45.3 m/s, and the longest accepted gap is at least 12
    // s but under 13 s. A dropped stretch still moves the reference point: after the jump to 453
    // m, the sample at 553 m adds 0.1 km. A repeated stamp does not move it: 5000 m is ignored and
    // 400 to 800 m counts in full. A pause costs the stretches on both sides of the paused sample,
    // leaving only 200 to 300 m.
    const struct {
        const char* name;
        std::vector<Sample> samples;
        double finishAt;
        double km;
    } cases[] = {
        {"452 m in 10 s", {{2, 2, 0}, {12, 12, 452}}, 16, 0.452},
        {"453 m in 10 s, then counting resumes there", {{2, 2, 0}, {12, 12, 453}, {22, 22, 553}}, 26, 0.1},
        {"13 s between samples", {{2, 2, 0}, {14, 15, 100}, {24, 25, 200}}, 26, 0.1},
        {"12 s between samples", {{2, 2, 0}, {14, 14, 100}}, 16, 0.1},
        {"no distance from a paused sample",
         {{2, 2, 0}, {12, 12, 100, 4242, true}, {22, 22, 200}, {32, 32, 300}},
         36,
         0.1},
        {"a repeated stamp changes nothing", {{2, 2, 0}, {12, 12, 400}, {14, 12, 5000}, {22, 22, 800}}, 26, 0.8},
        // 0.000025 km claims 0.00002: a half goes to the even fifth decimal,
        // as the Cloud rounds the totals it shows.
        {"25 mm rounds half to even", {{2, 2, 0}, {12, 12, 0.025}}, 16, 0.00002},
        {"a new simulator process stops the count for good",
         {{2, 2, 0}, {12, 12, 100, 999}, {22, 22, 200, 999}, {32, 32, 300}, {42, 42, 400}},
         46,
         0.0},
    };
    for (const auto& c : cases) {
        Harness h;
        Schedule(h, c.samples);
        h.FinishAt(c.finishAt);
        h.Run();
        ASSERT_EQ(S(h.state, "phase"), "Termine") << c.name;
        EXPECT_NEAR(h.cloud.confirmedKm, c.km, 1e-9) << c.name;
        // The Cloud's total and the table's must both match, because a stretch counted but never
        // confirmed would show in neither.
        EXPECT_NEAR(h.state->Real("km"), c.km, 1e-9) << c.name;
        EXPECT_EQ(h.cloud.finalStatus, "Disponible") << c.name;
    }
}

TEST(Service, StatusFollowsTheSimulator) {
    Harness h;
    // One status per report: the paused sample gives En pause, the next one En service, and pid
    // 999 gives A verifier. The return of pid 4242 at 42 s does not lift it; only the end asked at
    // 50 s brings Disponible.
    Schedule(h, {{2, 2, 0}, {12, 12, 100, 4242, true}, {22, 22, 200}, {32, 32, 300, 999}, {42, 42, 400}});
    h.FinishAt(50);
    h.Run();
    std::vector<std::string> statuses;
    for (const auto& r : Reports(h)) statuses.push_back(r["statut"].get<std::string>());
    EXPECT_EQ(statuses, (std::vector<std::string>{"En pause", "En service", "A verifier", "A verifier", "Disponible"}));
    EXPECT_EQ(S(h.state, "statut"), "Disponible");
}

TEST(Service, AnotherBusDuringTheServiceTurnsItToAVerifierForGood) {
    Harness h;
    h.AssociateDefault();
    h.sim.speed = 20;
    // Bus 202 is named for 4 s only, and the first bus is back long before the end at 40 s, so the
    // later A verifier reports show that the change sticks.
    h.OnStep([](Harness& x) { x.sim.number = x.Seconds() >= 16 && x.Seconds() < 20 ? "202" : "101"; });
    h.FinishAt(40);
    h.Run();
    const auto reports = Reports(h);
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports[0]["statut"], "En service");
    EXPECT_EQ(reports[1]["statut"], "A verifier");
    EXPECT_EQ(reports[2]["statut"], "A verifier") << "changed is final for the run";
    EXPECT_EQ(reports.back()["statut"], "Disponible");
}

TEST(Service, ReportsStepAtMostFourHundredMetresAndClaimTheEndOnlyWhenAllIsReported) {
    Harness h;
    h.AssociateDefault();
    h.sim.x = -160;  // the first sample the service sees (t = 4) is at 0
    h.sim.speed = 40;
    h.sim.maxX = 1000;
    // The Cloud does not answer the first two reports.
    h.cloud.Once(kReport, FakeCloud::Fail(0, "Delai depasse"));
    h.cloud.Once(kReport, FakeCloud::Fail(503, "Service indisponible"));
    h.FinishAt(32);  // the bus reached 1000 m at t = 30
    h.Run();
    std::vector<std::tuple<std::int64_t, double, std::string>> sent;
    for (const auto& r : Reports(h)) sent.emplace_back(r["seq"], r["km_local"], r["statut"]);
    using R = std::tuple<std::int64_t, double, std::string>;
    // After two failures the third send confirms 0.4 km while the bus already stands at 1000 m.
    // The remaining 0.6 km needs two more reports, 0.8 then 1.0. As 0.2 km is still unreported at
    // 0.8, that report cannot claim Disponible although the end has been asked.
    EXPECT_EQ(sent, (std::vector<R>{{1, 0.4, "En service"},
                                    {1, 0.4, "En service"},
                                    {1, 0.4, "En service"},
                                    {2, 0.8, "A verifier"},
                                    {3, 1.0, "Disponible"}}))
        << "the pending report goes out unchanged until acknowledged";
    EXPECT_EQ(S(h.state, "phase"), "Termine");
    EXPECT_EQ(S(h.state, "info"), "Fin confirmee. Rearmement automatique.");
    EXPECT_EQ(h.state->Real("km"), 1.0);
    EXPECT_EQ(h.state->Integer("seq"), 3);
    EXPECT_FALSE(Flag(h.state, "uncertain"));
    EXPECT_TRUE(h.Saw("info", "Cloud non confirme : nouvel essai automatique. Km affiches = confirmes."));
    const auto calls = h.cloud.Calls(kReport);
    // The spacing holds after failures and during the ending too: neither a retry nor the
    // remaining distance speeds up the reports.
    for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i].at - calls[i - 1].at, 10) << i;
}

TEST(Service, AnAnswerMustEchoTheReport) {
    // Each edit alters one answer. Distance has a tolerance of 0.000001 km, so 0.0000005 passes
    // and 0.00001 fails; the service id and status are compared without regard to case; the
    // sequence number must be equal.
    const struct {
        const char* name;
        std::function<void(json&)> edit;
        bool accepted;
    } cases[] = {
        {"exact echo", [](json&) {}, true},
        {"km within 0.000001", [](json& a) { a["km_local"] = a["km_local"].get<double>() + 0.0000005; }, true},
        {"service id and status in capitals",
         [](json& a) {
             std::string id = a["service_id"];
             for (auto& ch : id) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
             a["service_id"] = id;
             a["statut"] = "EN SERVICE";
         },
         true},
        {"km off by 0.00001", [](json& a) { a["km_local"] = a["km_local"].get<double>() + 0.00001; }, false},
        {"no km", [](json& a) { a.erase("km_local"); }, false},
        {"another seq", [](json& a) { a["seq"] = 2; }, false},
        {"another status", [](json& a) { a["statut"] = "En pause"; }, false},
        {"another service", [](json& a) { a["service_id"] = "00000000-0000-4000-8000-000000000000"; }, false},
        {"not an object", [](json& a) { a = json::array(); }, false},
    };
    for (const auto& c : cases) {
        Harness h;
        h.AssociateDefault();
        h.sim.speed = 10;
        // Only the first report gets the altered answer. The resend is echoed properly, which is
        // why even the rejected cases end in Termine.
        h.cloud.Once(kReport, h.cloud.Edited(c.edit));
        h.FinishAt(16);
        h.Run();
        const auto calls = h.cloud.Calls(kReport);
        ASSERT_GE(calls.size(), 2u) << c.name;
        // An accepted and a rejected answer lead to the same 10 s wait; only the content of the
        // next report differs.
        EXPECT_EQ(calls[1].at - calls[0].at, 10) << c.name;
        if (c.accepted) {
            EXPECT_EQ(calls[1].body["seq"], 2) << c.name;
            EXPECT_FALSE(h.Saw("offline", "True")) << c.name;
        } else {
            EXPECT_EQ(calls[1].body, calls[0].body) << c.name << ": the same report, the same seq";
            EXPECT_TRUE(h.Saw("offline", "True")) << c.name;
            // Nothing of the rejected answer reached the table: its first figures are the resend's.
            ASSERT_FALSE(h.History("km").empty()) << c.name;
            // A leaked answer would show here: the row with the shifted distance would begin
            // 0.00001 km too high, and the one with another seq would begin at 2. The history
            // holds text, hence the conversion.
            EXPECT_NEAR(std::stod(h.History("km").front()), calls[0].body["km_local"].get<double>(), 1e-12) << c.name;
            EXPECT_EQ(h.History("seq").front(), "1") << c.name;
        }
        EXPECT_EQ(S(h.state, "phase"), "Termine") << c.name;
    }
}

TEST(Service, RefusalsStopTheRunAndMarkTheServiceUncertain) {
    const struct {
        const char* name;
        std::string call;
        int code;
        std::string info;
    } cases[] = {
        {"start 400", kStart, 400,
         "Prise de service refusee HTTP 400 ; bus occupe, indisponible, conflit ou compte. Verifiez puis "
         "reconnectez-vous."},
        {"start 401", kStart, 401,
         "Prise de service refusee HTTP 401 ; bus occupe, indisponible, conflit ou compte. Verifiez puis "
         "reconnectez-vous."},
        {"start 403", kStart, 403,
         "Prise de service refusee HTTP 403 ; bus occupe, indisponible, conflit ou compte. Verifiez puis "
         "reconnectez-vous."},
        {"start 404", kStart, 404,
         "Prise de service refusee HTTP 404 ; bus occupe, indisponible, conflit ou compte. Verifiez puis "
         "reconnectez-vous."},
        {"start 409", kStart, 409,
         "Prise de service refusee HTTP 409 ; bus occupe, indisponible, conflit ou compte. Verifiez puis "
         "reconnectez-vous."},
        {"report 409", kReport, 409, "Releve refuse HTTP 409 : arret de securite. Verifier le verrou dans Admin."},
        {"report 401", kReport, 401, "Releve refuse HTTP 401 : arret de securite. Verifier le verrou dans Admin."},
    };
    for (const auto& c : cases) {
        Harness h;
        h.AssociateDefault();
        h.sim.speed = 10;
        // The failure text carries the token, and the exact comparison of `info` below proves that
        // none of the Cloud's text is copied into what the driver reads.
        h.cloud.Once(c.call, FakeCloud::Fail(c.code, "Authorization: Bearer " + testing::kToken));
        // No end is asked for: the refusal alone must finish the run.
        h.Run();
        EXPECT_EQ(S(h.state, "phase"), "Erreur") << c.name;
        // Once a start has been sent, the Cloud may hold the bus whatever the engine was told, so
        // even a refused start leaves the flag set.
        EXPECT_TRUE(Flag(h.state, "uncertain")) << c.name;
        EXPECT_EQ(S(h.state, "info"), "Service potentiellement reserve. Verifier dans Admin. " + c.info) << c.name;
        EXPECT_FALSE(h.mutexHeldAtEnd) << c.name;
        EXPECT_FALSE(h.listenerOpenAtEnd) << c.name;
        EXPECT_TRUE(h.cloud.forgotten) << c.name;
    }
}

TEST(Service, AnUnconfirmedStartIsResentUnchangedAndStopNoLongerCounts) {
    Harness h;
    h.AssociateDefault();
    // The second bus has an association of its own, so a start rebuilt from the current bus could
    // name it. The resends must keep the first one.
    h.cloud.Associate("B7", "202", "vehicles/man/bus.bus");
    h.cloud.Once(kStart, FakeCloud::Fail(0, "Delai depasse"));
    // The vehicle number must come back in the same case, unlike the service id and status of a
    // report.
    h.cloud.Once(kStart, h.cloud.Edited([](json& a) { a["numero"] = "a12"; }));  // fails the echo check
    h.cloud.Once(kStart, FakeCloud::Fail(502, "Bad Gateway"));
    h.OnStep([](Harness& x) {
        if (x.Seconds() >= 6) x.sim.number = "202";  // the driver switched bus meanwhile
        // The first attempt is already out at 5 s, so a service may exist and the stop must not
        // abandon it.
        if (x.Seconds() >= 5) x.state->Set(key::kStop, true);
    });
    // With the first attempt before 5 s and three waits of 10 s, the fourth succeeds before 35 s,
    // so the end is asked of an open service.
    h.FinishAt(40);
    h.Run();
    const auto starts = h.cloud.Calls(kStart);
    ASSERT_EQ(starts.size(), 4u);
    for (std::size_t i = 1; i < starts.size(); ++i) {
        EXPECT_EQ(starts[i].body, starts[0].body) << i;
        EXPECT_EQ(starts[i].at - starts[i - 1].at, 10) << i;
    }
    EXPECT_EQ(starts[0].body["numero_omsi"], "101");
    EXPECT_TRUE(h.Saw("info", "Prise non confirmee : nouvel essai dans 10 s."));
    EXPECT_TRUE(h.Saw("offline", "True"));
    EXPECT_EQ(S(h.state, "phase"), "Termine") << "stop after the first attempt is ignored";
    EXPECT_FALSE(Flag(h.state, "uncertain"));
}

TEST(Service, StopBeforeAnyStartAttemptReservesNothing) {
    Harness h;
    h.AssociateDefault();
    h.OnStep([](Harness& x) {
        // At 2 s no start has been sent, so the stop still counts and there is nothing to mark
        // uncertain.
        if (x.Seconds() >= 2) x.state->Set(key::kStop, true);
    });
    h.Run();
    EXPECT_TRUE(h.cloud.Calls(kStart).empty());
    EXPECT_EQ(S(h.state, "phase"), "Arrete");
    EXPECT_FALSE(Flag(h.state, "uncertain"));
}

TEST(Service, AWholeServiceShowsOnlyConfirmedFigures) {
    Harness h;
    h.AssociateDefault();
    h.sim.speed = 20;
    h.OnStep([](Harness& x) {
        if (x.Seconds() >= 120) x.sim.speed = 0;
        if (x.Seconds() >= 122) x.state->Set(key::kFinish, true);
        // The idle signal comes 2 s after the end was asked; it must be remembered as idleSeen
        // without disturbing the ending.
        if (x.Seconds() >= 124) x.SendIdle();  // the driver leaves the bus
        // Every figure shown must be one the Cloud confirmed.
        EXPECT_LE(x.state->Real("km"), x.cloud.confirmedKm + 1e-12);
    });
    h.Run();
    std::vector<std::string> phases;
    for (const auto& p : h.History("phase")) {
        // The history can hold the same phase several times in a row, so repeats are folded and
        // only the changes are compared.
        if (phases.empty() || phases.back() != p) phases.push_back(p);
    }
    EXPECT_EQ(phases, (std::vector<std::string>{"Attente", "Prise de service", "Actif", "Fin en cours", "Termine"}));
    const auto reports = Reports(h);
    ASSERT_GE(reports.size(), 6u);
    double previous = 0;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        // No call fails in this run, so the numbers rise by one without the repeats a resend would
        // bring.
        EXPECT_EQ(reports[i]["seq"], static_cast<std::int64_t>(i + 1));
        const double km = reports[i]["km_local"];
        EXPECT_GE(km, previous);
        // At 20 m/s a 10 s interval covers 0.2 km, within the 0.4 km a single report may add.
        EXPECT_LE(km - previous, 0.4 + 1e-9);
        previous = km;
    }
    // The service saw the bus from x = 80 (t = 4) to x = 2400 (t = 120).
    EXPECT_NEAR(h.cloud.confirmedKm, 2.32, 1e-9);
    EXPECT_EQ(h.state->Real("km"), h.cloud.confirmedKm);
    EXPECT_EQ(S(h.state, "numero"), "A12");
    EXPECT_EQ(S(h.state, "statut"), "Disponible");
    EXPECT_EQ(S(h.state, "info"), "Fin confirmee. Rearmement automatique.");
    EXPECT_TRUE(Flag(h.state, "idleSeen"));
    EXPECT_FALSE(Flag(h.state, "uncertain"));
    EXPECT_FALSE(Flag(h.state, "offline"));
    // The run starts at 08:00:00 UTC and lasts about two minutes; the driver
    // reads the harness zone's time, two hours ahead.
    bool confirmedTime = false;
    for (const auto& info : h.History("info")) {
        // One match is enough, since other messages share this history. regex_match tests the
        // whole text, so an addition before or after the time would fail.
        confirmedTime =
            confirmedTime || std::regex_match(info, std::regex("Dernier releve confirme : 10:0[0-3]:\\d{2}"));
    }
    EXPECT_TRUE(confirmedTime);
    EXPECT_FALSE(h.mutexHeldAtEnd);
    EXPECT_FALSE(h.listenerOpenAtEnd);
    EXPECT_TRUE(h.cloud.forgotten);
}

}  // namespace
}  // namespace norvale::engine
