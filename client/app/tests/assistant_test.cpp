// The association assistant against a local Cloud Worker, with a scripted
// engine that keeps publishing the detected bus and its request: what is
// offered, what is stored or chosen, and each give-up when the bus, the
// fleet or the associations change during a wait.
#include <sqlite3.h>

#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <thread>

#include "client/assistant/assistant.h"
#include "client/drive/drive_host.h"
#include "client/theme/palette.h"
#include "cloud/server/testing/in_process_server.h"
#include "signed_in_fixture.h"

namespace norvale::client::testing {
namespace {

using namespace std::chrono_literals;
using server::testing::AccountKind;
using server::testing::InProcessServer;
using Json = nlohmann::json;
namespace key = engine::key;

// The bus file of vehicles 101, 102 and 103 and of the bus the engine detects at first. Vehicle
// 104 has another file, so it is never a candidate for this bus.
constexpr const char* kFile = "vehicles/u12/u12.bus";
constexpr const char* kPersonal = "/api/conducteur/associations-personnelles";

// What the scripted engine publishes, changed by the test at any moment.
struct Bus {
    // Guards the fields below once a run is started: the engine's loop reads them while the test
    // changes them. Before Start() no run reads them, so tests fill kind and matches without the
    // lock.
    std::mutex mutex;
    std::string n = "7";
    std::string f = kFile;
    // "inconnu" leads to an association that is stored, "conflit" to a choice kept for the
    // service. It travels in the request, which is published once, so it must be set before
    // Start().
    std::string kind = "inconnu";
    std::vector<std::string> matches;
};

// A Cloud with four vehicles, a driver and the client under test.
struct AssistWorld {
    // The administrator must be signed in before the first AddVehicle(), which posts with that
    // token. The client itself is built later, in Start(), so a test can still prepare the fleet
    // and the bus.
    AssistWorld() {
        server.AddAccount(AccountKind::Conducteur, "conducteur07", kPassword);
        server.AddAccount(AccountKind::Administrateur, "admin-essai", kPassword);
        admin = server.Client().SignIn("admin-essai", kPassword);
        for (const char* number : {"101", "102", "103"}) AddVehicle(number, {kFile});
        AddVehicle("104", {"vehicles/u12/u12_gaz.bus"});
        api.origin = server.Origin();
        api.caBundle = server.CaFile().string();
    }
    // The stop flag goes first, so that the scripted loop can leave. The client is then destroyed
    // by hand, because its chooser writes to members declared after it, which would otherwise be
    // gone earlier. Last comes a wait of up to 10 s until as many runs have ended as were started,
    // while the server and the engine still exist.
    ~AssistWorld() {
        if (client && client->parts.host->driveState) client->parts.host->driveState->Set(key::kStop, true);
        client.reset();
        Eventually([&] { return engine.Ended() >= static_cast<int>(engine.Starts().size()); }, 10s);
    }

