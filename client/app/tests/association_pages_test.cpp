// The association pages: the synchronisation page's preselection and its fill
// from the engine's detection, the personal mode that is never guessed, and
// the writes of both pages against the real norvale-cloud.
#include <QComboBox>
#include <QLineEdit>
#include <QTableView>

#include "client/drive/drive_host.h"
#include "client/live/live_loader.h"
#include "client/pages/personal.h"
#include "client/pages/sync.h"
#include "page_fixture.h"

namespace norvale::client::testing {
namespace {

namespace key = engine::key;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Expected when there is nothing to fill from: no detection, an empty OMSI number, an active
// service or a stop already asked. The three notes are compared word for word, so a new wording on
// the page must be repeated here.
const QString kNoBus = QStringLiteral(
    "Aucun bus non associé détecté actuellement. Connectez le conducteur, lancez OMSI ou renseignez les champs "
    "manuellement.");
// Expected on both sides of the freshness window: a detection nine seconds old and one stamped two
// seconds ahead get the same words.
const QString kTooOld = QStringLiteral(
    "Identification trop ancienne. Attendez la prochaine détection puis réessayez, ou saisissez les champs "
    "manuellement.");
const QString kDetected = QStringLiteral(
    "Identification OMSI détectée : vérifiez le véhicule de parc sélectionné avant d’enregistrer l’association "
    "commune.");

// The helpers look widgets up by object name at each call instead of keeping pointers, so a helper
// called after a render or a navigation reads the page then shown.
class AssociationPagesTest : public PageTest {
protected:
    QComboBox* Vehicle() { return Named<QComboBox>("SyncVehicle"); }
    // A combo box without a selection has index -1. Turning that into a marker text keeps "nothing
    // selected" distinct from an entry, and makes a failed comparison readable.
    QString VehicleShown() {
        return Vehicle()->currentIndex() < 0 ? QStringLiteral("<aucun>") : Vehicle()->currentText();
    }
    // Gives the texts of the notes in the order the labels are found; the fill test takes the last
    // one as the newest.
    QStringList Notes() {
        QStringList texts;
        for (QLabel* note : Content().findChildren<QLabel*>(QStringLiteral("SyncNote"))) texts << note->text();
        return texts;
    }
    // Writes the detection straight into the drive state, replacing the one before, as if the
    // engine had just seen that bus at the given time. The state is dereferenced unchecked, so a
    // test must first wait until the host has one.
    void Detect(const std::string& omsi, const std::string& file, engine::DriveTime at) {
        client->parts.host->driveState->Set(
            key::kDetected, engine::DriveEntry::Make({{"numero_omsi", omsi}, {"fichier_bus", file}, {"at", at}}));
    }
    // Adds a vehicle that already carries a bus file, through a separate administrator session, so
    // the client under test can then sign in as a plain driver. A failed assertion leaves this
    // helper, not the test that called it.
    void AddVehicleWithFile(const std::string& numero, const std::string& file) {
        auto admin = server.Client();
        const std::string token = admin.SignIn("admin-essai", kPassword);
        const auto added = admin.Post("/api/admin/parc/ajouter",
                                      {{"numero", numero},
                                       {"modele", "Citaro"},
                                       {"categorie", "standards"},
                                       {"statut", "Disponible"},
                                       {"prochain_entretien", 30000},
                                       {"kilometrage_total", 0},
                                       {"fichiers_bus", {file}}},
                                      token);
        ASSERT_EQ(added.status, 200) << added.body;
    }
    // Presses a button and returns the boxes it opened, leaving out those shown earlier. The
    // answers are queued before the click because the page may ask its question while the click is
    // still being handled. A confirmed save gives two boxes, the question and then the result,
    // with one answer queued for the question.
    std::vector<platform::BoxRequest> Click(const char* button, std::initializer_list<platform::BoxAnswer> answers) {
        const std::size_t before = client->boxes.Shown().size();
        for (const platform::BoxAnswer answer : answers) client->boxes.QueueAnswer(answer);
        Named<QPushButton>(button)->click();
        Settle();
        return BoxesSince(before);
    }
};

TEST_F(AssociationPagesTest, ADetectionIsFreshFromOneSecondAheadToEightSecondsOld) {
    const auto now = std::chrono::system_clock::now();
    // A negative age is a detection stamped in the future. Both limits are inclusive, hence the
    // pairs one millisecond apart: -1000 is fresh and -1001 is not, 8000 is fresh and 8001 is not.
    const struct {
        milliseconds age;
        bool fresh;
    } cases[] = {
        {milliseconds(-2000), false}, {milliseconds(-1001), false}, {milliseconds(-1000), true},
        {milliseconds(0), true},      {milliseconds(3000), true},   {milliseconds(8000), true},
        {milliseconds(8001), false},  {milliseconds(9000), false},  {milliseconds(3600000), false},
    };
    // The same fixed instant serves as the base of the stamp and as the current time, so the time
    // the loop itself takes can't push a boundary case over its limit.
    for (const auto& c : cases) EXPECT_EQ(DetectionFresh(now - c.age, now), c.fresh) << c.age.count() << " ms";
}

TEST_F(AssociationPagesTest, TheSynchronisationPageTakesItsTargetOnceAndCopiesAChosenAssociation) {
    const std::vector<Record> fleet{D("numero", "101", "modele", "Citaro"), D("numero", "102", "modele", "Urbanway")};
    // The second association names vehicle 999, which the fleet above doesn't hold, to show what
    // choosing an orphaned association does to the vehicle list.
    const Record payload =
        D("identifications", List{D("numero", "102", "numero_omsi", "77", "fichier_bus", "Vehicles/a.bus"),
                                  D("numero", "999", "numero_omsi", "88", "fichier_bus", "Vehicles/b.bus")});
    // The target has to be set before the render, which reads it and clears it. Vehicle 102 is
    // second in the fleet, so a page that ignored the target would show 101 and fail.
    Window().associationTarget = QStringLiteral("102");
    Render(QStringLiteral("sync"), fleet, payload, true);
    EXPECT_EQ(VehicleShown(), QStringLiteral("102 — Urbanway"));
    EXPECT_TRUE(Window().associationTarget.isEmpty()) << "consumed";
    EXPECT_FALSE(Window().associationFromDetection);
    // Rendering again with the target already consumed proves that the preselection applies once
    // and doesn't stick to the page.
    Window().Render();
    EXPECT_EQ(VehicleShown(), QStringLiteral("101 — Citaro")) << "no target: the first vehicle";

    auto* association = Named<QComboBox>("SyncAssociation");
    // The entry for a new association plus the two of the payload. Payload associations therefore
    // start at index 1.
    ASSERT_EQ(association->count(), 3);
    EXPECT_EQ(association->currentText(), QStringLiteral("Nouvelle association"));
    EXPECT_EQ(association->itemText(1), QStringLiteral("102 — 77 — Vehicles/a.bus"));
    // Index 2 is the association of vehicle 999. The number and file are still copied, but the
    // vehicle is deselected rather than left on 101, which would tie the file to the wrong bus.
    association->setCurrentIndex(2);
    EXPECT_EQ(VehicleShown(), QStringLiteral("<aucun>")) << "its vehicle is not in the fleet";
    EXPECT_EQ(Named<QLineEdit>("SyncOmsi")->text(), QStringLiteral("88"));
    EXPECT_EQ(Named<QLineEdit>("SyncFile")->text(), QStringLiteral("Vehicles/b.bus"));
    // Index 1 brings back a vehicle the fleet knows, so the selection recovers from the empty
    // state left by the previous choice.
    association->setCurrentIndex(1);
    EXPECT_EQ(VehicleShown(), QStringLiteral("102 — Urbanway"));
    association->setCurrentIndex(0);
    EXPECT_EQ(Named<QLineEdit>("SyncOmsi")->text(), QStringLiteral("77")) << "going back leaves the fields";

    // A target no longer in the fleet selects nothing, and saving asks for the bus.
    Window().associationTarget = QStringLiteral("555");
    Window().Render();
    EXPECT_EQ(VehicleShown(), QStringLiteral("<aucun>"));
    // With the number and the file filled in, the missing vehicle is the one thing left that can
    // cause the refusal.
    Named<QLineEdit>("SyncOmsi")->setText(QStringLiteral("77"));
    Named<QLineEdit>("SyncFile")->setText(QStringLiteral("Vehicles/a.bus"));
    // No answer is queued: the refusal comes before any confirmation, so a single box is expected.
    const auto boxes = Click("SyncSave", {});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Renseignez le bus, son numéro OMSI et son fichier.");
    EXPECT_EQ(boxes[0].caption, "");
}

TEST_F(AssociationPagesTest, TheFleetRecordOpensTheSynchronisationPageWithItsVehicleInTheDemonstration) {
    Window().demo = true;
    Window().admin = true;
    Window().Navigate(QStringLiteral("fleet"));
    auto* table = Named<QTableView>("FleetTable");
    // Row 2 rather than the first one, so that the vehicle shown afterwards can't be the default
    // selection.
    table->selectRow(2);  // 103
    Named<QPushButton>("FleetManage")->click();
    EXPECT_EQ(Window().page, QStringLiteral("sync"));
    EXPECT_EQ(VehicleShown(), QStringLiteral("103 — Mercedes-Benz Citaro"));
    EXPECT_TRUE(Window().associationTarget.isEmpty());
    // Opening the page from the record's management button carries the vehicle alone; no detection
    // is tried, so the fields and the notes stay empty.
    EXPECT_TRUE(Named<QLineEdit>("SyncOmsi")->text().isEmpty());
    EXPECT_TRUE(Notes().isEmpty());

    Window().Navigate(QStringLiteral("fleet"));
    Named<QTableView>("FleetTable")->selectRow(3);  // 104
    // The count is taken just before the click so that the box checked below is the one this
    // button opened.
    const std::size_t before = client->boxes.Shown().size();
    Named<QPushButton>("FleetDetect")->click();
    // The vehicle is still preselected although the detection is refused in the demonstration: the
    // two effects of the button are independent.
    EXPECT_EQ(VehicleShown(), QStringLiteral("104 — IVECO Urbanway 12"));
    auto boxes = BoxesSince(before);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "La détection n’est pas active en démonstration.");
    EXPECT_FALSE(Named<QPushButton>("SyncSave")->isEnabled());

