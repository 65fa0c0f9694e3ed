// The fault report form and the report lists: when the form may send, the
// request identity across retries, the ticket rules, and the writes against
// the real norvale-cloud.
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTableView>

#include "client/pages/report.h"
#include "client/pages/reports.h"
#include "page_fixture.h"

namespace norvale::client::testing {
namespace {

// Drives the report form and the ticket list through their widgets' object names, then checks the
// outcome in the widgets, in the message boxes shown and in the Cloud's stored rows. Rule tests
// build a page from given records with Render; write tests sign in, open the page with Show and
// click. For a click, the answers are queued first because the boxes take them during the click,
// then Settle waits for the write, and BoxesSince returns what was shown after a saved count.
// Widgets are looked up again at each use, since a page is rebuilt under the test.
class ReportPagesTest : public PageTest {
protected:
    // The current page rebuilt over another fleet (signed in, nothing read).
    void ReplaceFleet(std::vector<Record> fleet) {
        // Only the client's own list changes; the Cloud still knows just the vehicles given to
        // AddVehicle. This is how a test offers a vehicle in the form that the Cloud then refuses.
        Window().fleet = std::move(fleet);
        Window().Render();
    }
    QComboBox* Vehicle() { return Named<QComboBox>("ReportVehicle"); }
    QCheckBox* Category(int number) {
        // The temporary byte array lives until the end of the full expression, so the pointer
        // stays valid during the lookup. It must not be stored in a variable first.
        return Named<QCheckBox>(QStringLiteral("ReportCategory%1").arg(number).toLatin1().constData());
    }
    QPushButton* Send() { return Named<QPushButton>("ReportSend"); }
    // The identifier travels as a dynamic property of the send button. Without that property the
    // result is an empty string, which the GUID pattern rejects.
    QString RequestId() { return Send()->property("requete_id").toString(); }
    void Choose(const char* numero) {
        // Matches on the start of the entry, so the fleet number alone is enough. The first match
        // wins: with 101 and 12 listed, "12" can only pick the second.
        const int index = Vehicle()->findText(QString::fromUtf8(numero), Qt::MatchStartsWith);
        // A failed assertion leaves only this helper; the calling test goes on with the former
        // choice, so the failure printed here is the one to read first.
        ASSERT_GE(index, 0) << numero;
        Vehicle()->setCurrentIndex(index);
    }
    QStringList Headers(const char* table) {
        QStringList headers;
        auto* view = Named<QTableView>(table);
        // Reads the model rather than the view, so a column hidden in the view would still be
        // listed.
        for (int c = 0; c < view->model()->columnCount(); ++c)
            headers << view->model()->headerData(c, Qt::Horizontal).toString();
        return headers;
    }
};

TEST_F(ReportPagesTest, TheSendButtonFollowsEveryChangeOfVehicleGravityAndTickBox) {
    Render(QStringLiteral("report"), {}, Record(), false);
    EXPECT_EQ(Vehicle()->count(), 0);
    EXPECT_FALSE(Send()->isEnabled()) << "empty fleet";
    // A ticked box alone must not be enough: with no vehicle to choose, the button stays disabled.
    Category(2)->setChecked(true);
    EXPECT_FALSE(Send()->isEnabled()) << "empty fleet, box ticked";

    Render(QStringLiteral("report"), {D("numero", "101", "modele", "Citaro"), D("numero", "12", "modele", "Court")},
           Record(), false);
    EXPECT_EQ(Vehicle()->currentIndex(), -1) << "no vehicle chosen for the driver";
    // Gravity starts with a value, which is why the steps below reach an enabled button without
    // setting it.
    EXPECT_EQ(Named<QComboBox>("ReportGravity")->currentText(), QStringLiteral("Mineure"));
    // The steps build on one another and cannot be reordered or run alone. "vehicle chosen" is
    // enabled only because box 1 is still ticked from the step before, and "back to a good one"
    // relies on box 10 and on the gravity set again earlier.
    const struct {
        const char* step;
        std::function<void()> change;
        bool enabled;
    } steps[] = {
        {"nothing chosen", [] {}, false},
        {"a box, no vehicle", [&] { Category(1)->setChecked(true); }, false},
        {"vehicle chosen", [&] { Choose("101"); }, true},
        {"last box unticked", [&] { Category(1)->setChecked(false); }, false},
        {"another box", [&] { Category(10)->setChecked(true); }, true},
        {"no gravity", [&] { Named<QComboBox>("ReportGravity")->setCurrentIndex(-1); }, false},
        {"gravity again", [&] { Named<QComboBox>("ReportGravity")->setCurrentIndex(2); }, true},
        {"two-digit fleet number", [&] { Choose("12"); }, false},
        {"back to a good one", [&] { Choose("101"); }, true},
    };
    for (const auto& s : steps) {
        s.change();
        EXPECT_EQ(Send()->isEnabled(), s.enabled) << s.step;
    }
    // A complete form without a driver session, or in the demonstration, cannot send.
    for (const bool demo : {false, true}) {
        Window().demo = demo;
        if (!demo) Window().driver.reset();
        // Rebuilds the form under the new state. Vehicle and box are then filled in again, so an
        // incomplete form cannot be what disables the button.
        Window().Render();
        Choose("101");
        Category(3)->setChecked(true);
        EXPECT_FALSE(Send()->isEnabled()) << (demo ? "demonstration" : "no driver session");
        if (demo) {
            const std::size_t before = client->boxes.Shown().size();
            // Qt ignores click() on a disabled button, so not even the confirmation question may
            // appear.
            Send()->click();
            EXPECT_EQ(client->boxes.Shown().size(), before);
        }
    }
    Window().demo = false;
}

TEST_F(ReportPagesTest, ARetryOfTheSameReportKeepsItsRequestIdAndAChangedOneIsWarnedAndRenewed) {
    // Anchored at both ends and lower case only: braces, capitals or surrounding text would fail
    // the match.
    const QRegularExpression guid(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    AddVehicle("101", "Citaro");
    SignInDriver();
    Show(QStringLiteral("report"));
    // 101 is known on both sides; 999 is only in the form's list, so its report is refused until
    // the vehicle is added to the Cloud further down.
    ReplaceFleet({D("numero", "101", "modele", "Citaro"), D("numero", "999", "modele", "Pas encore au Cloud")});
    const QString first = RequestId();
    EXPECT_TRUE(guid.match(first).hasMatch()) << first.toStdString();
    Choose("999");
    Named<QComboBox>("ReportGravity")->setCurrentText(QStringLiteral("Critique"));
    // Ticked as 10, 2, 3 on purpose: the stored list is later expected in form order, not in click
    // order.
    Category(10)->setChecked(true);
    Category(2)->setChecked(true);
    Category(3)->setChecked(true);
    Named<QPlainTextEdit>("ReportComment")->setPlainText(QStringLiteral("  Freins mous  "));

    // The Cloud does not know the vehicle yet: refused, the form stays as it is.
    std::size_t before = client->boxes.Shown().size();
    // Answers the confirmation question. The warning that follows the refusal is expected without
    // a queued answer of its own.
    client->boxes.QueueAnswer(platform::BoxAnswer::Yes);
    Send()->click();
    Settle();
    auto boxes = BoxesSince(before);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Envoyer ce signalement réel pour le véhicule 999 ?");
    EXPECT_EQ(boxes[0].caption, "Norvale");
    EXPECT_EQ(boxes[1].icon, platform::BoxIcon::Warning);
    EXPECT_EQ(Window().page, QStringLiteral("report"));
    // The refusal must leave the identifier alone, so that a second try of the same report goes
    // out under the same one.
    EXPECT_EQ(RequestId(), first);

    // The same content again (trailing spaces are no change): no warning, the same identifier.
    AddVehicle("999", "Urbanway");
    // The raw text differs from the first try only in its trailing spaces, so the comparison with
    // the earlier attempt has to ignore them.
    Named<QPlainTextEdit>("ReportComment")->setPlainText(QStringLiteral("  Freins mous      "));
    before = client->boxes.Shown().size();
    client->boxes.QueueAnswer(platform::BoxAnswer::Yes);
    Send()->click();
    Settle();
    boxes = BoxesSince(before);
    // Two boxes, the question and the result: a third would mean the retry had been taken for a
    // changed report and warned about.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Envoyer ce signalement réel pour le véhicule 999 ?");
    // The Cloud says how its Discord notification went on a second line.
    EXPECT_EQ(boxes[1].text, "Signalement enregistré pour le véhicule 999.\nNotification Discord : non configurée");
    EXPECT_EQ(Window().page, QStringLiteral("reports"));
    // A column name cannot be a bound SQL parameter, so it is joined into the text; the request
    // identifier is bound.
    const auto stored = [&](const char* column, const QString& requestId) {
        return QueryText(std::string("SELECT ") + column + " FROM signalements WHERE requete_id = ?",
                         requestId.toStdString());
    };
    // Finding the row under the first identifier proves the retry reused it, and the comment is
    // stored without its outer spaces.
    EXPECT_EQ(stored("commentaire", first), "Freins mous");
    EXPECT_EQ(stored("gravite", first), "Critique");
    const std::vector<Record> list = Rows(Window().payload, "signalements");
    ASSERT_EQ(list.size(), 1u) << "the list was read again";
    const Record& listed = list[0];
    // Keeps a missing field as a null pointer, so the assertion below reports it instead of the
    // test crashing.
    const List* categories = Field(listed, "categories") ? Field(listed, "categories")->AsList() : nullptr;
    ASSERT_NE(categories, nullptr);
    ASSERT_EQ(categories->size(), 3u);
    EXPECT_EQ(ValueText((*categories)[0], Culture::Invariant()), "Freinage") << "in form order";
    EXPECT_EQ(ValueText((*categories)[1], Culture::Invariant()), "Boite de vitesses") << "sent without accent";
    EXPECT_EQ(ValueText((*categories)[2], Culture::Invariant()), "Autre");

    // A new form, a new identifier.
    Show(QStringLiteral("report"));
    ReplaceFleet({D("numero", "101", "modele", "Citaro"), D("numero", "998", "modele", "Pas au Cloud")});
    const QString second = RequestId();
    EXPECT_TRUE(guid.match(second).hasMatch());
    EXPECT_NE(second, first);
    Choose("998");
    Category(1)->setChecked(true);
    client->boxes.QueueAnswer(platform::BoxAnswer::Yes);
    Send()->click();
    Settle();
    // This refused attempt is also the setup for what follows: the warning appears only once a try
    // has been made and the content then changes.
    EXPECT_EQ(Window().page, QStringLiteral("report")) << "refused: unknown vehicle";

    // Changed content after an attempt: warned; No stops without sending.
    Choose("101");
    // Together with the change from 998 to 101 this makes the content differ from the refused try;
    // the comment of spaces is checked again at the end.
    Named<QPlainTextEdit>("ReportComment")->setPlainText(QStringLiteral("   "));
    // Kept to show, after the two cancelled clicks, that neither of them moved the window on to
    // another generation.
    const std::int64_t generation = Window().generation;
    before = client->boxes.Shown().size();
    client->boxes.QueueAnswer(platform::BoxAnswer::No);
    Send()->click();
    boxes = BoxesSince(before);
    // One box only: No to the warning ends the click before the send question, so there is no
    // write to wait for.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(
        boxes[0].text,
        "Une tentative précédente a peut-être été enregistrée. Consultez Mes signalements avant de créer une autre "
        "demande. Continuer ?");
    EXPECT_FALSE(Window().busy);
    // Declining the warning keeps the old identifier; only accepting it renews.
    EXPECT_EQ(RequestId(), second);
    // Yes to the warning, No to the send: a new identifier, and the next try warns again.
    before = client->boxes.Shown().size();
    // Answers are taken in the order queued: Yes goes to the warning, No to the send question.
    client->boxes.QueueAnswer(platform::BoxAnswer::Yes);
    client->boxes.QueueAnswer(platform::BoxAnswer::No);
    Send()->click();
    EXPECT_EQ(BoxesSince(before).size(), 2u);
    // The identifier was renewed as soon as the warning was accepted, although nothing was sent
    // afterwards.
    const QString third = RequestId();
    EXPECT_NE(third, second);
    EXPECT_EQ(Window().generation, generation);
    before = client->boxes.Shown().size();
    client->boxes.QueueAnswer(platform::BoxAnswer::Yes);
    client->boxes.QueueAnswer(platform::BoxAnswer::Yes);
    Send()->click();
    Settle();
    boxes = BoxesSince(before);
    // Warning, question, result. The warning comes back because the cancelled click did not clear
    // the memory of the refused attempt.
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[2].text, "Signalement enregistré pour le véhicule 101.\nNotification Discord : non configurée");
    EXPECT_EQ(Window().page, QStringLiteral("reports"));
    // The form has given way to the list, so the identifier is read from the database through the
    // vehicle, which has this one report. No row gives an empty string, which then fails the GUID
    // match.
    const QString sent = QString::fromStdString(
        QueryText("SELECT requete_id FROM signalements s JOIN vehicules v ON v.id = s.vehicule_id WHERE v.numero = ?",
                  "101")
            .value_or(""));
    EXPECT_TRUE(guid.match(sent).hasMatch());
    EXPECT_NE(sent, second);
    EXPECT_NE(sent, third) << "the warning renewed it once more (a refused send is not a confirmed one)";
    EXPECT_EQ(stored("commentaire", sent), "") << "a comment of spaces is sent empty";
}

TEST_F(ReportPagesTest, TheListsShowTheirColumnsAndOnlyNewOrInProgressTicketsCanBeProcessed) {
    // Seven tickets, of which two qualify: the status must be exactly "Nouveau" or "En cours".
    // Ticket 3 fails on its small n and ticket 7 on its trailing space; all seven still appear as
    // table rows.
    const Record payload = D(
        "signalements",
        List{D("id", 1, "numero", "101", "statut", "Nouveau", "date_creation", "01/12/2026 10:00", "commentaire", "a"),
             D("id", 2, "numero", "102", "statut", "En cours", "date_creation", "02/12/2026 10:00", "commentaire", "b"),
             D("id", 3, "numero", "103", "statut", "nouveau", "date_creation", "03/12/2026 10:00"),
             D("id", 4, "numero", "104", "statut", "Ouvert"), D("id", 5, "numero", "105", "statut", "Resolu"),
             D("id", 6, "numero", "106", "statut", "Résolu"), D("id", 7, "numero", "107", "statut", "En cours ")});
    Render(QStringLiteral("reports"), {}, payload, false);
    EXPECT_EQ(Headers("ReportsTable").join(QLatin1Char(',')), QStringLiteral("Date,Bus,Gravité,Statut,Commentaire"));
    EXPECT_EQ(Named<QTableView>("ReportsTable")->model()->rowCount(), 7);
    EXPECT_EQ(Named<QComboBox>("ReportsTicket"), nullptr) << "drivers do not process";

    // The same records in the administration space: the table gains the Conducteur column and the
    // processing controls appear.
    Render(QStringLiteral("reports"), {}, payload, true);
    EXPECT_EQ(Headers("ReportsTable").join(QLatin1Char(',')),
              QStringLiteral("Date,Bus,Conducteur,Gravité,Statut,Commentaire"));
    auto* ticket = Named<QComboBox>("ReportsTicket");
    ASSERT_EQ(ticket->count(), 2);
    EXPECT_EQ(ticket->itemText(0), QStringLiteral("101 — 01/12/2026 10:00 — a"));
    EXPECT_EQ(ticket->itemText(1), QStringLiteral("102 — 02/12/2026 10:00 — b"));
    EXPECT_EQ(ticket->currentIndex(), 0);
    EXPECT_EQ(Named<QComboBox>("ReportsState")->currentText(), QStringLiteral("En cours"));

    const Record fresh = D("id", 5, "statut", "Nouveau");
    // The identifier is text here and a number in the ticket above; both forms must be accepted.
    const Record going = D("id", "6", "statut", "En cours");
    const Record noId = D("statut", "Nouveau");
    // State 0 takes a ticket forward and needs one that is still "Nouveau"; state 1 resolves it
    // and needs a comment of at least five characters once trimmed. "  ab cd  " trims to five, the
    // inner space included, and passes; "   abcd   " is ten characters long but trims to four and
    // fails.
    const struct {
        const char* name;
        Record ticket;
        int state;
        QString comment;
        bool allowed;
    } cases[] = {
        {"take forward without comment", fresh, 0, QString(), true},
        {"resolve with four characters", fresh, 1, QStringLiteral("abcd"), false},
        {"resolve with five characters", fresh, 1, QStringLiteral("abcde"), true},
        {"spaces do not count", fresh, 1, QStringLiteral("  ab cd  "), true},
        {"four characters inside spaces", fresh, 1, QStringLiteral("   abcd   "), false},
        {"already in progress", going, 0, QStringLiteral("encore"), false},
        {"resolve what is in progress", going, 1, QStringLiteral("Réparé"), true},
        {"no identifier", noId, 0, QString(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(ProcessingAllowed(c.ticket, c.state, c.comment), c.allowed) << c.name;
    EXPECT_EQ(ProcessingState(0), QStringLiteral("En cours"));
    // The status is written without its accent, the same spelling the Cloud is later found to
    // store.
    EXPECT_EQ(ProcessingState(1), QStringLiteral("Resolu"));
}

TEST_F(ReportPagesTest, AnAdministratorTakesATicketForwardThenResolvesIt) {
    AddVehicle("101", "Citaro");
    {
        // Posts the driver's report straight to the route, not through the form, with a fixed
        // request identifier by which the later queries find the row.
        auto driver = server.Client();
        const std::string token = driver.SignIn("conducteur07", kPassword);
        const auto sent = driver.Post("/api/signalements",
                                      {{"numero", "101"},
                                       {"gravite", "Importante"},
                                       {"categories", {"Freinage"}},
                                       {"commentaire", "Bruit au freinage"},
                                       {"requete_id", "0f8b7a52-5c1e-4a57-9b53-3b1f2c9d4e61"}},
                                      token);
        ASSERT_EQ(sent.status, 200) << sent.body;
    }
    SignInAdministrator();
    Show(QStringLiteral("reports"));
    ASSERT_EQ(Named<QComboBox>("ReportsTicket")->count(), 1);
    // Reads the database rather than the page, so a status counts as changed only when it was
    // really saved.
    const auto statusOnCloud = [&] {
        return QueryText("SELECT statut FROM signalements WHERE requete_id = ?",
                         "0f8b7a52-5c1e-4a57-9b53-3b1f2c9d4e61");
    };
    // Fills in the form, clicks and returns just the boxes of that click. The widgets are looked
    // up on each call because a successful treatment reads the page again.
    const auto process = [&](int state, const QString& comment, bool answer) {
        Named<QComboBox>("ReportsState")->setCurrentIndex(state);
        Named<QPlainTextEdit>("ReportsComment")->setPlainText(comment);
        const std::size_t before = client->boxes.Shown().size();
        if (answer) client->boxes.QueueAnswer(platform::BoxAnswer::Yes);
        Named<QPushButton>("ReportsProcess")->click();
        Settle();
        return BoxesSince(before);
    };

    // Four characters after trimming: the form refuses before asking for confirmation, so a single
    // box appears and the stored status does not move.
    auto boxes = process(1, QStringLiteral(" abcd "), true);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Vérifiez le ticket, le nouveau statut et le compte-rendu.");
    EXPECT_EQ(statusOnCloud(), "Nouveau");

    // Taking a new ticket forward needs no comment, so this goes through to the question and the
    // result.
    boxes = process(0, QString(), true);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Appliquer ce traitement au signalement du bus 101 ?");
    EXPECT_EQ(boxes[1].text,
              "Signalement du bus 101 : « En cours » enregistré.\nNotification Discord : non configurée");
    EXPECT_EQ(statusOnCloud(), "En cours");
    ASSERT_EQ(Named<QComboBox>("ReportsTicket")->count(), 1) << "read again, still open";

    // The ticket is already "En cours"; setting the same status again is refused, even with a
    // comment of six characters.
    boxes = process(0, QStringLiteral("encore"), true);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Vérifiez le ticket, le nouveau statut et le compte-rendu.");

    // Trims to six characters, enough to resolve, and the trimmed text is what the Cloud keeps as
    // the compte_rendu.
    boxes = process(1, QStringLiteral("  Réparé  "), true);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, "Signalement du bus 101 : « Resolu » enregistré.\nNotification Discord : non configurée");
    EXPECT_EQ(statusOnCloud(), "Resolu");
    EXPECT_EQ(
        QueryText("SELECT compte_rendu FROM signalements WHERE requete_id = ?", "0f8b7a52-5c1e-4a57-9b53-3b1f2c9d4e61"),
        "Réparé");
    EXPECT_EQ(Named<QComboBox>("ReportsTicket")->count(), 0) << "resolved tickets leave the list";
}

}  // namespace
}  // namespace norvale::client::testing
