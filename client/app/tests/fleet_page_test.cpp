// The fleet page: the literal filter, the record form and its blocking rule,
// the in-place refresh beside an open form, and the writes of the record form
// against the real norvale-cloud.
#include <QComboBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QSortFilterProxyModel>
#include <QTableView>

#include "client/live/live_loader.h"
#include "client/pages/fleet.h"
#include "page_fixture.h"

namespace norvale::client::testing {
namespace {

// Widgets are looked up by object name at the moment of use instead of being kept, so after a
// render or a navigation a test works on the widgets now on the page. Tests either draw made-up
// records through Render, or sign in and read the server.
class FleetPageTest : public PageTest {
protected:
    QTableView* Table() { return Named<QTableView>("FleetTable"); }
    QLineEdit* Filter() { return Named<QLineEdit>("FleetFilter"); }
    // The fleet numbers of the rows shown, top to bottom.
    QStringList Shown() {
        QStringList numbers;
        // Reads the model attached to the view, so the numbers come out filtered and in the order
        // the user sees.
        QAbstractItemModel* model = Table()->model();
        for (int row = 0; row < model->rowCount(); ++row) numbers << model->index(row, 0).data().toString();
        return numbers;
    }
    // The given fleet rendered on the page, with sessions that exist only here.
    void Render(std::vector<Record> fleet, bool administration) {
        // Both sessions are filled in, so administration alone decides which space is drawn. The
        // fields are set directly and Render is called instead of Navigate, because a navigation
        // empties the fleet and starts a read of the Cloud.
        Window().driver = cloud::Session{std::string(64, 'd'), "conducteur07", "conducteur"};
        Window().manager = cloud::Session{std::string(64, 'e'), "admin-essai", "administrateur"};
        Window().admin = administration;
        Window().page = QStringLiteral("fleet");
        Window().fleet = std::move(fleet);
        Window().Render();
    }
    void Select(const QString& numero) {
        // The search covers column 0, the fleet number, and the index belongs to the view's own
        // model, so its row suits selectRow even after filtering or sorting. If the number is not
        // shown, ASSERT leaves this helper but not the calling test, and the selection stays as it
        // was.
        const QModelIndexList found =
            Table()->model()->match(Table()->model()->index(0, 0), Qt::DisplayRole, numero, 1, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << numero.toStdString();
        Table()->selectRow(found.first().row());
    }
    QString FormNumber() {
        auto* numero = Named<QLineEdit>("FleetNumero");
        return numero ? numero->text() : QStringLiteral("<aucune fiche>");
    }
};

TEST_F(FleetPageTest, TheFilterMatchesItsTextLiterallyInNumberModelAndShownState) {
    // The models hold characters that pattern languages treat specially. 104 and 105 are both
    // shown as Réserve, one through its affectation and the other through its categorie, although
    // their statut is Disponible. The "[%]" of 106 sits in its category, whose raw text is not
    // searched.
    Render({D("numero", "101", "modele", "Citaro O'Brien", "statut", "Disponible", "affectation", "Dépôt Nord"),
            D("numero", "102", "modele", "Urbanway [12]", "statut", "En service"),
            D("numero", "103", "modele", "Lion 100%", "statut", "Atelier"),
            D("numero", "104", "modele", "Crealis *", "statut", "Disponible", "affectation", "Réserve"),
            D("numero", "105", "modele", "Citaro", "statut", "Disponible", "categorie", "reserve"),
            D("numero", "106", "modele", "Crossway", "statut", "A verifier", "categorie", "[%]")},
           false);
    // "[12]" finds 102 alone; read as a character class it would also match the digit 1 in 101.
    // "reserve" finds nothing although 105 holds that very code, because the shown label "Réserve"
    // is searched and accents count, whereas "RÉSERVE" finds both rows since case does not. Outer
    // spaces are dropped, so a blank filter shows the whole fleet.
    const struct {
        QString text;
        const char* rows;
    } cases[] = {
        {QStringLiteral("'"), "101"},
        {QStringLiteral("O'B"), "101"},
        {QStringLiteral("["), "102"},
        {QStringLiteral("]"), "102"},
        {QStringLiteral("[12]"), "102"},
        {QStringLiteral("%"), "103"},
        {QStringLiteral("0%"), "103"},
        {QStringLiteral("[%]"), ""},
        {QStringLiteral("*"), "104"},
        {QStringLiteral("Réserve"), "104,105"},
        {QStringLiteral("RÉSERVE"), "104,105"},
        {QStringLiteral("reserve"), ""},
        {QStringLiteral("À vérifier"), "106"},
        {QStringLiteral("citaro"), "101,105"},
        {QStringLiteral("  102 "), "102"},
        {QStringLiteral("Dépôt"), ""},
        {QStringLiteral(""), "101,102,103,104,105,106"},
        {QStringLiteral("   "), "101,102,103,104,105,106"},
    };
    for (const auto& c : cases) {
        // The cases share one page, so a text has to be applied to the full fleet and not to the
        // rows left by the case before: "[%]" leaves none, and "*" right after it must still find
        // 104.
        Filter()->setText(c.text);
        EXPECT_EQ(Shown().join(QLatin1Char(',')), QString::fromUtf8(c.rows)) << '"' << c.text.toStdString() << '"';
    }
}

TEST_F(FleetPageTest, SelectingARowOpensItsRecordUnlessARefreshIsEditingTheTable) {
    Render({D("numero", "101", "modele", "Citaro", "categorie", "standards", "statut", "Disponible"),
            D("numero", "102", "modele", "Urbanway", "categorie", "standards", "statut", "Disponible")},
           true);
    EXPECT_EQ(FormNumber(), QStringLiteral("<aucune fiche>"));
    // With updatingFleet set, row 101 becomes selected but its form stays closed. Otherwise a
    // refresh that restores the selection would reopen the record and lose what was typed.
    Window().updatingFleet = true;
    Select(QStringLiteral("101"));
    EXPECT_EQ(FormNumber(), QStringLiteral("<aucune fiche>")) << "a refresh never opens a record";
    Window().updatingFleet = false;
    // Row 101 is still selected, and selecting it once more is no change of selection in Qt, so
    // the check that records open again uses 102.
    Select(QStringLiteral("102"));
    EXPECT_EQ(FormNumber(), QStringLiteral("102"));
    EXPECT_TRUE(Named<QLineEdit>("FleetNumero")->isReadOnly());
    // Anything typed goes with the next selection.
    Named<QLineEdit>("FleetModele")->setText(QStringLiteral("tapé"));
    Select(QStringLiteral("101"));
    EXPECT_EQ(Named<QLineEdit>("FleetModele")->text(), QStringLiteral("Citaro"));

    // A driver reads the record.
    Render({D("numero", "101", "modele", "Citaro", "statut", "Disponible", "affectation", "reserve",
              "kilometrage_total", 1200, "prochain_entretien", "")},
           false);
    Select(QStringLiteral("101"));
    QStringList texts;
    // Captions and values are both labels, so one list holds the texts of the whole record.
    // contains compares entire strings: 1200 has to appear as "1200 km", the code "reserve" as
    // "Réserve", and the empty prochain_entretien as a dash.
    for (QLabel* label : Content().findChildren<QLabel*>()) texts << label->text();
    for (const QString& expected : {QStringLiteral("N° de parc"), QStringLiteral("Réserve"), QStringLiteral("1200 km"),
                                    QStringLiteral("Prochain entretien"), QStringLiteral("—")}) {
        EXPECT_TRUE(texts.contains(expected)) << expected.toStdString();
    }
    EXPECT_EQ(Named<QLineEdit>("FleetNumero"), nullptr);
    EXPECT_EQ(Named<QPushButton>("FleetAdd"), nullptr);
}

TEST_F(FleetPageTest, ARecordOpensBlockedWhenBusyInTheWorkshopOrOutsideTheKnownStates) {
    const Record base = D("numero", "101", "modele", "Citaro", "categorie", "standards", "statut", "Disponible",
                          "statut_permanent", "Disponible", "suivi_live", 0);
    // Returns a copy of the base record with one member replaced, so a refused case has a single
    // reason. It cannot take a member out, which is why the records lacking one are written in
    // full below.
    const auto with = [&](const char* key, Value value) {
        Record row = base;
        row.Set(key, std::move(value));
        return row;
    };
    Record noSuivi = D("numero", "101", "modele", "Citaro", "categorie", "standards", "statut", "Disponible",
                       "statut_permanent", "Disponible");
    Record noPermanent = D("numero", "101", "modele", "Citaro", "categorie", "articules", "statut", "En service");
    Record noPermanentAvailable =
        D("numero", "101", "modele", "Citaro", "categorie", "reserve", "statut", "Disponible");
    // demo chooses whether a missing statut_permanent may be replaced by statut: with it,
    // noPermanentAvailable counts as "Disponible" and is allowed, while noPermanent gives "En
    // service", which is not a permanent state, and stays blocked. Comparisons respect case, so
    // "atelier" does not count as the workshop state and "disponible" is not accepted as a
    // permanent one.
    const struct {
        const char* name;
        Record row;
        bool demo;
        bool allowed;
    } cases[] = {
        {"ordinary record", base, false, true},
        {"no suivi_live member", noSuivi, false, true},
        {"live tracking", with("suivi_live", 1), false, false},
        {"live tracking as true", with("suivi_live", true), false, false},
        {"raw state Atelier", with("statut", "Atelier"), false, false},
        {"raw state atelier in lower case", with("statut", "atelier"), false, true},
        {"category outside the list", with("categorie", "Standard"), false, false},
        {"permanent state outside the list", with("statut_permanent", "Hors service"), false, false},
        {"permanent state in another case", with("statut_permanent", "disponible"), false, false},
        {"no permanent state", noPermanentAvailable, false, false},
        {"demonstration falls back to the state", noPermanentAvailable, true, true},
        {"demonstration fallback outside the list", noPermanent, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FleetEditAllowed(c.row, c.demo), c.allowed) << c.name;
        // Render does not touch the window's demo flag, so the demonstration rows are covered by
        // the direct call above; drawn as Cloud records they could give a different answer.
        if (c.demo) continue;
        Render({c.row}, true);
        Select(QStringLiteral("101"));
        // A blocked form still has its save button, but disabled, and the FleetBlocked label
        // appears to say why.
        ASSERT_NE(Named<QPushButton>("FleetSave"), nullptr) << c.name;
        EXPECT_EQ(Named<QPushButton>("FleetSave")->isEnabled(), c.allowed) << c.name;
        EXPECT_EQ(Named<QLabel>("FleetBlocked") != nullptr, !c.allowed) << c.name;
        if (!c.allowed) {
            EXPECT_EQ(Named<QLabel>("FleetBlocked")->text(),
                      QStringLiteral("Fiche occupée, en atelier ou état non compatible : modification bloquée. "
                                     "Utilisez les mouvements atelier."));
        }
    }
    // Values outside a drop-down's entries leave its first entry selected.
    Render({with("categorie", "Standard")}, true);
    Select(QStringLiteral("101"));
    // The field shows "standards" while the record holds "Standard". The block keeps this
    // substituted value from being saved.
    EXPECT_EQ(Named<QComboBox>("FleetCategorie")->currentText(), QStringLiteral("standards"));
    // The fallback to statut belongs to the demonstration. For a Cloud record the missing
    // permanent state gives an empty text, which is outside the known states and so blocks the
    // form.
    EXPECT_EQ(PermanentState(noPermanentAvailable, true), QStringLiteral("Disponible"));
    EXPECT_EQ(PermanentState(noPermanentAvailable, false), QString());
}

TEST_F(FleetPageTest, AddingRefusesBadNumbersAndKilometresBeforeAskingAnything) {
    Render({}, true);
    // One add form serves the whole table. Neither a refusal nor the answer No closes it, so the
    // next case can overwrite the fields and save again.
    Named<QPushButton>("FleetAdd")->click();
    const QString refusal =
        QStringLiteral("Vérifiez le numéro, le modèle, la catégorie, le statut et les valeurs kilométriques.");
    // The limits are tested on both sides. Two digits are refused and three accepted, seven pass
    // and eight do not. The next service may go from 0 to 100000000 inclusive. A decimal comma or
    // point and an exponent such as "1e3" are read as numbers, but "1 000", "NaN" and "Infinity"
    // are refused. Spaces around the number and the model are tolerated, while a model of spaces
    // alone counts as empty.
    const struct {
        QString numero;
        QString modele;
        QString km;
        QString entretien;
        bool accepted;
    } cases[] = {
        {QStringLiteral("12"), QStringLiteral("Citaro"), QStringLiteral("0"), QStringLiteral("5000"), false},
        {QStringLiteral("12345678"), QStringLiteral("Citaro"), QStringLiteral("0"), QStringLiteral("5000"), false},
        {QStringLiteral("10A"), QStringLiteral("Citaro"), QStringLiteral("0"), QStringLiteral("5000"), false},
        {QStringLiteral("101"), QStringLiteral("   "), QStringLiteral("0"), QStringLiteral("5000"), false},
        {QStringLiteral("101"), QStringLiteral("Citaro"), QStringLiteral("0"), QStringLiteral("-1"), false},
        {QStringLiteral("101"), QStringLiteral("Citaro"), QStringLiteral("0"), QStringLiteral("100000001"), false},
        {QStringLiteral("101"), QStringLiteral("Citaro"), QStringLiteral("0"), QStringLiteral("1 000"), false},
        {QStringLiteral("101"), QStringLiteral("Citaro"), QStringLiteral("0"), QStringLiteral("NaN"), false},
        {QStringLiteral("101"), QStringLiteral("Citaro"), QStringLiteral("0"), QStringLiteral("Infinity"), false},
        {QStringLiteral("101"), QStringLiteral("Citaro"), QStringLiteral("abc"), QStringLiteral("5000"), false},
        {QStringLiteral(" 101 "), QStringLiteral(" Citaro "), QStringLiteral("0"), QStringLiteral("100000000"), true},
        {QStringLiteral("1234567"), QStringLiteral("Citaro"), QStringLiteral("12,5"), QStringLiteral("1e3"), true},
        {QStringLiteral("123"), QStringLiteral("Citaro"), QStringLiteral("12.5"), QStringLiteral("0"), true},
    };
    for (const auto& c : cases) {
        Named<QLineEdit>("FleetNumero")->setText(c.numero);
        Named<QLineEdit>("FleetModele")->setText(c.modele);
        Named<QLineEdit>("FleetKm")->setText(c.km);
        Named<QLineEdit>("FleetEntretien")->setText(c.entretien);
        const std::size_t before = client->boxes.Shown().size();
        Named<QPushButton>("FleetSave")->click();  // the question is answered No
        const auto boxes = BoxesSince(before);
        // A bad entry raises the refusal alone and a good one the question alone; with No as the
        // answer, no result box follows.
        ASSERT_EQ(boxes.size(), 1u) << c.numero.toStdString();
        if (c.accepted) {
            EXPECT_EQ(boxes[0].text, "Créer le véhicule " + c.numero.trimmed().toStdString() + " sur Cloudflare ?");
            EXPECT_EQ(boxes[0].caption, "Confirmation");
            EXPECT_EQ(boxes[0].buttons, platform::BoxButtons::YesNo);
        } else {
            EXPECT_EQ(boxes[0].text, refusal.toStdString())
                << c.numero.toStdString() << " " << c.entretien.toStdString();
            EXPECT_EQ(boxes[0].caption, "");
        }
        EXPECT_FALSE(Window().busy) << "nothing is sent";
    }
}

TEST_F(FleetPageTest, TheRecordFormAddsAndModifiesVehiclesOnTheCloud) {
    SignInAdministrator();
    // The "cloud" page carries the same fleet table and form as "fleet". That the page is still
    // "cloud" after the save shows that the user is returned to the place the form was opened
    // from.
    Show(QStringLiteral("cloud"));
    ASSERT_NE(Named<QPushButton>("FleetAdd"), nullptr);
    Named<QPushButton>("FleetAdd")->click();
    // The counter can be typed in while a vehicle is being added. Once the record exists the field
    // is read-only, as checked further down.
    EXPECT_FALSE(Named<QLineEdit>("FleetKm")->isReadOnly());
    Named<QLineEdit>("FleetNumero")->setText(QStringLiteral("205"));
    Named<QLineEdit>("FleetModele")->setText(QStringLiteral("Citaro K"));
    Named<QComboBox>("FleetCategorie")->setCurrentText(QStringLiteral("articules"));
    Named<QComboBox>("FleetStatut")->setCurrentText(QStringLiteral("A verifier"));
    Named<QLineEdit>("FleetKm")->setText(QStringLiteral("1500,5"));
    Named<QLineEdit>("FleetEntretien")->setText(QStringLiteral("20000"));
    std::size_t before = client->boxes.Shown().size();
    // The answer must be queued before the click, because the question is asked while the click is
    // handled, and without a queued answer it would be No.
    client->boxes.QueueAnswer(platform::BoxAnswer::Yes);
    Named<QPushButton>("FleetSave")->click();
    Settle();
    auto boxes = BoxesSince(before);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, "Véhicule 205 créé.");
    EXPECT_EQ(Window().page, QStringLiteral("cloud"));
    ASSERT_EQ(Window().fleet.size(), 1u) << "the page was read again";
    // The reference points into the window's vector, so it holds until a later read replaces the
    // fleet. After the second save the record is therefore taken from Window().fleet again.
    const Record& added = Window().fleet[0];
    EXPECT_EQ(Val(added, "modele"), "Citaro K");
    EXPECT_EQ(Val(added, "categorie"), "articules");
    // The state chosen in FleetStatut arrives in statut_permanent, not in statut.
    EXPECT_EQ(Val(added, "statut_permanent"), "A verifier");
    EXPECT_EQ(Num(added, "kilometrage_total"), 1500.5);
    EXPECT_EQ(Num(added, "prochain_entretien"), 20000);