    // Through "Associations OMSI": no target, the first vehicle.
    Window().Navigate(QStringLiteral("fleet"));
    Named<QPushButton>("FleetAssociations")->click();
    EXPECT_EQ(VehicleShown(), QStringLiteral("101 — IVECO Crossway POP"));
}

TEST_F(AssociationPagesTest, TheFillTakesOnlyARecentDetectionOfAWaitingEngineAndNeverChangesTheVehicle) {
    AddVehicle("101", "Citaro");
    AddVehicle("102", "Urbanway");
    SignInAdministrator();
    // The host gets its drive state some time after the sign-in. Waiting for it keeps Detect from
    // using a missing state, and the waiting phase is the one in which a fill is accepted.
    ASSERT_TRUE(Eventually([&] {
        return client->parts.host->driveState &&
               client->parts.host->driveState->Text(key::kPhase) == engine::phase::kAttente;
    }));
    // Three seconds old leaves up to five seconds for the navigation and the Cloud read before the
    // eight-second limit is passed.
    Detect("4242", "Vehicles/Citaro/citaro.bus", std::chrono::system_clock::now() - seconds(3));
    Show(QStringLiteral("fleet"));
    Named<QTableView>("FleetTable")->selectRow(1);
    Named<QPushButton>("FleetDetect")->click();
    // The page is opened by a Cloud read that ends later; its widgets can be checked once the read
    // time is valid and the vehicle list exists.
    ASSERT_TRUE(Eventually([&] { return Window().lastCloudRead.isValid() && Vehicle() != nullptr; }));
    EXPECT_EQ(Window().page, QStringLiteral("sync"));
    EXPECT_EQ(VehicleShown(), QStringLiteral("102 — Urbanway")) << "kept from the record";
    EXPECT_EQ(Named<QLineEdit>("SyncOmsi")->text(), QStringLiteral("4242"));
    EXPECT_EQ(Named<QLineEdit>("SyncFile")->text(), QStringLiteral("Vehicles/Citaro/citaro.bus"));
    // Index 0 is the new association: the detected values fill the fields without being attached
    // to a stored association.
    EXPECT_EQ(Named<QComboBox>("SyncAssociation")->currentIndex(), 0);
    EXPECT_EQ(Notes(), QStringList{kDetected});

    // Moves the selection to 101 by hand. Each case below then checks that it stays there,
    // whatever the fill decides.
    Vehicle()->setCurrentIndex(0);
    const auto state = client->parts.host->driveState;
    // The cases run in this order on one page and build on each other. The fifth is the one that
    // fills the fields; the two after it must be refused and leave its number in place.
    const struct {
        const char* name;
        std::function<void()> arrange;
        QString note;
    } cases[] = {
        {"nine seconds old", [&] { Detect("1", "Vehicles/x.bus", std::chrono::system_clock::now() - seconds(9)); },
         kTooOld},
        {"two seconds ahead", [&] { Detect("2", "Vehicles/x.bus", std::chrono::system_clock::now() + seconds(2)); },
         kTooOld},
        {"empty OMSI number", [&] { Detect("", "Vehicles/x.bus", std::chrono::system_clock::now()); }, kNoBus},
        {"no detection", [&] { state->Set(key::kDetected, engine::DriveValue{}); }, kNoBus},
        {"one second old, waiting",
         [&] { Detect("5150", "Vehicles/Urbanway/u.bus", std::chrono::system_clock::now() - seconds(1)); }, kDetected},
        {"active service",
         [&] {
             // The detection is fresh and complete here, so the active phase alone explains the
             // refusal.
             Detect("3", "Vehicles/x.bus", std::chrono::system_clock::now());
             state->Set(key::kPhase, std::string(engine::phase::kActif));
         },
         kNoBus},
        {"stop asked",
         [&] {
             // The phase goes back to waiting and the detection of the case before is still
             // recent, which leaves the stop request as the sole reason to refuse.
             state->Set(key::kPhase, std::string(engine::phase::kAttente));
             state->Set(key::kStop, true);
         },
         kNoBus},
    };
    // The stop comes last: the engine ends its run on it and nothing after
    // should depend on how far it got.
    for (const auto& c : cases) {
        c.arrange();
        // Taken before the click because notes are added, not replaced: the check is one more note
        // than before, with the expected text last.
        const qsizetype notes = Notes().size();
        Named<QPushButton>("SyncFill")->click();
        ASSERT_EQ(Notes().size(), notes + 1) << c.name << ": notes accumulate";
        EXPECT_EQ(Notes().back(), c.note) << c.name;
        EXPECT_EQ(VehicleShown(), QStringLiteral("101 — Citaro")) << c.name;
    }
    // 5150 comes from the accepted case. Neither refused fill after it wrote its 3 into the field
    // or cleared it.
    EXPECT_EQ(Named<QLineEdit>("SyncOmsi")->text(), QStringLiteral("5150"));

    // The 15-second timer leaves this page alone.
    QWidget* table = Named<QTableView>("SyncTable");
    // The tick is called directly instead of waiting for the timer. An unchanged generation, no
    // read in progress (-1) and the same table pointer together show that the page was neither
    // reloaded nor rebuilt.
    const std::int64_t generation = Window().generation;
    client->parts.loader->RefreshTick();
    EXPECT_EQ(Window().loadingGeneration, -1);
    EXPECT_EQ(Window().generation, generation);
    EXPECT_EQ(Named<QTableView>("SyncTable"), table);
}

TEST_F(AssociationPagesTest, CommonAssociationsAreCreatedAndModifiedOnTheCloud) {
    AddVehicle("101", "Citaro");
    AddVehicle("102", "Urbanway");
    SignInAdministrator();
    Show(QStringLiteral("sync"));
    // The spaces around both values are deliberate: the number read back from the Cloud below must
    // be 4242 without them.
    Named<QLineEdit>("SyncOmsi")->setText(QStringLiteral("  4242 "));
    Named<QLineEdit>("SyncFile")->setText(QStringLiteral(" Vehicles/Citaro/citaro.bus "));
    auto boxes = Click("SyncSave", {platform::BoxAnswer::No});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Enregistrer cette association commune ?");
    EXPECT_EQ(Named<QTableView>("SyncTable")->model()->rowCount(), 0) << "No sends nothing";

    boxes = Click("SyncSave", {platform::BoxAnswer::Yes});
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, "Association commune enregistrée pour le véhicule 101.");
    // The save is followed by a new read of the page, so the stored row is looked for once that
    // read has ended.
    ASSERT_TRUE(Eventually([&] { return Window().lastCloudRead.isValid() && Named<QTableView>("SyncTable"); }));
    const std::vector<Record> rows = Rows(Window().payload, "identifications");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(Val(rows[0], "numero"), "101");
    EXPECT_EQ(Val(rows[0], "numero_omsi"), "4242");
    // The new association entry and the one just stored.
    EXPECT_EQ(Named<QComboBox>("SyncAssociation")->count(), 2);

