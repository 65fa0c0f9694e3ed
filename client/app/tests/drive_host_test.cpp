// The engine host with scripted engine runs: the controls for each phase, the
// refusals, the re-arm, failures of the run, and a window that never waits
// on an engine.
#include <QDateTime>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <QVBoxLayout>

#include <fstream>

#include "client/drive/drive_host.h"
#include "client/theme/palette.h"
#include "layout_check.h"
#include "signed_in_fixture.h"

namespace norvale::client::testing {
namespace {

using namespace std::chrono_literals;
namespace key = engine::key;

// No game runs here, whatever else runs on the machine.
class NoGame final : public engine::ProcessLookup {
public:
    bool Exists(std::string_view) override { return false; }
    std::optional<std::string> ImageName(std::int64_t) override { return std::nullopt; }
};

// Gives each test a window whose driver is already signed in, with the host's controls placed on a
// separate panel that is never shown. A test queues a script, starts a run and then polls with
// Eventually, because the script works on a thread of its own and its effects appear with a delay.
class DriveHostTest : public ::testing::Test {
protected:
    DriveHostTest() {
        cloud::ApiSettings api;
        api.origin = "https://127.0.0.1:1";
        client = std::make_unique<ClientUnderTest>(api, engine, EngineLauncher{}, &noGame);
        // The session is written directly, with no sign-in page involved. Its role matters, since
        // StartDrive starts nothing for an administrator, and the re-arm test expects this same
        // token to reach the engine.
        Window().driver = cloud::Session{std::string(64, 'c'), "conducteur07", "conducteur"};
        panel = std::make_unique<QWidget>();
        // A layout built with a widget as parent becomes that widget's layout and belongs to it,
        // so the panel frees it.
        Host().DriveControls(new QVBoxLayout(panel.get()));
    }
    // The window is tested first because one test destroys it before the fixture ends. The stop
    // must be ordered before client.reset(), while the host still gives access to the state of its
    // run.
    ~DriveHostTest() override {
        // Runs still going end on their own; wait so they do not outlive the test.
        if (client->window && client->parts.host->driveState) client->parts.host->driveState->Set(key::kStop, true);
        const int started = static_cast<int>(engine.Starts().size());
        client.reset();
        // Both numbers count the runs of the whole test, so the wait covers runs that were
        // replaced as well as the last one.
        Eventually([&] { return engine.Ended() >= started; }, 10s);
    }

    Interface& Window() { return *client->window; }
    DriveHost& Host() { return *client->parts.host; }
    QString Title() { return Host().TitleLabel()->text(); }
    // Cuts seven characters from the first '#' of the style sheet: "color:#12ab34" gives
    // "#12ab34", the form QColor::name() returns for the palette. It relies on the title's own
    // colour being the first one written there.
    QString Colour() {
        const QString style = Host().TitleLabel()->styleSheet();
        return style.mid(style.indexOf(QLatin1Char('#')), 7);
    }
    QPushButton& Button() { return *Host().ActionButton(); }
    // The window's design canvas, where the pages' widgets live.
    QWidget* Canvas() { return Window().Find(QStringLiteral("ContentHost"))->window(); }
    // Starts a run that holds its phase until stopped, or one that ends at once.
    void Start(bool running) {
        engine.Queue([running](engine::DriveState& state) {
            state.Set(key::kPhase, std::string(running ? "Attente" : "Arrete"));
            // A run started with true ends only when the test, or the fixture's destructor, sets
            // kStop.
            if (running) ScriptedEngine::WaitForStop(state);
        });
        // Read before the start, because the run may end at once. With one run already ended, the
        // wait is for a count of two; a count read after the start might include the new run, and
        // the wait would then time out.
        const int ended = engine.Ended();
        Host().StartDrive();
        if (!running) {
            ASSERT_TRUE(Eventually([&] { return engine.Ended() > ended; }));
            ASSERT_TRUE(Reaped());
        }
    }
    // The run's thread has ended and the host has collected it.
    bool Reaped() {
        // ReapDrive is repeated at each poll because the engine can count a run as ended before
        // its thread is ready to be collected, so a single call could come too early.
        return Eventually([&] {
            Host().ReapDrive();
            return !Host().Running();
        });
    }