    void AddVehicle(const std::string& number, std::vector<std::string> files) {
        const Json body{{"numero", number},       {"modele", "Modèle " + number}, {"categorie", "standards"},
                        {"statut", "Disponible"}, {"prochain_entretien", 50000},  {"kilometrage_total", 1000},
                        {"fichiers_bus", files}};
        ASSERT_EQ(server.Client().Post("/api/admin/parc/ajouter", body, admin).status, 200);
    }
    void AddCommon(const std::string& number, const std::string& n) {
        ASSERT_EQ(server.Client()
                      .Post("/api/admin/associations",
                            Json{{"numero", number}, {"numero_omsi", n}, {"fichier_bus", kFile}}, admin)
                      .status,
                  200);
    }
    // A second common association of a bus, as a store written before the
    // Cloud refused them holds it: the only way to a conflict.
    void AddLegacyCommon(const std::string& number, const std::string& n) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(server.DatabaseFile().string().c_str(), &db), SQLITE_OK);
        // The server works on the same database file, so a lock held by it is waited for up to 10
        // s instead of failing at once with SQLITE_BUSY.
        sqlite3_busy_timeout(db, 10000);
        // A NULL compte_id makes the row a common association rather than a driver's. The
        // vehicle's id is looked up from its number by the SELECT.
        const std::string sql =
            "INSERT INTO associations (compte_id, vehicule_id, numero_omsi, fichier_bus, date_creation, date_maj) "
            "SELECT NULL, id, '" +
            n + "', '" + kFile + "', 0, 0 FROM vehicules WHERE numero = '" + number + "'";
        char* error = nullptr;
        const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
        // Copied before sqlite3_free() releases the text. The assertion comes after the close, so
        // a failed insert does not leave the connection open.
        const std::string message = error != nullptr ? error : "";
        sqlite3_free(error);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK) << message;
    }
    // The vehicle's compatible bus files become these.
    void SetFiles(const std::string& number, std::vector<std::string> files) {
        // "avant" carries the fields as they stood before the edit. It gives "Disponible" here, so
        // this helper suits a vehicle that still has that status.
        const Json record{{"numero", number},
                          {"modele", "Modèle " + number},
                          {"categorie", "standards"},
                          {"statut", "Disponible"},
                          {"prochain_entretien", 50000},
                          {"fichiers_bus", files},
                          {"avant",
                           {{"modele", "Modèle " + number},
                            {"categorie", "standards"},
                            {"statut", "Disponible"},
                            {"prochain_entretien", 50000}}}};
        ASSERT_EQ(server.Client().Post("/api/admin/parc/modifier", record, admin).status, 200);
    }
    // The from argument must be the status the vehicle has now. The default fits the first change
    // after AddVehicle(), which creates each vehicle as "Disponible".
    void SetStatus(const std::string& number, const std::string& status, const std::string& from = "Disponible") {
        const Json record{{"numero", number},
                          {"modele", "Modèle " + number},
                          {"categorie", "standards"},
                          {"statut", status},
                          {"prochain_entretien", 50000},
                          {"avant",
                           {{"modele", "Modèle " + number},
                            {"categorie", "standards"},
                            {"statut", from},
                            {"prochain_entretien", 50000}}}};
        ASSERT_EQ(server.Client().Post("/api/admin/parc/modifier", record, admin).status, 200);
    }
    // Reads the mode and associations from the Cloud rather than from the client, so a test sees
    // what was really stored. It needs the driver's token and so works only after Start().
    Json Personal() { return server.Client().Get(kPersonal, Token()).json; }
    // Takes the body by value to add the confirmation to it. The status is returned and not
    // asserted, which lets a case use the call as a plain change made behind the client's back.
    int PersonalPost(Json body) {
        body["confirmer"] = true;
        return static_cast<int>(server.Client().Post(kPersonal, body, Token()).status);
    }
    std::string Token() { return client->window->driver->Token; }

    // Signs the driver in with an engine run that waits in "Attente" and keeps
    // the detected bus fresh until stopped.
    void Start() {
        // Queued before the sign-in, which is what sets the run going. The lambda holds its own
        // shared_ptr to the bus, so the data stays valid for as long as the run lasts.
        engine.Queue([bus = bus](engine::DriveState& state) {
            state.Set(key::kPhase, std::string("Attente"));
            bool requested = false;
            while (!engine::Flag(&state, key::kStop)) {
                {
                    std::lock_guard lock(bus->mutex);
                    // Published again on every turn with a new time, so the detection never grows
                    // old while a dialog is open, and a change of the bus shows at the next turn.
                    state.Set(key::kDetected, engine::DriveEntry::Make({{"numero_omsi", bus->n},
                                                                        {"fichier_bus", bus->f},
                                                                        {"at", std::chrono::system_clock::now()}}));
                    // The request goes out once only. One that a run has cleared therefore stays
                    // cleared, and a later change of the bus alters the detection but not the
                    // request, which is the mismatch the "bus changed" cases need.
                    if (!requested) {
                        requested = true;
                        state.Set(key::kAssist, engine::DriveEntry::Make({{"id", std::string("req-1")},
                                                                          {"kind", bus->kind},
                                                                          {"numero_omsi", bus->n},
                                                                          {"fichier_bus", bus->f},
                                                                          {"matches", bus->matches}}));
                    }
                }
                // Sleeps outside the lock, so the test can take the mutex between two turns.
                std::this_thread::sleep_for(100ms);
            }
            state.Set(key::kPhase, std::string("Arrete"));
        });
        client = std::make_unique<ClientUnderTest>(api, engine);
        // Stands in for the modal dialog: it records what was offered, lets the test change the
        // world, then answers from pick. The dialog itself has its own tests further down.
        client->parts.assistant->chooser = [this](const std::vector<Candidate>& list, bool conflict,
                                                  const std::string& mode, const std::string&) {
            offered.clear();
            for (const Candidate& c : list) offered.push_back(c.Display);
            offeredConflict = conflict;
            offeredMode = mode;
            ++dialogs;
            // Runs after the offer is recorded and before the answer is given, so the change falls
            // exactly in the wait between the two.
            if (duringDialog) duringDialog();
            // An empty pick answers as "Plus tard" does. A number that is not in the list ends the
            // same way, below.
            if (pick.empty()) return std::optional<Candidate>();
            for (const Candidate& c : list) {
                if (c.Number == pick) return std::optional<Candidate>(c);
            }
            return std::optional<Candidate>();
        };
        client->SignIn("conducteur07", kPassword);
        // Waits for the driver, the end of the sign-in work and a running engine, since Token()
        // and driveState are used right after. A failed ASSERT leaves only this function, which is
        // why callers wrap it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(Eventually([&] { return client->window->driver && !client->window->busy && Host().Running(); }));
        // The engine publishes from its own loop, so the request may come a little after the run
        // has started.
        ASSERT_TRUE(Eventually([&] { return engine::H(Host().driveState, key::kAssist) != nullptr; }));
    }
    DriveHost& Host() { return *client->parts.host; }
    // Opens the assistant by the driver's way and waits for its run to end.
    void Run() {
        // Taken before each run, so that ExpectCleanEnd() compares with this run and not with an
        // earlier one.
        revision = Host().driveState->Integer(key::kAssociationsRevision);
        client->parts.assistant->ShowAssist();
        ASSERT_TRUE(Eventually([&] { return !Host().assistRunning && !client->window->busy; }));
    }
    // The boxes add up over the life of the client. A test with two runs sees those of both.
    std::vector<std::string> Boxes() {
        std::vector<std::string> texts;
        for (const auto& box : client->boxes.Shown()) texts.push_back(box.text);
        return texts;
    }
    // Everything a run leaves behind, whatever happened.
    void ExpectCleanEnd() {
        EXPECT_FALSE(engine::Flag(Host().driveState, key::kAssistBusy));
        EXPECT_FALSE(client->window->busy);
        EXPECT_FALSE(Host().assistRunning);
        // The request counts as seen even when the run gave up.
        EXPECT_EQ(Host().seenAssist, "req-1");
        // The revision must rise after every run, also one that stored nothing.
        EXPECT_GT(Host().driveState->Integer(key::kAssociationsRevision), revision);
    }

    // Declared first and so destroyed last, after the client and the engine that work against it.
    InProcessServer server;
    std::string admin;
    cloud::ApiSettings api;
    std::shared_ptr<Bus> bus = std::make_shared<Bus>();
    ScriptedEngine engine;
    std::unique_ptr<ClientUnderTest> client;
    std::int64_t revision = 0;
    std::string pick;
    std::function<void()> duringDialog;
    std::vector<std::string> offered;
    bool offeredConflict = false;
    std::string offeredMode;
    int dialogs = 0;
};