    Select(QStringLiteral("205"));
    EXPECT_EQ(Named<QComboBox>("FleetCategorie")->currentText(), QStringLiteral("articules"));
    EXPECT_EQ(Named<QComboBox>("FleetStatut")->currentText(), QStringLiteral("A verifier"));
    EXPECT_TRUE(Named<QLineEdit>("FleetKm")->isReadOnly());
    Named<QLineEdit>("FleetModele")->setText(QStringLiteral("Citaro L"));
    Named<QComboBox>("FleetStatut")->setCurrentText(QStringLiteral("Disponible"));
    Named<QLineEdit>("FleetEntretien")->setText(QStringLiteral("25000"));
    before = client->boxes.Shown().size();
    client->boxes.QueueAnswer(platform::BoxAnswer::Yes);
    Named<QPushButton>("FleetSave")->click();
    Settle();
    boxes = BoxesSince(before);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Modifier le véhicule 205 sur Cloudflare ?");
    // The Cloud applies the change only when "avant" matches what it holds.
    EXPECT_EQ(boxes[1].text, "Fiche du véhicule 205 enregistrée.");
    ASSERT_EQ(Window().fleet.size(), 1u);
    EXPECT_EQ(Val(Window().fleet[0], "modele"), "Citaro L");
    EXPECT_EQ(Val(Window().fleet[0], "statut_permanent"), "Disponible");
    EXPECT_EQ(Num(Window().fleet[0], "prochain_entretien"), 25000);
    EXPECT_EQ(Num(Window().fleet[0], "kilometrage_total"), 1500.5) << "the Cloud counter is never sent";