    // Members are destroyed in reverse order, so the lookup and the engine, which are handed to
    // the client by pointer and reference, must stay declared before it.
    NoGame noGame;
    ScriptedEngine engine;
    std::unique_ptr<ClientUnderTest> client;
    std::unique_ptr<QWidget> panel;
};

// Each case starts a run, writes the state it describes, refreshes the widgets and compares the
// title, its colour and the button. Red is kept for "Erreur" and green for a bus being driven; the
// other cases expect yellow.
TEST_F(DriveHostTest, TheControlsFitEachPhase) {
    const QString red = palette::red.name(), green = palette::green.name(), yellow = palette::yellow.name();
    const engine::DriveEntryPtr assist =
        engine::DriveEntry::Make({{"id", std::string("a-1")}, {"kind", std::string("inconnu")}});
    const struct {
        const char* name;
        // True holds the run alive in "Attente" while the case is checked. False lets it end in
        // "Arrete" first, and the case then edits the state that the ended run left behind, which
        // is why "stopped" has nothing to set.
        bool running;
        std::function<void(engine::DriveState&)> set;
        QString title;
        QString colour;
        QString button;
        bool enabled;
    } cases[] = {
        {"starting", true, [](auto& s) { s.Set(key::kPhase, std::string("Initialisation")); },
         QStringLiteral("Synchronisation : Initialisation"), yellow, QStringLiteral("Terminer mon service"), false},
        {"waiting with a request", true,
         [&](auto& s) {
             s.Set(key::kPhase, std::string("Attente"));
             s.Set(key::kAssist, assist);
         },
         QStringLiteral("Synchronisation : Attente"), yellow, QStringLiteral("Associer mon bus"), true},
        {"request while the Cloud is unreachable", true,
         [&](auto& s) {
             s.Set(key::kPhase, std::string("Attente"));
             s.Set(key::kAssist, assist);
             // The request is still in the state, but going offline takes precedence: the title
             // gains its prefix and the button falls back to a disabled "Terminer mon service".
             s.Set(key::kOffline, true);
         },
         QStringLiteral("Cloud en attente — Synchronisation : Attente"), yellow, QStringLiteral("Terminer mon service"),
         false},
        {"driving", true,
         [](auto& s) {
             s.Set(key::kPhase, std::string("Actif"));
             s.Set(key::kNumero, std::string("102"));
             s.Set(key::kStatut, std::string("En service"));
             // Expected with two decimals, a comma and a narrow no-break space between thousands:
             // 1234.5 reads 1 234,50.
             s.Set(key::kKm, 1234.5);
         },
         QStringLiteral("Bus 102 — En service — 1\u202F234,50 km confirmés"), green,
         QStringLiteral("Terminer mon service"), true},
        {"paused", true,
         [](auto& s) {
             s.Set(key::kPhase, std::string("Actif"));
             s.Set(key::kNumero, std::string("102"));
             // No distance is set here, and the title must then show 0,00 km rather than leave the
             // figure out.
             s.Set(key::kStatut, std::string("En pause"));
         },
         QStringLiteral("Bus 102 — En pause — 0,00 km confirmés"), yellow, QStringLiteral("Terminer mon service"),
         true},
        {"end asked", true,
         [](auto& s) {
             s.Set(key::kPhase, std::string("Actif"));
             // The order to finish already stands, so the button is disabled and it cannot be
             // given twice. This case sets no bus number, and the general title is expected.
             s.Set(key::kFinish, true);
         },
         QStringLiteral("Synchronisation : Actif"), yellow, QStringLiteral("Terminer mon service"), false},
        {"interrupted service ready to close", true,
         [](auto& s) {
             s.Set(key::kPhase, std::string("Recuperation"));
             s.Set(key::kRecoveryReady, true);
         },
         QStringLiteral("Synchronisation : Recuperation"), yellow, QStringLiteral("Clôturer le service interrompu"),
         true},
        {"stopped", false, [](auto&) {}, QStringLiteral("Synchronisation : Arrete"), yellow,
         QStringLiteral("Relancer le suivi OMSI"), true},
        {"failed", false, [](auto& s) { s.Set(key::kPhase, std::string("Erreur")); },
         QStringLiteral("Synchronisation : Erreur"), red, QStringLiteral("Relancer le suivi OMSI"), true},
        {"failed, a service may be reserved", false,
         [](auto& s) {
             s.Set(key::kPhase, std::string("Erreur"));
             // Compared with the plain failure above, this flag alone withholds the restart: a
             // service may still be reserved, so the button neither relaunches nor accepts a
             // click.
             s.Set(key::kUncertain, true);
         },
         QStringLiteral("Synchronisation : Erreur"), red, QStringLiteral("Terminer mon service"), false},
    };
    for (const auto& c : cases) {
        Start(c.running);
        // The scripted run announces "Attente" from its own thread: only then
        // does the case's state stay as the case sets it.
        if (c.running) {
            ASSERT_TRUE(Eventually([&] { return engine::S(Host().driveState, key::kPhase) == "Attente"; })) << c.name;
        }
        c.set(*Host().driveState);
        Host().UpdateDriveWidgets();
        EXPECT_EQ(Title(), c.title) << c.name;
        EXPECT_EQ(Colour(), c.colour) << c.name;
        EXPECT_EQ(Button().text(), c.button) << c.name;
        EXPECT_EQ(Button().isEnabled(), c.enabled) << c.name;
        if (c.running) {
            // Ends and collects the held run, so that the next case begins with an idle host.
            Host().driveState->Set(key::kStop, true);
            ASSERT_TRUE(Eventually([&] {
                Host().ReapDrive();
                return !Host().Running();
            })) << c.name;
        }
    }
    // Busy disables whatever the phase; signed out, the controls say so.
    Window().busy = true;
    Host().UpdateDriveWidgets();
    EXPECT_FALSE(Button().isEnabled());
    Window().busy = false;
    // Without a session the title and the information line must drop the "Erreur" phase that the
    // last case left in the state.
    Window().driver.reset();
    Host().UpdateDriveWidgets();
    EXPECT_EQ(Title(), QStringLiteral("Connexion requise"));
    EXPECT_EQ(Host().InfoLabel()->text(), QStringLiteral("Connectez-vous pour activer le suivi."));
}

// The first run leaves a process id, a service key and the idle flag in its state. DriveTick must
// pass them to the next run as its starting values, together with the driver's token, so that the
// new run can tell the old trip from a new one.
TEST_F(DriveHostTest, AFinishedServiceIsFollowedWithinOneTickByARearmedRunUnlessBusy) {
    const engine::DriveEntryPtr summary = engine::DriveEntry::Make(
        {{"pause", engine::DriveEntry::Make({{"km", 0.4}, {"last", engine::DriveTime(std::chrono::hours(1))}})}});
    engine.Queue([summary](engine::DriveState& s) {
        s.Set(key::kNotCounted, summary);
        s.Set(key::kServicePid, std::string("4242"));
        s.Set(key::kServiceKey, std::string("101|vehicles/a/b.bus"));
        s.Set(key::kIdleSeen, true);
        s.Set(key::kPhase, std::string("Termine"));
    });
    Host().StartDrive();
    ASSERT_TRUE(Eventually([&] { return engine.Ended() == 1; }));
    // The run is collected before the first tick, so the busy flag is the only thing left that can
    // hold the restart back.
    ASSERT_TRUE(Reaped());
    Window().busy = true;
    Host().DriveTick();
    EXPECT_EQ(engine.Starts().size(), 1u) << "held back while busy";
    Window().busy = false;
    Host().DriveTick();
    EXPECT_TRUE(Host().Running()) << "started by that very tick";
    // The run records its start on its own thread.
    ASSERT_TRUE(Eventually([&] { return engine.Starts().size() == 2; }));
    // Taken as a copy once the second start is recorded, so the checks below read one fixed list.
    const auto starts = engine.Starts();
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_TRUE(starts[1].rearm);
    EXPECT_EQ(starts[1].previousPid, "4242");
    EXPECT_TRUE(starts[1].idleSeen);
    EXPECT_EQ(starts[1].previousKey, "101|vehicles/a/b.bus");
    EXPECT_EQ(starts[1].token, std::string(64, 'c'));
    // The ended service's summary stays on the card for the run that follows.
    EXPECT_EQ(engine::H(Host().driveState, key::kNotCounted), summary);
    Host().UpdateDriveWidgets();
    EXPECT_FALSE(Host().DetailsLink()->isHidden());
}

// The host, not the script, writes "Erreur" here. An exception also marks the run uncertain, since
// nobody knows what became of its service; a script that merely returns while its phase is still
// "Actif" is an error without that mark.
TEST_F(DriveHostTest, FailuresOfTheRunAreMappedAndAnUncertainServiceAsksBeforeClosing) {
    const struct {
        const char* name;
        ScriptedEngine::Script script;
        std::string info;
        bool uncertain;
    } cases[] = {
        {"a run that throws", [](engine::DriveState&) { throw std::runtime_error("boom"); },
         "Le moteur local s’est arrêté de manière inattendue. Vérifiez le service dans l’administration.", true},
        {"a run ended in a phase that is not final",
         [](engine::DriveState& s) { s.Set(key::kPhase, std::string("Actif")); },
         "Le moteur local a signalé une erreur.", false},
    };
    for (const auto& c : cases) {
        engine.Queue(c.script);
        const int ended = engine.Ended();
        Host().StartDrive();
        ASSERT_TRUE(Eventually([&] { return engine.Ended() > ended; })) << c.name;
        // The mapped phase and message are read only after the host has collected the run.
        ASSERT_TRUE(Reaped()) << c.name;
        EXPECT_EQ(engine::S(Host().driveState, "phase"), "Erreur") << c.name;
        EXPECT_EQ(engine::S(Host().driveState, "info"), c.info) << c.name;
        EXPECT_EQ(engine::Flag(Host().driveState, "uncertain"), c.uncertain) << c.name;
    }
    // The uncertain run of the first case was replaced; make one again.
    engine.Queue([](engine::DriveState&) { throw std::runtime_error("boom"); });
    const int ended = engine.Ended();
    Host().StartDrive();
    ASSERT_TRUE(Eventually([&] { return engine.Ended() > ended; }));
    ASSERT_TRUE(Reaped());
    Host().DriveTick();
    // Three starts are the two cases above plus this run. A "Termine" run would have been followed
    // by another on that tick.
    EXPECT_EQ(engine.Starts().size(), 3u) << "no restart of an uncertain run";
    // No answer is queued for this box, which counts as a no, so the exit is refused. The second
    // call asks again and consumes the queued yes.
    EXPECT_FALSE(Host().StopDriveForExit()) << "the driver answered no";
    EXPECT_EQ(client->boxes.Shown().back().text,
              "Un service peut rester réservé. Vérifiez le parc Admin. Fermer la session ?");
    client->boxes.QueueAnswer(platform::BoxAnswer::Yes);
    EXPECT_TRUE(Host().StopDriveForExit());
}

TEST_F(DriveHostTest, StoppingForExitRefusesDuringAServiceAndWhenTheEngineIsSlow) {
    engine.Queue([](engine::DriveState& s) {
        s.Set(key::kPhase, std::string("Attente"));
        // Inside a long wait: the stop is seen only after it.
        ScriptedEngine::WaitForStop(s);
        // Starts counting once the stop is seen, so the run cannot end sooner than 800 ms after
        // the order. The limit of 700 ms below therefore proves that the host gave up waiting and
        // did not simply see the run finish.
        std::this_thread::sleep_for(800ms);
        s.Set(key::kPhase, std::string("Arrete"));
    });
    Host().StartDrive();
    Host().driveState->Set(key::kPhase, std::string("Prise de service"));
    EXPECT_FALSE(Host().StopDriveForExit());
    EXPECT_EQ(client->boxes.Shown().back().text,
              "Terminez votre service et attendez la confirmation Cloud avant de fermer la session.");
    // A refusal during a service must leave the run untouched: an order to stop here would cut the
    // tracking of a trip that goes on.
    EXPECT_FALSE(engine::Flag(Host().driveState, "stop"));

    Host().driveState->Set(key::kPhase, std::string("Attente"));
    QElapsedTimer waited;
    waited.start();
    // This call does order the stop, then waits for a limited time and refuses because the script
    // is still asleep.
    EXPECT_FALSE(Host().StopDriveForExit());
    EXPECT_LT(waited.elapsed(), 700) << "bounded by the host's patience";
    EXPECT_EQ(client->boxes.Shown().back().text, "Arrêt du moteur en cours. Réessayez dans quelques secondes.");
    EXPECT_EQ(client->boxes.Shown().back().caption, "");
    ASSERT_TRUE(Eventually([&] { return engine.Ended() == 1; }));
    // By now the run has ended on the first request, so the second call succeeds. The final
    // "Arrete" written by the script is kept as it is.
    EXPECT_TRUE(Host().StopDriveForExit()) << "the request stayed in force";
    EXPECT_EQ(engine::S(Host().driveState, "phase"), "Arrete");
}

TEST_F(DriveHostTest, TheWindowNeverWaitsForAnEngineThatIgnoresItsStop) {
    engine.Queue([](engine::DriveState& s) {
        s.Set(key::kPhase, std::string("Actif"));
        // The script never looks at kStop, so nothing can shorten these 1.5 seconds.
        std::this_thread::sleep_for(1500ms);
    });
    Host().StartDrive();
    QElapsedTimer clock;
    clock.start();
    // Only the window goes; the client object and the engine remain, as the run still uses the
    // engine.
    client->window.reset();  // the host goes with the window
    EXPECT_LT(clock.elapsed(), 500);
    // Shows that the window closed quickly while the run was still going, and not because the run
    // was already over.
    EXPECT_EQ(engine.Ended(), 0) << "the run goes on by itself";
    // The test waits here so that the script has finished before the fixture takes the engine
    // away.
    ASSERT_TRUE(Eventually([&] { return engine.Ended() == 1; }));
}

TEST_F(DriveHostTest, TheActionButtonAsksBeforeEndingOrClosingAndNeverForAnotherRole) {
    engine.Queue([](engine::DriveState& s) {
        s.Set(key::kPhase, std::string("Actif"));
        ScriptedEngine::WaitForStop(s);
    });
    Host().StartDrive();
    ASSERT_TRUE(Eventually([&] { return engine::S(Host().driveState, "phase") == "Actif"; }));
    Host().UpdateDriveWidgets();
    Button().click();
    ASSERT_FALSE(client->boxes.Shown().empty());
    EXPECT_EQ(client->boxes.Shown().back().text, "Terminer le service actuel ? Attendez la confirmation Cloud.");
    // With no answer queued the box returns no, and the order must not reach the state. The second
    // click, answered yes, sets it; the script watches only kStop, so the flag stays there to be
    // read.
    EXPECT_FALSE(engine::Flag(Host().driveState, "finish")) << "answered no";
    client->boxes.QueueAnswer(platform::BoxAnswer::Yes);
    Button().click();
    EXPECT_TRUE(engine::Flag(Host().driveState, "finish"));

    // The run is ended and collected first, so that the final check on Running() can only concern
    // the start tried as an administrator.
    Host().driveState->Set(key::kStop, true);
    ASSERT_TRUE(Eventually([&] {
        Host().ReapDrive();
        return !Host().Running();
    }));
    Window().driver->Role = "administrateur";
    const auto before = engine.Starts().size();
    Host().StartDrive();
    EXPECT_EQ(engine.Starts().size(), before);
    // A run records its start from its own thread, so the count above could lag behind; Running()
    // would show a new run at once.
    EXPECT_FALSE(Host().Running());
}

// A question box runs the event loop while it is open: meanwhile the run asked
// about may end and the next one start in the same phase, or the run may
// leave the phase asked about. The answer then orders nothing.
TEST_F(DriveHostTest, AConfirmationActsOnlyOnTheRunAndPhaseItAskedAbout) {
    const std::string finish = "Terminer le service actuel ? Attendez la confirmation Cloud.";
    const std::string recover =
        "Confirmez que le trajet est terminé sur le PC initial. Seuls les kilomètres confirmés sont conservés. "
        "Clôturer ?";
    const auto finishOrdered = [](const std::shared_ptr<engine::DriveState>& state) {
        return engine::Flag(state, key::kFinish);
    };
    // Closing an interrupted service is ordered by writing the trip's identifier, the "trajet-1"
    // the script offers as kRecoveryId, whereas ending a service is a plain flag.
    const auto recoverOrdered = [](const std::shared_ptr<engine::DriveState>& state) {
        return engine::S(state, key::kRecover) == "trajet-1";
    };
    const struct {
        const char* name;
        std::string phase;
        std::string question;
        std::function<bool(const std::shared_ptr<engine::DriveState>&)> ordered;
        bool nextRun;  // meanwhile the next run starts; otherwise the run goes back to "Attente"
    } cases[] = {
        {"ending the service, a new run started", "Actif", finish, finishOrdered, true},
        {"closing an interrupted service, a new run started", "Recuperation", recover, recoverOrdered, true},
        {"ending the service, no longer driving", "Actif", finish, finishOrdered, false},
    };
    for (const auto& c : cases) {
        // The run asked about ends "Termine" once stopped, so the next tick
        // re-arms; the next one ends "Arrete" and stays ended.
        for (const char* last :
             c.nextRun ? std::vector<const char*>{"Termine", "Arrete"} : std::vector<const char*>{"Arrete"}) {
            // Phase and last are captured by value because the script runs later, on the run's
            // thread, when this turn of the loop is over.
            engine.Queue([phase = c.phase, last = std::string(last)](engine::DriveState& s) {
                if (phase == "Recuperation") {
                    s.Set(key::kRecoveryReady, true);
                    s.Set(key::kRecoveryId, std::string("trajet-1"));
                }
                // Set after the recovery values because the test waits for the phase: once it is
                // seen, the button must already find kRecoveryReady and the identifier.
                s.Set(key::kPhase, phase);
                ScriptedEngine::WaitForStop(s);
                s.Set(key::kPhase, last);
            });
        }
        const int ended = engine.Ended();
        Host().StartDrive();
        // Holding the pointer keeps the first run's state readable after the host has moved on to
        // the next run.
        const std::shared_ptr<engine::DriveState> asked = Host().driveState;
        ASSERT_TRUE(Eventually([&] { return engine::S(asked, key::kPhase) == c.phase; })) << c.name;

        bool meanwhile = false;
        // The callback plays what the event loop could let happen while the box is open. It reacts
        // to the expected question only, and once, so that other boxes pass undisturbed.
        client->boxes.WhileOpen([&](const platform::BoxRequest& box) {
            if (box.text != c.question || meanwhile) return;
            meanwhile = true;
            if (!c.nextRun) {
                asked->Set(key::kPhase, std::string("Attente"));
                return;
            }
            asked->Set(key::kStop, true);
            EXPECT_TRUE(Eventually([&] { return engine.Ended() == ended + 1; })) << c.name;
            // The tick is repeated until the host has both replaced the state and started the new
            // run.
            EXPECT_TRUE(Eventually([&] {
                Host().DriveTick();
                return Host().driveState != asked && Host().Running();
            })) << c.name;
            // Waiting for the same phase makes the two runs look alike, so a host that compared
            // only the phase would give the order to the wrong one.
            EXPECT_TRUE(Eventually([&] { return engine::S(Host().driveState, key::kPhase) == c.phase; })) << c.name;
        });
        // The answer is yes, so an order that is not given comes from the host's own check and not
        // from a refusal.
        client->boxes.QueueAnswer(platform::BoxAnswer::Yes);
        Host().UpdateDriveWidgets();
        Button().click();
        // Removes the callback, so the second question further down is answered with nothing
        // changing meanwhile.
        client->boxes.WhileOpen({});
        ASSERT_TRUE(meanwhile) << c.name << ": the question was not asked";
        const std::shared_ptr<engine::DriveState> current = Host().driveState;
        EXPECT_EQ(current != asked, c.nextRun) << c.name;
        EXPECT_FALSE(c.ordered(current)) << c.name << ": the current run got an order it was not asked about";
        EXPECT_FALSE(c.ordered(asked)) << c.name;

        // Asked about the current run in its phase, the answer reaches it.
        current->Set(key::kPhase, c.phase);
        client->boxes.QueueAnswer(platform::BoxAnswer::Yes);
        // The button was last fitted to another moment of the run, so it is refreshed to match the
        // phase just set.
        Host().UpdateDriveWidgets();
        Button().click();
        // The counterpart of the checks above: the same click and answer do give the order when
        // nothing has changed, so the button was not simply dead.
        EXPECT_TRUE(c.ordered(current)) << c.name;

        current->Set(key::kStop, true);
        // Two runs have ended since the count was taken if a new one was started, otherwise one.
        // Each last run ends in "Arrete", which does not re-arm, so the next case starts clean.
        ASSERT_TRUE(Eventually([&] { return engine.Ended() == ended + (c.nextRun ? 2 : 1); })) << c.name;
        ASSERT_TRUE(Reaped()) << c.name;
    }
}

TEST_F(DriveHostTest, AnExistingTelemetryFileIsNeverTruncated) {
    const auto file = client->profile.Path() / ".openomsi" / "telemetry.json";
    std::filesystem::create_directories(file.parent_path());
    { std::ofstream(file) << "{\"pid\": 1}"; }
    // With a file present the call must leave its content alone. Once the file is removed, the
    // same call has to create an empty one.
    Host().EnableTelemetry();
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "{\"pid\": 1}");
    std::filesystem::remove(file);
    Host().EnableTelemetry();
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(std::filesystem::file_size(file), 0u);
}

// A local time of today, as the engine's clock would give it.
engine::DriveTime Today(int hour, int minute) {
    // Built from the local clock, so the "14:02" expected on the card holds in whatever time zone
    // the test runs.
    const QDateTime local(QDate::currentDate(), QTime(hour, minute));
    return engine::DriveTime(std::chrono::milliseconds(local.toMSecsSinceEpoch()));
}

// One kind of distance left uncounted: its kilometres and the time it last happened. The summary
// in kNotCounted maps a reason such as "pause" to an entry of this shape.
engine::DriveEntryPtr Stretch(double km, engine::DriveTime last) {
    return engine::DriveEntry::Make({{"km", km}, {"last", last}});
}

TEST_F(DriveHostTest, TheServiceCardSaysWhatWaitsForTheCloudAndWhatWasNotCounted) {
    Start(true);
    ASSERT_TRUE(Eventually([&] { return engine::S(Host().driveState, key::kPhase) == "Attente"; }));
    engine::DriveState& table = *Host().driveState;
    // Refreshes the card, then returns the pending text, or a marker when it is hidden, and
    // whether the details link shows. isVisibleTo is needed because the panel is never shown, so
    // isVisible() would be false for everything on it.
    const auto shown = [&] {
        Host().UpdateDriveWidgets();
        return std::make_pair(
            Host().PendingLabel()->isVisibleTo(panel.get()) ? Host().PendingLabel()->text() : QStringLiteral("<caché>"),
            Host().DetailsLink()->isVisibleTo(panel.get()));
    };
    // Waiting for a bus: nothing to say.
    EXPECT_EQ(shown(), std::make_pair(QStringLiteral("<caché>"), false));

    table.Set(key::kPhase, std::string("Actif"));
    table.Set(key::kPendingKm, 0.0);
    EXPECT_EQ(shown(), std::make_pair(QStringLiteral("<caché>"), false)) << "all counted and confirmed";

    table.Set(key::kPendingKm, 0.6);
    table.Set(key::kCloudSilentSince, Today(14, 2));
    EXPECT_EQ(shown(),
              std::make_pair(QStringLiteral("0,6 km en attente de confirmation du Cloud depuis 14:02"), false));

    // An empty value clears the time, and the "depuis" part of the sentence goes with it.
    table.Set(key::kCloudSilentSince, engine::DriveValue());
    EXPECT_EQ(shown(), std::make_pair(QStringLiteral("0,6 km en attente de confirmation du Cloud"), false))
        << "the Cloud answers: only what the next report carries";

    table.Set(key::kPendingKm, 0.0);
    table.Set(key::kNotCounted, engine::DriveEntry::Make(
                                    {{"vitesse", Stretch(1.2, Today(14, 5))}, {"pause", Stretch(0.36, Today(14, 9))}}));
    // The two rows are independent: nothing is pending, so the text is hidden, while the uncounted
    // stretches bring up the link.
    EXPECT_EQ(shown(), std::make_pair(QStringLiteral("<caché>"), true));

    bool seen = false;
    // Armed before the click because the dialog keeps control inside click() until it closes; the
    // timer then fires from the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        auto* dialog = Window().findChild<QDialog*>(QStringLiteral("CountingDialog"));
        ASSERT_TRUE(dialog);
        seen = true;
        QStringList lines;
        for (const QLabel* label : dialog->findChildren<QLabel*>(QStringLiteral("CountingLine")))
            lines << label->text();
        // Reasons become sentences, and distances are rounded to one decimal: 0.36 km reads 0,4
        // km.
        EXPECT_EQ(lines, (QStringList{QStringLiteral("Saut de position (vitesse > 162 km/h) : 1,2 km, dernier à 14:05"),
                                      QStringLiteral("Simulation en pause : 0,4 km, dernier à 14:09")}));
        EXPECT_EQ(dialog->grab().toImage().pixel(3, 3), palette::bg.rgb()) << "the secondary windows' background";
        if (const QString folder = qEnvironmentVariable("NORVALE_WALK_PICTURES"); !folder.isEmpty())
            dialog->grab().save(folder + QStringLiteral("/counting-dialog.png"));
        // Without this the dialog would stay open and the click below would not return.
        dialog->findChild<QPushButton*>(QStringLiteral("CountingClose"))->click();
    });
    Host().DetailsLink()->click();
    // Guards against a click that opens nothing, in which case the checks in the callback would
    // not have run.
    EXPECT_TRUE(seen);

    // On the dashboard itself, the row fits the service card at both sizes.
    table.Set(key::kPendingKm, 0.6);
    table.Set(key::kCloudSilentSince, Today(14, 2));
    Window().show();
    for (const QSize size : {QSize(1520, 850), QSize(1000, 600)}) {
        Window().resize(size);
        Window().page = QStringLiteral("dashboard");
        Window().Render();
        // Rendering the page builds new controls in the window, so they are filled in before the
        // layout is measured. From here on visibility is asked relative to the canvas, not the
        // panel.
        Host().UpdateDriveWidgets();
        LayOutNow(Window());
        ASSERT_TRUE(Host().PendingLabel() && Host().PendingLabel()->isVisibleTo(Canvas()));
        ASSERT_TRUE(Host().DetailsLink()->isVisibleTo(Canvas()));
        // Lists the widgets whose content does not fit; both the large and the small window must
        // give an empty list.
        const QStringList cut = CutWidgets(Window());
        EXPECT_TRUE(cut.isEmpty()) << cut.join(QStringLiteral("\n")).toStdString();
        if (const QString folder = qEnvironmentVariable("NORVALE_WALK_PICTURES"); !folder.isEmpty()) {
            Window().grab().save(
                folder + QStringLiteral("/driver-dashboard-counting-%1x%2.png").arg(size.width()).arg(size.height()));
        }
    }

    // Signed out: the card says nothing of a run that is not the driver's any more.
    Window().driver.reset();
    Host().UpdateDriveWidgets();
    // The state still holds 0.6 km pending and the uncounted stretches, so it is the missing
    // session that hides both rows.
    EXPECT_FALSE(Host().PendingLabel()->isVisibleTo(Canvas()));
    EXPECT_FALSE(Host().DetailsLink()->isVisibleTo(Canvas()));
}

}  // namespace
}  // namespace norvale::client::testing