TEST(Assistant, AnUnknownBusIsAssociatedWithTheChosenVehicle) {
    AssistWorld w;
    // 103 is already the driver's for another bus; 104 takes a file differing only in case.
    ASSERT_NO_FATAL_FAILURE(w.Start());
    // Gives 103 an association for bus 9, so that choosing it for bus 7 has something to replace.
    // It has to follow Start(), which provides the driver's token.
    ASSERT_EQ(w.PersonalPost({{"action", "associer"}, {"numero", "103"}, {"numero_omsi", "9"}, {"fichier_bus", kFile}}),
              200);
    // Takes 102 out of the offer by its status, while 104 is out by its file. Of the four vehicles
    // 101 and 103 remain.
    w.SetStatus("102", "Immobilise");
    w.pick = "103";
    // Queued before the run, because the question about the replacement is asked while Run() is
    // waiting.
    w.client->boxes.QueueAnswer(platform::BoxAnswer::Yes);
    ASSERT_NO_FATAL_FAILURE(w.Run());

    EXPECT_EQ(w.offered, (std::vector<std::string>{"101 — Modèle 101", "103 — Modèle 103 (remplace une association)"}));
    EXPECT_FALSE(w.offeredConflict);
    EXPECT_EQ(w.offeredMode, "automatique");
    ASSERT_EQ(w.Boxes(),
              std::vector<std::string>{"Remplacer votre association personnelle précédente pour le bus 103 ?"});
    EXPECT_EQ(w.client->boxes.Shown()[0].caption, "Norvale");
    const Json stored = w.Personal()["associations"];
    // One association and not two: the one for bus 9 was replaced by the one for bus 7. The ASSERT
    // also protects the indexing below.
    ASSERT_EQ(stored.size(), 1u) << stored.dump();
    EXPECT_EQ(stored[0]["numero"], "103");
    EXPECT_EQ(stored[0]["numero_omsi"], "7");
    EXPECT_EQ(engine::S(w.Host().driveState, key::kInfo), "Association enregistrée. Attendez le statut En service.");
    // Once the association is stored the request is gone, unlike after "Plus tard", where it
    // stays.
    EXPECT_FALSE(engine::H(w.Host().driveState, key::kAssist));
    w.ExpectCleanEnd();
}