    // A record read before another administrator's change is refused; the form keeps its values.
    Select(QStringLiteral("205"));
    AddVehicle("206", "Urbanway");
    {
        // This client signs in on its own and changes the vehicle without the window knowing. Its
        // "avant" gives the values the server holds at this moment, so it is accepted. From here
        // on the server has "Citaro M" while the window's record still says "Citaro L".
        auto admin = server.Client();
        const std::string token = admin.SignIn("admin-essai", kPassword);
        const auto changed = admin.Post("/api/admin/parc/modifier",
                                        {{"numero", "205"},
                                         {"modele", "Citaro M"},
                                         {"categorie", "articules"},
                                         {"statut", "Disponible"},
                                         {"prochain_entretien", 25000},
                                         {"avant",
                                          {{"modele", "Citaro L"},
                                           {"categorie", "articules"},
                                           {"statut", "Disponible"},
                                           {"prochain_entretien", 25000}}}},
                                        token);
        ASSERT_EQ(changed.status, 200) << changed.body;
    }
    Named<QLineEdit>("FleetModele")->setText(QStringLiteral("Citaro N"));
    // A navigation would raise the generation and empty the page's data. The unchanged number
    // after the refusal shows that the page stayed in place, with the typed model still in its
    // field.
    const std::int64_t generation = Window().generation;
    before = client->boxes.Shown().size();
    client->boxes.QueueAnswer(platform::BoxAnswer::Yes);
    Named<QPushButton>("FleetSave")->click();
    Settle();
    boxes = BoxesSince(before);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].icon, platform::BoxIcon::Warning);
    EXPECT_NE(boxes[1].text.find("modifiée entre-temps"), std::string::npos) << boxes[1].text;
    EXPECT_EQ(Window().generation, generation);
    EXPECT_EQ(Named<QLineEdit>("FleetModele")->text(), QStringLiteral("Citaro N"));
}

