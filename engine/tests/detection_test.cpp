/*
 * Runs the whole engine against a simulated game, Cloud and clock to check when a bus is detected,
 * matched to a vehicle and taken into service. Each test sets up a Harness, changes the simulated
 * world from OnStep callbacks as time passes, then looks at the requests sent and the history of
 * published values. Expected times are seconds since the start of the run, and passes normally
 * come 2 s apart. A run ends through a finished service, a refusal by the Cloud, or the time given
 * to StopAt, so each test needs one of these.
 */
#include <gtest/gtest.h>

#include <regex>

#include "engine/tests/engine_harness.h"

namespace norvale::engine {
namespace {

using testing::FakeCloud;
using testing::Harness;
using json = nlohmann::ordered_json;

const std::string kSync = "GET /api/conducteur/synchronisation";
const std::string kStart = "POST /api/conducteur/service";
// The normalised form of what the simulated plugin sends by default: number, "|", then the file in
// lower case with forward slashes.
const std::string kKey = "101|vehicles/man/bus.bus";

// When the first start request went out, or -1.
double StartedAt(const Harness& h) {
    const auto starts = h.cloud.Calls(kStart);
    return starts.empty() ? -1 : starts.front().at;
}

// Lists the time of each associations request, failed ones included, since a failed answer still
// follows a recorded call.
std::vector<double> SyncTimes(const Harness& h) {
    std::vector<double> out;
    for (const auto& c : h.cloud.Calls(kSync)) out.push_back(c.at);
    return out;
}

// Entries published to `key` (none left out).
std::vector<std::string> Entries(const Harness& h, std::string_view key) {
    std::vector<std::string> out;
    for (const auto& v : h.History(key)) {
        if (!v.empty()) out.push_back(v);
    }
    return out;
}

// Reads one value out of an entry's published text, up to the next comma or closing brace, or ""
// when the name is absent. The search takes the first place where the name and "=" occur. A value
// holding a comma would be cut there; the list of matches is separated by spaces and comes back
// whole.
std::string Field(const std::string& entry, const std::string& name) {
    const std::regex pattern(name + "=([^,}]*)");
    std::smatch m;
    return std::regex_search(entry, m, pattern) ? m[1].str() : "";
}

// Lets the run end on its own once a service is open: the end is requested at
// once and the first report confirms it.
void EndAnyService(Harness& h) { h.FinishAt(0); }

// With a duty running, one sample is enough and neither the pause nor the process list matters.
// The associations are read at 0 and again at 2, when the bus is ready, and the start request
// follows one pass later at 4.
TEST(Detection, AHubDutyIsReadyAtOnceEvenPausedAndWithoutTheProcess) {
    Harness h;
    h.AssociateDefault();
    h.processes.byPid.clear();  // the game's process is not needed with a duty
    h.sim.paused = true;
    EndAnyService(h);
    h.Run();
    EXPECT_EQ(SyncTimes(h), (std::vector<double>{0, 2})) << "the first ready pass reads the associations";
    EXPECT_EQ(StartedAt(h), 4) << "the next pass selects the vehicle and sends the request";
    const auto body = h.cloud.Calls(kStart).front().body;
    // The pattern is a random UUID in lower case: the third group starts with 4 and the fourth
    // with 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(body["service_id"].get<std::string>(),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_EQ(body["numero_omsi"], "101");
    EXPECT_EQ(body["fichier_bus"], "vehicles/man/bus.bus");
    EXPECT_EQ(body["numero_parc"], "A12");
    EXPECT_EQ(body["conflit_confirme"], false);
    // The names are compared as an ordered list, so this checks both that no other field is sent
    // and that the order is kept.
    std::vector<std::string> fields;
    for (const auto& item : body.items()) fields.push_back(item.key());
    EXPECT_EQ(fields, (std::vector<std::string>{"service_id", "numero_omsi", "fichier_bus", "numero_parc",
                                                "conflit_confirme"}));
    const auto detected = Entries(h, "detected");
    ASSERT_FALSE(detected.empty());
    EXPECT_EQ(Field(detected.front(), "numero_omsi"), "101");
    EXPECT_EQ(Field(detected.front(), "fichier_bus"), "vehicles/man/bus.bus");
    EXPECT_EQ(Field(detected.front(), "at"), "2027-01-15T08:00:02Z") << "when the engine read the datagram";
    EXPECT_EQ(h.History("detected").back(), "") << "cleared once a start request exists";
    EXPECT_TRUE(h.Saw("phase", "Prise de service"));
    EXPECT_TRUE(h.Saw("info", "Prise de service acceptee (ligne detectee)."));
    EXPECT_EQ(S(h.state, "servicePid"), "4242");
    EXPECT_EQ(S(h.state, "serviceKey"), kKey);
}

// An empty duty line puts the engine in direct mode, which needs two successive samples, a
// simulator process with the right name and no pause. That second sample is why the plain case
// starts at 6 and not at 4. The remaining cases each take away one condition and check the message
// that tells the driver what is awaited.
TEST(Detection, ReadinessAndTheReasonShownWhileWaiting) {
    const struct {
        const char* name;
        std::function<void(Harness&)> setUp;
        double startedAt;  // -1: never within the minute
        std::string reason;
    } cases[] = {
        {"direct: two increasing stamps of a live simulator", [](Harness& h) { h.sim.dutyLine = ""; }, 6, ""},
        {"direct: process name in other letter case",
         [](Harness& h) {
             h.sim.dutyLine = "";
             h.processes.byPid[4242] = "OMSI";
         },
         6, ""},
        {"direct: samples 12 s apart still confirm",
         [](Harness& h) {
             h.sim.dutyLine = "";
             h.sim.sampleEvery = 12;
         },
         16, ""},
        {"direct: samples 14 s apart never confirm",
         [](Harness& h) {
             h.sim.dutyLine = "";
             h.sim.sampleEvery = 14;
         },
         -1, "Bus detecte, confirmation du second echantillon direct."},
        {"direct: the pid is another program",
         [](Harness& h) {
             h.sim.dutyLine = "";
             h.processes.byPid[4242] = "notepad";
         },
         -1, "Bus detecte, PID simulateur non confirme."},
        {"direct: no such process",
         [](Harness& h) {
             h.sim.dutyLine = "";
             h.processes.byPid.clear();
         },
         -1, "Bus detecte, PID simulateur non confirme."},
        {"direct: paused",
         [](Harness& h) {
             h.sim.dutyLine = "";
             h.sim.paused = true;
         },
         -1, "Bus detecte, quittez la pause pour prendre le service."},
        {"no datagram", [](Harness& h) { h.sim.plugin = false; }, -1,
         "Attente identification Lua du bus (plugin openOMSI)."},
        {"a file that is no .bus", [](Harness& h) { h.sim.busFile = "Vehicles\\MAN\\Bus.cfg"; }, -1,
         "Attente identification Lua du bus (plugin openOMSI)."},
        {"no telemetry", [](Harness& h) { h.sim.telemetry = false; }, -1,
         "Bus detecte, attente telemetrie openOMSI recente."},
        {"telemetry 16 s behind", [](Harness& h) { h.sim.skew = -16; }, -1,
         "Bus detecte, attente telemetrie openOMSI recente."},
        {"the plugin goes silent: stale after 8 s",
         [](Harness& h) {
             h.AssociateDefault();
             // Without a match no service can open before the plugin stops at 20, so the run is
             // still waiting when the signal goes stale.
             h.cloud.identifications = json::array();  // keeps the bus waiting on "inconnu"
             h.OnStep([](Harness& x) { x.sim.plugin = x.Seconds() < 20; });
         },
         -1, "Attente identification Lua du bus (plugin openOMSI)."},
    };
    for (const auto& c : cases) {
        Harness h;
        // The default association comes before setUp, because a case may replace or empty the
        // list.
        h.AssociateDefault();
        c.setUp(h);
        EndAnyService(h);
        h.StopAt(60);
        h.Run();
        EXPECT_EQ(StartedAt(h), c.startedAt) << c.name;
        if (c.startedAt < 0) {
            EXPECT_EQ(S(h.state, "phase"), "Arrete") << c.name;
            const auto info = h.History("info");
            ASSERT_GE(info.size(), 2u) << c.name;
            // Stopping the run publishes a last message of its own, so the reason shown while
            // waiting is the one before it.
            EXPECT_EQ(info[info.size() - 2], c.reason) << c.name;
            // Only the case of the plugin going silent had a bus to offer before it was stopped.
            // It is recognised by the word "silent" in its name, so renaming that case changes
            // this check.
            EXPECT_TRUE(Entries(h, "detected").empty() || std::string(c.name).find("silent") != std::string::npos)
                << c.name;
        } else {
            EXPECT_EQ(S(h.state, "phase"), "Termine") << c.name;
            EXPECT_TRUE(h.Saw("info", "Prise de service acceptee (openOMSI direct).")) << c.name;
        }
    }
}

// No association is set up, so the bus is published and stays waiting. The plugin stops at 10, and
// the run goes on to 30 to leave time for the signal to go stale and the waiting message to
// return.
TEST(Detection, AStaleSignalWithdrawsTheDetectedBus) {
    Harness h;
    h.OnStep([](Harness& x) { x.sim.plugin = x.Seconds() < 10; });
    h.StopAt(30);
    h.Run();
    const auto detected = h.History("detected");
    ASSERT_FALSE(Entries(h, "detected").empty());
    EXPECT_EQ(detected.back(), "");
    EXPECT_EQ(S(h.state, "info"), "Synchronisation arretee.");
    EXPECT_TRUE(h.Saw("info", "Attente identification Lua du bus (plugin openOMSI)."));
}

// A run after a finished service of bus 101 under process 4242, same bus still loaded.
const DriveStart kRearm{true, "4242", false, kKey};

// Each case lets the run wait until 20 with the finished trip still loaded, then changes
// something. Some changes must arm the engine for a new trip, others must leave it waiting. Passes
// at 20 and 22 both fall before 24, while only the pass at 20 falls before 22; that is how the
// cases tell two successive reads from one.
TEST(Rearm, TheFinishedTripIsNotTakenAgainUntilANewOneIsSeen) {
    const struct {
        const char* name;
        std::function<void(Harness&)> change;  // from t = 20
        bool started;
        // Unless a case says otherwise, being armed again and starting go together. The default
        // reads the member above it, so the two must stay in this order.
        bool rearmed = started;
    } cases[] = {
        {"nothing changes", [](Harness&) {}, false},
        {"a new simulator process",
         [](Harness& h) {
             h.sim.pid = 5555;
             h.processes.byPid[5555] = "openomsi";
         },
         true},
        {"two successive idle reads",
         [](Harness& h) {
             const bool idle = h.Seconds() < 24;
             h.sim.number = idle ? "" : "101";
             h.sim.busFile = idle ? "" : "Vehicles\\MAN\\Bus.bus";
         },
         true},
        {"a single idle read is not enough",
         [](Harness& h) {
             const bool idle = h.Seconds() < 22;
             h.sim.number = idle ? "" : "101";
             h.sim.busFile = idle ? "" : "Vehicles\\MAN\\Bus.bus";
         },
         false},
        {"a duty after two samples without one", [](Harness& h) { h.sim.dutyLine = h.Seconds() < 24 ? "" : "12"; },
         true},
        {"a duty after one sample without one", [](Harness& h) { h.sim.dutyLine = h.Seconds() < 22 ? "" : "12"; },
         false},
        {"another bus confirmed in direct mode",
         [](Harness& h) {
             h.sim.dutyLine = "";
             h.sim.number = "202";
         },
         true},
        {"the same bus in direct mode", [](Harness& h) { h.sim.dutyLine = ""; }, false},
        {"a new process never reuses the finished trip's datagram",
         [](Harness& h) {
             // The new process arms the engine again, but the only datagram at hand came from
             // before. It must not be used, so this case is armed without ever starting.
             h.sim.pid = 5555;
             h.processes.byPid[5555] = "openomsi";
             h.sim.plugin = false;  // silent since t = 20: the last datagram is still fresh
         },
         false, true},
    };
    for (const auto& c : cases) {
        Harness h;
        h.AssociateDefault();
        // The second bus needs an association too, or the case that switches to 202 would wait for
        // the driver instead of starting.
        h.cloud.Associate("B7", "202", "vehicles/man/bus.bus");
        // The change is applied again at each step from 20 on, so a case can look at the time and
        // undo its own effect later.
        h.OnStep([&c](Harness& x) {
            if (x.Seconds() >= 20) c.change(x);
        });
        EndAnyService(h);
        h.StopAt(60);
        h.Run(testing::kToken, kRearm);
        // A run without a start request gives -1, which is not above 20 and so counts as not
        // started.
        EXPECT_EQ(StartedAt(h) > 20, c.started) << c.name;
        EXPECT_EQ(h.Saw("info", "Pret : detection automatique du nouveau trajet."), c.rearmed) << c.name;
        const auto info = h.History("info");
        ASSERT_GE(info.size(), 2u);
        EXPECT_EQ(info[1], "Attente nouveau trajet : terminez le precedent dans openOMSI.") << c.name;
        // Nothing is offered to the pages before re-arming is complete.
        std::size_t ready = h.Log().size();
        // Both positions begin at the length of the log, meaning "not found". When neither message
        // appears the comparison holds, and a bus published without the armed message makes it
        // fail.
        std::size_t firstDetected = h.Log().size();
        for (std::size_t i = 0; i < h.Log().size(); ++i) {
            const auto& [key, value] = h.Log()[i];
            if (key == "info" && value.rfind("Pret", 0) == 0) ready = std::min(ready, i);
            if (key == "detected" && !value.empty()) firstDetected = std::min(firstDetected, i);
        }
        EXPECT_GE(firstDetected, ready) << c.name;
        if (!c.rearmed) {
            EXPECT_TRUE(Entries(h, "detected").empty()) << c.name;
        }
    }
}

// The third start value is true and no process id is given, so there is no earlier trip to wait
// for. The start comes at 4, as in a first run with a duty.
TEST(Rearm, AClosedGameWithoutAPreviousProcessIsReadyAtOnce) {
    Harness h;
    h.AssociateDefault();
    EndAnyService(h);
    h.Run(testing::kToken, DriveStart{true, "", true, kKey});
    EXPECT_EQ(StartedAt(h), 4);
    EXPECT_FALSE(h.Saw("info", "Attente nouveau trajet : terminez le precedent dans openOMSI."));
}

// Reads happen on passes 2 s apart, so a waiting time ends at the first pass after it. A bus
// changed at 4 may be looked up 5 s after the read at 2, which is 7, and the pass at 8 does it. An
// unresolved bus is read again at 2 + 30 = 32, and a failed read at 2 + 10 = 12. Where a match is
// found, the start request follows 2 s after the read.
TEST(Associations, ReadsAreSpacedByWhatChanged) {
    const struct {
        const char* name;
        std::function<void(Harness&)> setUp;
        std::vector<double> reads;
        double startedAt;
    } cases[] = {
        {"another bus waits 5 s after the previous read",
         [](Harness& h) {
             h.cloud.Associate("B7", "202", "vehicles/man/bus.bus");
             h.cloud.identifications.erase(0);  // 101 unknown: waits on the driver
             h.OnStep([](Harness& x) {
                 if (x.Seconds() >= 4) x.sim.number = "202";
             });
         },
         {0, 2, 8},
         10},
        {"an unresolved bus is read again every 30 s",
         [](Harness& h) { h.cloud.identifications = json::array(); },
         {0, 2, 32},
         -1},
        {"a changed revision reads at once, even 2 s after the previous read",
         [](Harness& h) {
             h.cloud.identifications = json::array();
             h.OnStep([](Harness& x) {
                 // The exact comparison makes this happen in one step only. Raising the revision
                 // at each step would ask for a new read again and again.
                 if (x.Seconds() == 4) {
                     x.AssociateDefault();
                     x.state->IncrementAssociationsRevision();
                 }
             });
         },
         {0, 2, 4},
         6},
        {"a failed read is retried 10 s later",
         [](Harness& h) {
             h.OnStep([](Harness& x) {
                 // The failure is queued at 2 so that the read at 0 still succeeds and the one
                 // made for the ready bus is hit.
                 if (x.Seconds() == 2) x.cloud.Once(kSync, FakeCloud::Fail(503, "indisponible"));
             });
         },
         {0, 2, 12},
         14},
        {"an answer without identifications counts as failed",
         [](Harness& h) {
             h.OnStep([](Harness& x) {
                 if (x.Seconds() == 2) {
                     x.cloud.Once(kSync, x.cloud.Edited([](json& a) { a.erase("identifications"); }));
                 }
             });
         },
         {0, 2, 12},
         14},
        {"an answer of another version counts as failed",
         [](Harness& h) {
             h.OnStep([](Harness& x) {
                 if (x.Seconds() == 2) x.cloud.Once(kSync, x.cloud.Edited([](json& a) { a["version"] = 2; }));
             });
         },
         {0, 2, 12},
         14},
    };
    for (const auto& c : cases) {
        Harness h;
        h.AssociateDefault();
        c.setUp(h);
        EndAnyService(h);
        h.StopAt(40);
        h.Run();
        const auto reads = SyncTimes(h);
        // Later reads are allowed, so only the beginning of the list is compared. This check has
        // to stop the test first, because the range below would otherwise run past the end of a
        // shorter list.
        ASSERT_GE(reads.size(), c.reads.size()) << c.name;
        EXPECT_EQ(std::vector<double>(reads.begin(), reads.begin() + static_cast<long>(c.reads.size())), c.reads)
            << c.name;
        EXPECT_EQ(StartedAt(h), c.startedAt) << c.name;
    }
}

// Two vehicles share the bus, which raises a conflict for the driver. At 6 the revision forces a
// read that fails. The next try is due 10 s later at 16, so stopping at 14 keeps a successful read
// from hiding the offline state.
TEST(Associations, AFailedReadGoesOfflineAndMatchesNothingUntilTheNextOne) {
    Harness h;
    h.AssociateDefault();
    h.cloud.identifications.push_back(
        {{"numero", "B7"}, {"numero_omsi", "101"}, {"fichier_bus", "vehicles/man/bus.bus"}});
    h.OnStep([](Harness& x) {
        if (x.Seconds() == 6) {
            x.cloud.Once(kSync, FakeCloud::Fail(0, "Delai depasse"));
            x.state->IncrementAssociationsRevision();
        }
    });
    h.StopAt(14);
    h.Run();
    EXPECT_TRUE(h.Saw("info", "Associations Cloud indisponibles : nouvel essai automatique."));
    EXPECT_TRUE(h.Saw("offline", "True"));
    // The conflict raised before the failure is withdrawn with it.
    const auto assist = h.History("assist");
    ASSERT_FALSE(assist.empty());
    EXPECT_EQ(assist.back(), "");
    EXPECT_EQ(S(h.state, "phase"), "Arrete");
}

// These codes are final, unlike 503, which is retried. No StopAt is given: the run has to end by
// itself with the error. The result is not marked uncertain, since what was refused is a read of
// the associations.
TEST(Associations, RefusalsEndTheRun) {
    for (int code : {400, 401, 403, 404}) {
        Harness h;
        h.OnStep([code](Harness& x) {
            if (x.Seconds() == 2) x.cloud.Once(kSync, FakeCloud::Fail(code, "refus"));
        });
        h.Run();
        EXPECT_EQ(S(h.state, "phase"), "Erreur") << code;
        EXPECT_EQ(S(h.state, "info"),
                  "Associations indisponibles HTTP " + std::to_string(code) + " : reconnectez-vous.")
            << code;
        EXPECT_FALSE(Flag(h.state, "uncertain")) << code;
    }
}

// Only the datagram's side is normalised. The stored rows are compared as they are, so capitals
// and backslashes in one row, and a leading space in the number of the other, keep both from
// matching bus 101.
TEST(Associations, RowsStoredUnnormalisedNeverMatch) {
    Harness h;
    h.cloud.Associate("A12", "101", "Vehicles\\MAN\\Bus.bus");
    h.cloud.Associate("A13", " 101", "vehicles/man/bus.bus");
    h.StopAt(20);
    h.Run();
    const auto assist = Entries(h, "assist");
    ASSERT_FALSE(assist.empty());
    EXPECT_EQ(Field(assist.back(), "kind"), "inconnu");
    EXPECT_EQ(Field(assist.back(), "matches"), "") << "an unknown bus carries no list";
    EXPECT_TRUE(h.Saw("info", "Bus non associe : choisissez un vehicule du parc avant de rouler."));
    EXPECT_EQ(StartedAt(h), -1);
}

// Plays the assistant's part through the shared state: it marks itself busy when a request
// appears, then stores the association, clears the request and raises the revision at 9. Raising
// it makes the read happen at once; the 30 s spacing for an unresolved bus would put it at 32. The
// odd time 9 can only be reached because the engine sleeps 1 s instead of 2 while the assistant is
// busy.
TEST(Associations, AnUnknownBusIsTakenOnceTheDriverAssociatedIt) {
    Harness h;
    h.OnStep([](Harness& x) {
        // The assistant: busy from the first request, stores the association, signals it.
        const auto assist = H(x.state, "assist");
        // The check for an empty list keeps the assistant from becoming busy a second time after
        // it has stored the association.
        if (assist && !Flag(x.state, "assistBusy") && x.cloud.identifications.empty())
            x.state->Set(key::kAssistBusy, true);
        if (Flag(x.state, "assistBusy") && x.Seconds() >= 9) {
            x.AssociateDefault();
            x.state->Set(key::kAssist, DriveValue{});
            x.state->Set(key::kAssistBusy, false);
            x.state->IncrementAssociationsRevision();
        }
    });
    EndAnyService(h);
    h.Run();
    EXPECT_EQ(SyncTimes(h), (std::vector<double>{0, 2, 9})) << "no read while the assistant works, one at once after";
    EXPECT_EQ(StartedAt(h), 11);
    EXPECT_EQ(h.cloud.Calls(kStart).front().body["conflit_confirme"], false);
    const auto& sleeps = h.clock.sleeps;
    EXPECT_NE(std::find(sleeps.begin(), sleeps.end(), 1.0), sleeps.end()) << "1 s passes while the assistant works";
}

// A choice counts only with the id of the request now shown. Until 10 the steps write a choice
// with a foreign id, which must have no effect; after that the current id is used and B7 is taken.
// The start request then says that the conflict was confirmed by the driver.
TEST(Conflicts, TheDriversChoiceForTheCurrentRequestSelectsTheVehicle) {
    Harness h;
    h.AssociateDefault();
    h.cloud.Associate("B7", "101", "vehicles/man/bus.bus");
    h.cloud.Associate("B7", "101", "vehicles/man/bus.bus");  // a duplicate row is one vehicle
    h.OnStep([](Harness& x) {
        const auto assist = H(x.state, "assist");
        if (!assist) return;
        // A choice for an older request is ignored; the current one is taken.
        const std::string id = x.Seconds() < 10 ? "00000000-0000-4000-8000-000000000000" : S(assist, "id");
        x.state->Set(key::kChoice, DriveEntry::Make({{"id", id}, {"key", kKey}, {"numero", std::string("B7")}}));
    });
    EndAnyService(h);
    h.Run();
    const auto assist = Entries(h, "assist");
    ASSERT_FALSE(assist.empty());
    EXPECT_EQ(Field(assist.front(), "kind"), "conflit");
    EXPECT_EQ(Field(assist.front(), "matches"), "A12 B7");
    // The request is published more than once while waiting, but its id must stay the same, or a
    // choice made on an earlier display would no longer count.
    for (const auto& a : assist) EXPECT_EQ(Field(a, "id"), Field(assist.front(), "id")) << "one request, one id";
    EXPECT_TRUE(h.Saw("info", "Deux associations possibles : choisissez votre bus avant de rouler."));
    EXPECT_GE(StartedAt(h), 10);
    const auto body = h.cloud.Calls(kStart).front().body;
    EXPECT_EQ(body["numero_parc"], "B7");
    EXPECT_EQ(body["conflit_confirme"], true);
    EXPECT_EQ(S(h.state, "phase"), "Termine");
}

// The matches shrink from "A12 B7" to "A12" at 8, yet the request remains a conflict and A12 is
// not taken by itself. The new set gets a new id, so a choice made for the old list cannot apply
// to it. The choice is made from 20 on, leaving time for a wrong automatic start to show.
TEST(Conflicts, ASingleRemainingMatchStillNeedsTheDriversChoice) {
    Harness h;
    h.AssociateDefault();
    h.cloud.Associate("B7", "101", "vehicles/man/bus.bus");
    std::string firstId;
    h.OnStep([&firstId](Harness& x) {
        const auto assist = H(x.state, "assist");
        // Kept from the first request only; the empty test stops later steps from overwriting it
        // with the new id.
        if (assist && firstId.empty()) firstId = S(assist, "id");
        if (x.Seconds() == 8) {
            // Row 1 is B7, as the default association was added before it.
            x.cloud.identifications.erase(1);  // an administrator removed B7
            x.state->IncrementAssociationsRevision();
        }
        if (x.Seconds() >= 20 && assist) {
            // The id is read from the request at this step, so the choice answers the one in force
            // after the removal.
            x.state->Set(key::kChoice,
                         DriveEntry::Make({{"id", S(assist, "id")}, {"key", kKey}, {"numero", std::string("A12")}}));
        }
    });
    EndAnyService(h);
    h.Run();
    const auto assist = Entries(h, "assist");
    ASSERT_FALSE(assist.empty());
    EXPECT_EQ(Field(assist.back(), "matches"), "A12");
    EXPECT_EQ(Field(assist.back(), "kind"), "conflit");
    EXPECT_NE(Field(assist.back(), "id"), firstId) << "a changed set of matches is a new request";
    EXPECT_GE(StartedAt(h), 20) << "never selected without the choice";
    EXPECT_EQ(h.cloud.Calls(kStart).front().body["conflit_confirme"], true);
}

// The plugin is silent from 8 to 20. These 12 s exceed the 8 s after which a signal is stale, so
// the first request is withdrawn and the same unknown bus returns with a fresh one. A shorter gap
// would not interrupt the request and the two ids would be equal.
TEST(Conflicts, AnInterruptionGivesTheNextRequestANewId) {
    Harness h;
    h.OnStep([](Harness& x) { x.sim.plugin = x.Seconds() < 8 || x.Seconds() >= 20; });
    h.StopAt(30);
    h.Run();
    const auto assist = Entries(h, "assist");
    ASSERT_GE(assist.size(), 2u);
    EXPECT_NE(Field(assist.front(), "id"), Field(assist.back(), "id"));
    EXPECT_EQ(Field(assist.front(), "kind"), "inconnu");
}

}  // namespace
}  // namespace norvale::engine