    // Choosing the stored association turns the next save into a modification. Changing the
    // vehicle to 102 afterwards keeps the number and the file but moves them to another bus.
    Named<QComboBox>("SyncAssociation")->setCurrentIndex(1);
    EXPECT_EQ(VehicleShown(), QStringLiteral("101 — Citaro"));
    Vehicle()->setCurrentIndex(1);
    boxes = Click("SyncSave", {platform::BoxAnswer::Yes});
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, "Association commune modifiée pour le véhicule 102.");
    const std::vector<Record> after = Rows(Window().payload, "identifications");
    // Still one row: the association was moved from 101 to 102, not copied.
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(Val(after[0], "numero"), "102");
    EXPECT_EQ(Val(after[0], "fichier_bus"), "vehicles/citaro/citaro.bus") << "the Cloud keeps files normalised";
}

TEST_F(AssociationPagesTest, AnUnknownPersonalModeIsNeverSavedAsTheFirstEntry) {
    // An index of -1 means nothing selected. The match is exact, case included: "commun" is entry
    // 2, while "Commun" is as unknown as an empty mode.
    const struct {
        const char* mode;
        int index;
    } cases[] = {{"automatique", 0}, {"personnel", 1}, {"commun", 2}, {"Commun", -1}, {"", -1}, {"manuel", -1}};
    for (const auto& c : cases) {
        Render(QStringLiteral("personal"), {}, D("mode", c.mode), false);
        EXPECT_EQ(Named<QComboBox>("PersonalMode")->currentIndex(), c.index) << c.mode;
        // The three known modes have nothing more to show here; the save is tried with the unknown
        // ones alone.
        if (c.index >= 0) continue;
        // A Yes is queued so that, if the page did ask, the question would be accepted and would
        // show up in the list expected to be empty.
        const auto boxes = Click("PersonalSaveMode", {platform::BoxAnswer::Yes});
        EXPECT_TRUE(boxes.empty()) << c.mode << ": nothing asked, nothing sent";
    }
    // In the demonstration: empty lists and no action.
    Window().demo = true;
    Window().admin = false;
    Window().Navigate(QStringLiteral("personal"));
    EXPECT_EQ(Named<QTableView>("PersonalTable")->model()->rowCount(), 0);
    EXPECT_EQ(Named<QComboBox>("PersonalVehicle")->count(), 0);
    for (const char* button : {"PersonalSaveMode", "PersonalAssociate", "PersonalRemove"})
        EXPECT_FALSE(Named<QPushButton>(button)->isEnabled()) << button;
    Window().demo = false;
}