TEST_F(FleetPageTest, TheInPlaceRefreshKeepsFilterSortSelectionAndTheOpenFormWhileActualiserStartsAgain) {
    AddVehicle("101", "Citaro");
    AddVehicle("102", "Urbanway");
    AddVehicle("103", "Citaro G");
    SignInAdministrator();
    Show(QStringLiteral("fleet"));
    Filter()->setText(QStringLiteral("citaro"));
    // Descending order puts 103 in the first row. The refresh later brings 104 in above it, so a
    // selection kept by row instead of by vehicle would land on the wrong record.
    Table()->sortByColumn(0, Qt::DescendingOrder);
    ASSERT_EQ(Shown().join(QLatin1Char(',')), QStringLiteral("103,101"));
    Select(QStringLiteral("103"));
    // The pointer is kept for comparison after the refresh; equal texts alone would not show that
    // the same widget survived.
    QWidget* form = Named<QWidget>("FleetForm");
    ASSERT_EQ(FormNumber(), QStringLiteral("103"));
    Named<QLineEdit>("FleetModele")->setText(QStringLiteral("en cours de saisie"));

    // 104 matches the filter and 105 does not, so the refreshed list shows whether filter and
    // order are applied to new vehicles too.
    AddVehicle("104", "Citaro L");
    AddVehicle("105", "Crealis");
    client->parts.loader->RefreshFleetView();
    // Three vehicles plus the two new ones make five, a count the old list cannot reach, so the
    // wait cannot end on the state before the refresh.
    ASSERT_TRUE(Eventually([&] { return Window().loadingGeneration == -1 && Window().fleet.size() == 5; }));
    EXPECT_EQ(Shown().join(QLatin1Char(',')), QStringLiteral("104,103,101")) << "filtered and sorted as before";
    EXPECT_EQ(Filter()->text(), QStringLiteral("citaro"));
    EXPECT_EQ(Table()->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    ASSERT_TRUE(Table()->selectionModel()->hasSelection());
    EXPECT_EQ(Table()->selectionModel()->selectedRows().first().data().toString(), QStringLiteral("103"));
    EXPECT_EQ(Named<QWidget>("FleetForm"), form) << "the record form is not rebuilt";
    EXPECT_EQ(Named<QLineEdit>("FleetModele")->text(), QStringLiteral("en cours de saisie"));
    EXPECT_TRUE(Named<QLabel>("FleetNote")->text().startsWith(QStringLiteral("État du parc : ")));

    Named<QPushButton>("FleetRefresh")->click();
    // The button starts the page afresh, which can leave it without a filter field until the new
    // read has arrived, so both are awaited before the field is used.
    ASSERT_TRUE(Eventually([&] { return Window().lastCloudRead.isValid() && Filter() != nullptr; }));
    EXPECT_TRUE(Filter()->text().isEmpty());
    EXPECT_EQ(Shown().size(), 5);
    EXPECT_EQ(FormNumber(), QStringLiteral("<aucune fiche>"));

    // "Modifier la fiche" needs a selection.
    const std::size_t before = client->boxes.Shown().size();
    Named<QPushButton>("FleetModify")->click();
    ASSERT_EQ(BoxesSince(before).size(), 1u);
    EXPECT_EQ(BoxesSince(before)[0].text, "Sélectionnez un véhicule.");
}

}  // namespace
}  // namespace norvale::client::testing