TEST(Assistant, InCommonModeStoringSwitchesToAutomaticAndAFailedStoreSwitchesBack) {
    AssistWorld w;
    ASSERT_NO_FATAL_FAILURE(w.Start());
    ASSERT_EQ(w.PersonalPost({{"action", "mode_commun"}}), 200);
    // The vehicle's bus files change after the last check, before the store.
    w.pick = "101";
    // The hook acts when the synchronisation route has been read. The checks have passed with the
    // old files by then, so it is the Cloud that refuses the store, after the mode was already
    // switched.
    w.client->parts.assistant->afterRead = [&](const std::string& route) {
        if (route == "/api/conducteur/synchronisation") w.SetFiles("101", {"vehicles/autre/autre.bus"});
    };
    ASSERT_NO_FATAL_FAILURE(w.Run());
    EXPECT_EQ(w.offeredMode, "commun");
    EXPECT_EQ(w.Personal()["mode"], "commun") << "the switch is undone when the association is not stored";
    EXPECT_TRUE(w.Personal()["associations"].empty());
    // The refusal is told in a single box.
    ASSERT_EQ(w.Boxes().size(), 1u);
    w.ExpectCleanEnd();

    // Again once the vehicle is back: mode automatic and association stored.
    w.client->parts.assistant->afterRead = {};
    // The hook is removed first. Left in place, it would take the bus file away again during the
    // second run.
    w.SetFiles("101", {kFile});
    ASSERT_NO_FATAL_FAILURE(w.Run());
    // Still the one box of the first run, so the second run showed none.
    EXPECT_EQ(w.Boxes().size(), 1u) << w.Boxes().back();
    EXPECT_EQ(w.Personal()["mode"], "automatique");
    EXPECT_EQ(w.Personal()["associations"].size(), 1u);
}