TEST_F(AssociationPagesTest, ADriverSetsTheModeAndAddsThenRemovesAPersonalAssociation) {
    // The vehicle needs a bus file: the personal vehicle list shows number, model and file
    // together, and its text is checked below.
    AddVehicleWithFile("101", "Vehicles/Citaro/citaro.bus");
    SignInDriver();
    Show(QStringLiteral("personal"));
    EXPECT_EQ(Named<QComboBox>("PersonalMode")->currentText(), QStringLiteral("automatique"));
    // Entry 1 is "personnel". The save is confirmed, and the page then shows the mode it read
    // back.
    Named<QComboBox>("PersonalMode")->setCurrentIndex(1);
    auto boxes = Click("PersonalSaveMode", {platform::BoxAnswer::Yes});
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Changer le mode d’identification ?");
    EXPECT_EQ(boxes[1].text, "Mode d’identification : personnel.");
    EXPECT_EQ(Named<QComboBox>("PersonalMode")->currentText(), QStringLiteral("personnel")) << "read again";

    ASSERT_EQ(Named<QComboBox>("PersonalVehicle")->count(), 1);
    EXPECT_EQ(Named<QComboBox>("PersonalVehicle")->itemText(0),
              QStringLiteral("101 — Citaro — vehicles/citaro/citaro.bus"));
    // Three spaces count as an empty number, so not even the confirmation appears. The same button
    // with " 555 " succeeds, and the association is listed as 555 without the spaces.
    Named<QLineEdit>("PersonalOmsi")->setText(QStringLiteral("   "));
    EXPECT_TRUE(Click("PersonalAssociate", {platform::BoxAnswer::Yes}).empty()) << "an empty number does nothing";
    Named<QLineEdit>("PersonalOmsi")->setText(QStringLiteral(" 555 "));
    boxes = Click("PersonalAssociate", {platform::BoxAnswer::Yes});
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Associer le bus 101 à votre compte ?");
    EXPECT_EQ(boxes[1].text, "Bus 101 associé à votre compte.");
    EXPECT_EQ(Named<QTableView>("PersonalTable")->model()->rowCount(), 1);
    // The removal list follows the table: one association gives one entry, made of the vehicle
    // number and the OMSI number.
    ASSERT_EQ(Named<QComboBox>("PersonalRemoval")->count(), 1);
    EXPECT_EQ(Named<QComboBox>("PersonalRemoval")->itemText(0), QStringLiteral("101 — 555"));

    boxes = Click("PersonalRemove", {platform::BoxAnswer::Yes});
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Retirer cette association personnelle ?");
    EXPECT_EQ(boxes[1].text, "Association personnelle du véhicule 101 retirée.");
    EXPECT_EQ(Named<QTableView>("PersonalTable")->model()->rowCount(), 0);
}

}  // namespace
}  // namespace norvale::client::testing