namespace norvale::client::testing {
namespace {

// What the self-test's page steps build: every page of these from the
// demonstration data, in both spaces.
TEST_F(FleetPageTest, TheDemonstrationDataFillsEveryPageInBothSpaces) {
    // rows is the number of demonstration records expected in the table. The personal page must
    // have its table even with no rows in it.
    const struct {
        bool administration;
        const char* page;
        const char* table;
        int rows;
        const char* heading;
    } cases[] = {
        {false, "fleet", "FleetTable", 5, "Véhicules du parc"},
        {true, "fleet", "FleetTable", 5, "Parc et véhicules"},
        {true, "cloud", "FleetTable", 5, "Parc Cloud"},
        {false, "reports", "ReportsTable", 2, "Mes signalements"},
        {true, "reports", "ReportsTable", 2, "Signalements"},
        {false, "personal", "PersonalTable", 0, "Associations personnelles"},
        {true, "sync", "SyncTable", 1, "Synchronisation"},
    };
    for (const auto& c : cases) {
        // Demonstration mode is set before Navigate, so the pages fill at once and need no
        // sign-in. admin is set directly to switch between the two spaces.
        Window().demo = true;
        Window().admin = c.administration;
        Window().Navigate(QString::fromUtf8(c.page));
        auto* table = Named<QTableView>(c.table);
        ASSERT_NE(table, nullptr) << c.page;
        EXPECT_EQ(table->model()->rowCount(), c.rows) << c.page;
        EXPECT_EQ(qobject_cast<QLabel*>(Window().Find(QStringLiteral("Heading")))->text(),
                  QString::fromUtf8(c.heading));
    }
    Window().admin = false;
    Window().Navigate(QStringLiteral("report"));
    EXPECT_EQ(Named<QComboBox>("ReportVehicle")->count(), 5);
    EXPECT_FALSE(Named<QPushButton>("ReportSend")->isEnabled());
    // The demonstration's permanent state comes from the vehicle's state; its
    // categories are not the Cloud's codes, so every record opens blocked.
    Window().admin = true;
    Window().Navigate(QStringLiteral("fleet"));
    EXPECT_EQ(Named<QLabel>("FleetNote")->text(), QStringLiteral("Données de démonstration."));
    Select(QStringLiteral("103"));
    EXPECT_EQ(Named<QComboBox>("FleetStatut")->currentText(), QStringLiteral("Disponible"));
    EXPECT_NE(Named<QLabel>("FleetBlocked"), nullptr);
    EXPECT_FALSE(Named<QPushButton>("FleetSave")->isEnabled());
    Window().demo = false;
}

}  // namespace
}  // namespace norvale::client::testing