TEST(Assistant, AConflictIsAnsweredWithTheChoiceForThisServiceOnly) {
    // Three common associations of the bus; 103 is not available.
    AssistWorld w;
    // The first common association goes through the Cloud's own route. The next two for the same
    // bus must be written straight into the database.
    w.AddCommon("101", "7");
    w.AddLegacyCommon("102", "7");
    w.AddLegacyCommon("103", "7");
    w.SetStatus("103", "Immobilise");
    // Set before Start(), because the engine copies kind and matches into its only request on its
    // first turn.
    w.bus->kind = "conflit";
    w.bus->matches = {"101", "102", "103"};
    ASSERT_NO_FATAL_FAILURE(w.Start());
    const Json before = w.Personal()["associations"];
    w.pick = "102";
    ASSERT_NO_FATAL_FAILURE(w.Run());
    // 103 is among the matches but is "Immobilise", so two of the three are offered.
    EXPECT_EQ(w.offered, (std::vector<std::string>{"101 — Modèle 101", "102 — Modèle 102"}));
    EXPECT_TRUE(w.offeredConflict);
    EXPECT_TRUE(w.Boxes().empty()) << w.Boxes()[0];
    const engine::DriveEntryPtr choice = engine::H(w.Host().driveState, key::kChoice);
    ASSERT_TRUE(choice);
    EXPECT_EQ(engine::S(choice, "id"), "req-1");
    // The key joins the bus number and its file with a bar, here "7|vehicles/u12/u12.bus", and so
    // ties the choice to that one bus.
    EXPECT_EQ(engine::S(choice, "key"), std::string("7|") + kFile);
    EXPECT_EQ(engine::S(choice, "numero"), "102");
    EXPECT_EQ(engine::S(w.Host().driveState, key::kInfo), "Choix confirmé. Attendez la prise de service.");
    EXPECT_EQ(w.Personal()["associations"], before) << "a choice stores nothing";
    w.ExpectCleanEnd();
}

// Each way a run gives up: the text, and nothing stored or chosen.
TEST(Assistant, EachChangeDuringAWaitGivesUpWithItsText) {
    struct Case {
        const char* name;
        bool conflict;
        std::string pick;
        // Called after Start(), so it can already use the driver's token.
        std::function<void(AssistWorld&)> before;  // before the run
        std::function<void(AssistWorld&)> dialog;  // while the dialog is open
        std::string text;                          // empty: no box
    };
    const auto changeBus = [](AssistWorld& t) {
        {
            // The lock ends with this inner block. Held during the sleep below, it would keep the
            // engine from publishing the change. The 300 ms cover about three of its turns.
            std::lock_guard lock(t.bus->mutex);
            t.bus->f = "vehicles/autre/autre.bus";
        }
        // The engine publishes it within 100 ms.
        std::this_thread::sleep_for(300ms);
    };
    const std::vector<Case> cases = {
        {"later", false, "", {}, {}, ""},
        {"no candidate",
         false,
         "101",
         [](AssistWorld& t) {
             // 104 needs no change, as its bus file does not match anyway.
             for (const char* n : {"101", "102", "103"}) t.SetStatus(n, "Immobilise");
         },
         {},
         "Aucun véhicule compatible, disponible et libre. Vérifiez les associations ou contactez l’administration."},
        {"bus changed", false, "101", {}, changeBus, "Le bus détecté a changé. Réessayez."},
        {"conflict bus changed", true, "101", {}, changeBus, "Le bus détecté a changé. Réessayez."},
        {"fleet changed",
         false,
         "101",
         {},
         [](AssistWorld& t) { t.SetStatus("101", "Immobilise"); },
         "Le parc ou les associations ont changé. Réessayez."},
        {"associations changed",
         false,
         "101",
         {},
         [](AssistWorld& t) {
             // Stored with the driver's own token, as if from another session. It concerns the
             // same bus but another vehicle than the one picked.
             t.PersonalPost({{"action", "associer"}, {"numero", "102"}, {"numero_omsi", "7"}, {"fichier_bus", kFile}});
         },
         "Le parc ou les associations ont changé. Réessayez."},
        {"mode changed",
         false,
         "101",
         {},
         [](AssistWorld& t) {
             t.PersonalPost({{"action", "mode_personnel"}});
         },
         "Le parc ou les associations ont changé. Réessayez."},
        {"common association appeared", false, "101",
         [](AssistWorld& t) {
             // The common mode is set before the run, so that the common association added during
             // the dialog is one that counts for this driver.
             t.PersonalPost({{"action", "mode_commun"}});
         },
         [](AssistWorld& t) { t.AddCommon("103", "7"); },
         "Une association commune existe désormais, ou le trajet a changé. Réessayez."},
        {"conflict associations changed",
         true,
         "101",
         {},
         [](AssistWorld& t) {
             t.PersonalPost({{"action", "associer"}, {"numero", "103"}, {"numero_omsi", "7"}, {"fichier_bus", kFile}});
         },
         "Les associations ou disponibilités ont changé. Réessayez."},
        {"conflict fleet changed",
         true,
         "101",
         {},
         [](AssistWorld& t) { t.SetStatus("101", "Immobilise"); },
         "Les associations ou disponibilités ont changé. Réessayez."},
    };
    // Each case gets its own server, engine and client, so no change made in one reaches the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AssistWorld w;
        // Two common associations of bus 7 make the conflict, with the second written directly.
        // All of it precedes Start(), which sends the request out.
        if (c.conflict) {
            w.AddCommon("101", "7");
            w.AddLegacyCommon("102", "7");
            w.bus->kind = "conflit";
            w.bus->matches = {"101", "102"};
        }
        ASSERT_NO_FATAL_FAILURE(w.Start());
        if (c.before) c.before(w);
        w.pick = c.pick;
        // What the Cloud holds once the change is made: the run adds nothing.
        Json personalBefore = w.Personal()["associations"];
        // The baseline is read again after the change, because some cases add an association
        // themselves. Without this, that row would look like something the run had stored. Where
        // no dialog opens, the baseline taken above stands.
        w.duringDialog = [&w, &c, &personalBefore] {
            if (c.dialog) c.dialog(w);
            personalBefore = w.Personal()["associations"];
        };
        ASSERT_NO_FATAL_FAILURE(w.Run());
        // An empty text means no box at all, any other text exactly one box.
        EXPECT_EQ(w.Boxes(), c.text.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.text});
        // The messages for giving up have no caption, unlike the question about a replacement,
        // which carries "Norvale".
        for (const auto& box : w.client->boxes.Shown()) EXPECT_EQ(box.caption, "");
        EXPECT_EQ(w.Personal()["associations"], personalBefore);
        EXPECT_FALSE(engine::H(w.Host().driveState, key::kChoice));
        w.ExpectCleanEnd();
        if (c.pick.empty()) {
            // "Plus tard": the request stays and the tick does not reopen it.
            EXPECT_TRUE(engine::H(w.Host().driveState, key::kAssist));
            EXPECT_EQ(w.dialogs, 1);
            w.client->window->show();
            // The tick is called by hand with the request still there and its id already in
            // seenAssist. The count of dialogs must stay at 1.
            w.Host().DriveTick();
            EXPECT_EQ(w.dialogs, 1);
            EXPECT_FALSE(w.Host().assistRunning);
        }
    }
}

// The dialog: one candidate comes selected, several wait for a pick; the
// notes follow the kind and the mode; "Plus tard" gives none.
TEST(Assistant, TheDialogPreselectsOnlyASingleCandidate) {
    const Candidate a{"101", "U12", "", false, "101 — U12"};
    // The third field is the association that would be replaced, written as number, bar and file
    // like the key of a choice. The display text then ends with the matching remark.
    const Candidate b{"102", "U12", "9|x.bus", true, "102 — U12 (remplace une association)"};
    struct Case {
        std::vector<Candidate> list;
        bool conflict;
        std::string mode;
        bool later;
        // Whether the primary button can be pressed before any pick: true for the lists of one,
        // false for the lists of two.
        bool enabled;
        QString primary;
        QString note;
        std::optional<std::string> chosen;
    };
    const std::vector<Case> cases = {
        {{a},
         false,
         "automatique",
         false,
         true,
         QStringLiteral("Associer et continuer"),
         QStringLiteral("L’association sera mémorisée sur votre compte."),
         "101"},
        {{a, b},
         false,
         "commun",
         false,
         false,
         QStringLiteral("Associer et continuer"),
         QStringLiteral("Ce choix active le mode automatique et mémorise une association personnelle."),
         "102"},
        {{a, b},
         true,
         "commun",
         false,
         false,
         QStringLiteral("Choisir et continuer"),
         QStringLiteral("Choix pour ce service uniquement. Les associations existantes sont conservées."),
         "102"},
        {{a},
         true,
         "automatique",
         true,
         true,
         QStringLiteral("Choisir et continuer"),
         QStringLiteral("Choix pour ce service uniquement. Les associations existantes sont conservées."),
         std::nullopt},
    };
    QWidget parent;
    parent.resize(1000, 600);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.primary.toStdString() + " " + c.mode);
        bool seen = false;
        // ChooseCandidate() blocks until the dialog closes, so the checks are scheduled beforehand
        // and run inside its event loop. The captured references stay valid, as the call returns
        // only after that.
        QTimer::singleShot(0, [&] {
            auto* dialog = parent.findChild<QDialog*>(QStringLiteral("AssistDialog"));
            // A failed ASSERT leaves only this lambda. The flag seen then stays false and is
            // reported after the call.
            ASSERT_TRUE(dialog);
            seen = true;
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Norvale — Association OMSI"));
            EXPECT_EQ(dialog->width(), 650);
            auto* primary = dialog->findChild<QPushButton*>(QStringLiteral("AssistPrimary"));
            auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("AssistChoice"));
            ASSERT_TRUE(primary && combo);
            EXPECT_EQ(primary->text(), c.primary);
            EXPECT_EQ(primary->isEnabled(), c.enabled);
            bool noted = false;
            for (const QLabel* label : dialog->findChildren<QLabel*>()) noted = noted || label->text() == c.note;
            EXPECT_TRUE(noted);
            // The last case has a candidate selected and the primary button enabled, yet "Plus
            // tard" must still give no candidate.
            if (c.later) {
                dialog->findChild<QPushButton*>(QStringLiteral("AssistLater"))->click();
                return;
            }
            // Takes the last entry: 102 from the list of two, 101 from the list of one. A pick is
            // what enables the primary button in the first case.
            combo->setCurrentIndex(combo->count() - 1);
            EXPECT_TRUE(primary->isEnabled());
            primary->click();
        });
        const std::optional<Candidate> chosen = ChooseCandidate(&parent, c.list, c.conflict, c.mode, "7");
        EXPECT_TRUE(seen);
        EXPECT_EQ(chosen ? std::optional<std::string>(chosen->Number) : std::nullopt, c.chosen);
    }
}

TEST(Assistant, TheDialogCarriesTheTheme) {
    QWidget parent;
    parent.resize(1000, 600);
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = parent.findChild<QDialog*>(QStringLiteral("AssistDialog"));
        ASSERT_TRUE(dialog);
        seen = true;
        auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("AssistChoice"));
        combo->setCurrentIndex(0);
        // Drawn while the dialog is still open, since the click at the end closes it.
        const QImage picture = dialog->grab().toImage();
        // NORVALE_WALK_PICTURES=DIR keeps the picture, as the page walk does.
        if (const QString folder = qEnvironmentVariable("NORVALE_WALK_PICTURES"); !folder.isEmpty())
            picture.save(folder + QStringLiteral("/assistant-dialog.png"));
        // Only pixels of exactly the theme's colour count. Smoothed edges and text are left out,
        // so the limits below are lower bounds and not exact areas.
        int yellow = 0;
        int fieldBorder = 0;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                const QRgb pixel = picture.pixel(x, y);
                yellow += pixel == palette::yellow.rgb() ? 1 : 0;
                fieldBorder += pixel == QColor(0x13, 0xBC, 0xE9).rgb() ? 1 : 0;
            }
        }
        EXPECT_EQ(picture.pixel(3, 3), palette::bg.rgb()) << "the secondary windows' background";
        EXPECT_GT(yellow, 500) << "the primary button in the theme's yellow";
        EXPECT_GT(fieldBorder, 100) << "the drop-down and the plain button in the theme's cyan";
        // Closes the dialog so that ChooseCandidate() can return. Without this click the test
        // would wait in the dialog's event loop.
        dialog->findChild<QPushButton*>(QStringLiteral("AssistLater"))->click();
    });
    const Candidate a{"101", "U12", "", false, "101 — U12"};
    // "Plus tard" gives no candidate, even though the only one was selected.
    EXPECT_FALSE(ChooseCandidate(&parent, {a}, false, "automatique", "7"));
    EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace norvale::client::testing
