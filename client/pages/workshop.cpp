/*
 * Builds the workshop page (register, entry, exit), the journal of interventions and the
 * maintenance page (logbook, operations, due dates). The register and the journal come from the
 * window's payload, whereas a vehicle's logbook is requested on demand and its answer dropped if
 * the page has moved on. Each change follows the same path: the click handler checks the inputs,
 * asks for confirmation, then gives Saved a route, a record and a page name. On the maintenance
 * page one vehicle combo, created by the logbook card, serves the three cards.
 */
#include "client/pages/workshop.h"

#include <QComboBox>
#include <QDate>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>

#include "client/pages/page_ops.h"
#include "client/pages/page_services.h"
#include "client/session/cloud_task.h"
#include "client/shell/interface.h"
#include "client/status/grid_table.h"
#include "client/theme/builders.h"
#include "common/km_input.h"

namespace norvale::client {

namespace {

QString Text(const Record& row, const char* key) { return QString::fromStdString(Val(row, key)); }

// These labels are also the values sent as type_operation, so rewording one, or adding an accent,
// changes what the server receives.
const QStringList& OperationTypes() {
    static const QStringList types{QStringLiteral("Entretien"), QStringLiteral("Reparation"),
                                   QStringLiteral("Controle"), QStringLiteral("Inspection"), QStringLiteral("Autre")};
    return types;
}

// The upper limit is set on the field here; the click handlers check only the minimum of 4
// characters.
QWidget* MultiLine(QBoxLayout* panel, const QString& label, int max, const char* name) {
    QWidget* field = Input(panel, label, {}, true);
    LimitLength(field, max);
    field->setObjectName(QLatin1String(name));
    return field;
}

void EntryCard(PageServices& pages, QBoxLayout* column) {
    QVBoxLayout* card = Card(QStringLiteral("Entrée atelier"), QStringLiteral("E90F"), column);
    QComboBox* bus = BusChoice(pages.window, card, QStringLiteral("Véhicule"));
    bus->setObjectName(QStringLiteral("WorkshopBus"));
    QWidget* reason = MultiLine(card, QStringLiteral("Motif de l’entrée (4 à 300 caractères)"), 300, "WorkshopReason");
    QPushButton* enter = ActionButton(
        pages.Page(), QStringLiteral("Entrée atelier"),
        [&pages, bus, reason] {
            // Trimmed before counting, so spaces do not help to reach the minimum: "  ab  " counts
            // as 2 and is refused.
            const QString motif = InputText(reason).trimmed();
            if (!ValidBus(pages.window, bus) || motif.size() < 4) {
                pages.Plain(QStringLiteral("Sélectionnez un bus et saisissez le motif."));
                return;
            }
            // Read once before the question, so the bus named in the question is the bus sent.
            const QString number = BusNumber(pages.window, bus);
            if (!Confirm(pages.Page(), QStringLiteral("Enregistrer l’entrée atelier du bus %1 ?").arg(number))) return;
            Saved(pages.Page(), "/api/admin/atelier/entree",
                  D("numero", number.toStdString(), "motif", motif.toStdString()), true, QStringLiteral("workshop"));
        },
        true);
    enter->setObjectName(QStringLiteral("WorkshopEnter"));
    card->addWidget(enter, 0, Qt::AlignLeft);
}

void ExitCard(PageServices& pages, QBoxLayout* column, const std::vector<Record>& open) {
    QVBoxLayout* card = Card(QStringLiteral("Sortie atelier"), QStringLiteral("E90F"), column);
    QStringList options;
    // One entry per open visit in the same order, so the combo index is also the index into open.
    for (const Record& visit : open)
        options << Text(visit, "numero") + QStringLiteral(" — ") + Text(visit, "date_entree");
    QComboBox* visits = Choice(card, QStringLiteral("Passage ouvert"), options);
    visits->setObjectName(QStringLiteral("WorkshopVisit"));
    QWidget* report = MultiLine(card, QStringLiteral("Compte-rendu (4 à 300 caractères)"), 300, "WorkshopReport");
    QPushButton* close = ActionButton(
        pages.Page(), QStringLiteral("Clôturer le passage"),
        [&pages, visits, report, open] {
            const int index = visits->currentIndex();
            // With no open visit the combo has no selection (-1), and the click does nothing.
            if (index < 0 || index >= static_cast<int>(open.size())) return;
            const QString text = InputText(report).trimmed();
            // The invariant culture keeps the identifier's text independent of the user's regional
            // format.
            const std::string id = Val(&open[static_cast<std::size_t>(index)], "id", Culture::Invariant());
            if (text.size() < 4 || id.empty()) return;
            if (!Confirm(pages.Page(), QStringLiteral("Clôturer cette intervention ?"))) return;
            Saved(pages.Page(), "/api/admin/atelier/sortie", D("passage_id", id, "commentaire", text.toStdString()),
                  true, QStringLiteral("workshop"));
        },
        true);
    close->setObjectName(QStringLiteral("WorkshopClose"));
    card->addWidget(close, 0, Qt::AlignLeft);
    Note(card, QStringLiteral("Vérifiez la disponibilité réelle du bus après la sortie."));
}

// The logbook read for the vehicle chosen, shown in area; the button is
// disabled while it runs.
void ReadLogbook(PageServices& pages, QComboBox* vehicle, QVBoxLayout* area, QPushButton* button) {
    Interface& window = pages.window;
    const int index = vehicle->currentIndex();
    // The index is used directly on window.fleet, which holds because LogbookCard fills the combo
    // from the fleet row by row.
    if (index < 0 || index >= static_cast<int>(window.fleet.size()) || window.busy) return;
    // Emptied before the new card is added, so repeated reads replace each other instead of piling
    // up.
    EmptyLayout(area);
    QVBoxLayout* card = Card(QStringLiteral("Opérations enregistrées"), QStringLiteral("E82D"), area);
    const QStringList columns{QStringLiteral("Date|date_operation"), QStringLiteral("Type|type_operation"),
                              QStringLiteral("Description|description"), QStringLiteral("Km|kilometrage")};
    // The demonstration shows one fixed row and returns before any request, so the button is not
    // disabled here.
    if (window.demo) {
        GridTable(card,
                  {D("date_operation", "04/12/2026", "type_operation", "Contrôle", "description",
                     "Vérification périodique (démo)", "kilometrage", 48000)},
                  columns, 260);
        return;
    }
    // Noted now and compared when the answer arrives: a different value then means the window has
    // moved on and the answer must not be displayed.
    const std::int64_t generation = window.generation;
    const QString number = Text(window.fleet[static_cast<std::size_t>(index)], "numero");
    // The token is copied before the task starts, so the task does not touch the manager. Without
    // a manager the request goes out with no token.
    std::optional<std::string> token;
    if (window.manager) token = window.manager->Token;
    // card is a plain pointer, and choosing another vehicle while the request runs empties the
    // area it sits in. The holder turns null when that widget is destroyed and so tells the
    // callback not to use card.
    QPointer<QWidget> holder = card->parentWidget();
    QPointer<QPushButton> again = button;
    button->setEnabled(false);
    RunThenCallback<Record>(
        &pages,
        [api = pages.api, route = LogbookRoute(number), token] {
            return cloud::Api(api, route, token ? std::optional<std::string_view>(*token) : std::nullopt);
        },
        [&pages, card, holder, again, generation](TaskOutcome<Record> outcome) {
            // Done before the test for an outdated answer; otherwise a dropped answer would leave
            // the button disabled.
            if (again) again->setEnabled(true);
            if (pages.window.generation != generation || holder == nullptr) return;
            if (outcome.value) {
                Grid grid = GridTable(card, Rows(*outcome.value, "operations"),
                                      {QStringLiteral("Date|date_operation"), QStringLiteral("Type|type_operation"),
                                       QStringLiteral("Description|description"), QStringLiteral("Km|kilometrage")},
                                      260);
                grid.view->setObjectName(QStringLiteral("LogbookTable"));
                InfoRow(card, QStringLiteral("Alerte"), Text(Obj(Field(*outcome.value, "vehicule")), "alerte"));
                return;
            }
            // The failure is a stored exception, so it is thrown again to sort it by type: a
            // CloudError shows its own message, anything else a general one.
            try {
                std::rethrow_exception(outcome.failure);
            } catch (const CloudError& e) {
                Note(card, QString::fromStdString(e.what()));
            } catch (...) {
                Note(card, QStringLiteral("Carnet indisponible."));
            }
        });
}

// vehicle is an output: the combo created here is handed back for the two cards that follow.
void LogbookCard(PageServices& pages, QComboBox*& vehicle) {
    Interface& window = pages.window;
    QVBoxLayout* card =
        Card(QStringLiteral("Carnet entretien par véhicule"), QStringLiteral("E82D"), window.ContentHost());
    QStringList options;
    for (const Record& row : window.fleet) options << Text(row, "numero") + QStringLiteral(" — ") + Text(row, "modele");
    vehicle = Choice(card, QStringLiteral("Sélection du véhicule"), options);
    vehicle->setObjectName(QStringLiteral("LogbookVehicle"));
    // The vehicle's figures get a layout of their own, so a new choice can empty them without
    // removing the combo or the button from the card.
    auto* rowsHolder = new QWidget;
    auto* rows = new QVBoxLayout(rowsHolder);
    rows->setContentsMargins(0, 0, 0, 0);
    card->addWidget(rowsHolder);
    // Created without an action because its handler needs the area built further down; the click
    // is connected at the end.
    QPushButton* read = B(QStringLiteral("Consulter le carnet"), {}, true);
    read->setObjectName(QStringLiteral("LogbookRead"));
    card->addWidget(read, 0, Qt::AlignLeft);

    // The read logbook belongs to one vehicle: a new choice empties it, so no
    // logbook is ever shown under another vehicle's number.
    auto* areaHolder = new QWidget;
    areaHolder->setObjectName(QStringLiteral("LogbookArea"));
    auto* area = new QVBoxLayout(areaHolder);
    area->setContentsMargins(0, 0, 0, 0);
    window.ContentHost()->addWidget(areaHolder);

    // Holds the two layouts by pointer value, since the connection outlives this function.
    const auto showVehicle = [&window, rows, area](int index) {
        EmptyLayout(rows);
        EmptyLayout(area);
        // With an empty fleet or no selection both parts stay empty.
        if (index < 0 || index >= static_cast<int>(window.fleet.size())) return;
        const Record& row = window.fleet[static_cast<std::size_t>(index)];
        InfoRow(rows, QStringLiteral("Kilométrage actuel"), Text(row, "kilometrage_total") + QStringLiteral(" km"));
        InfoRow(rows, QStringLiteral("Prochain entretien"), Text(row, "prochain_entretien") + QStringLiteral(" km"));
    };
    // The combo already has its first selection and the signal is not connected yet, so the first
    // vehicle must be shown by a direct call.
    showVehicle(vehicle->currentIndex());
    QObject::connect(vehicle, &QComboBox::currentIndexChanged, vehicle, showVehicle);
    QObject::connect(read, &QPushButton::clicked, read,
                     [&pages, vehicle, area, read] { ReadLogbook(pages, vehicle, area, read); });
}

// Uses the logbook card's combo as it stands at the click, so the operation goes to the vehicle
// selected at that moment, whether or not its logbook was read.
void OperationCard(PageServices& pages, QComboBox* vehicle) {
    QVBoxLayout* card = Card(QStringLiteral("Nouvelle opération"), QStringLiteral("E82D"), pages.window.ContentHost());
    QComboBox* type = Choice(card, QStringLiteral("Type"), OperationTypes());
    type->setObjectName(QStringLiteral("OperationType"));
    QWidget* description =
        MultiLine(card, QStringLiteral("Description (4 à 500 caractères)"), 500, "OperationDescription");
    QPushButton* add = ActionButton(
        pages.Page(), QStringLiteral("Ajouter une opération"),
        [&pages, vehicle, type, description] {
            const QString text = InputText(description).trimmed();
            // The type is sent as the combo's current text, so a missing selection (-1) is refused
            // here instead of sending an empty type.
            if (!ValidBus(pages.window, vehicle) || type->currentIndex() < 0 || text.size() < 4) {
                pages.Plain(QStringLiteral("Vérifiez le véhicule et la description."));
                return;
            }
            const QString number = BusNumber(pages.window, vehicle);
            if (!Confirm(pages.Page(), QStringLiteral("Enregistrer l’opération du bus %1 ?").arg(number))) return;
            Saved(pages.Page(), "/api/admin/carnet/operation",
                  D("numero", number.toStdString(), "type_operation", type->currentText().toStdString(), "description",
                    text.toStdString()),
                  true, QStringLiteral("maintenance"));
        },
        true);
    add->setObjectName(QStringLiteral("OperationAdd"));
    card->addWidget(add, 0, Qt::AlignLeft);
}

// Sets a target mileage, a target date or both for the vehicle selected in the logbook card.
void DueCard(PageServices& pages, QComboBox* vehicle) {
    QVBoxLayout* card =
        Card(QStringLiteral("Échéance d’entretien"), QStringLiteral("E82D"), pages.window.ContentHost());
    auto* km = qobject_cast<QLineEdit*>(Input(card, QStringLiteral("Kilométrage cible (facultatif)")));
    km->setObjectName(QStringLiteral("DueKm"));
    auto* date = qobject_cast<QLineEdit*>(Input(card, QStringLiteral("Date cible AAAA-MM-JJ (facultative)")));
    date->setObjectName(QStringLiteral("DueDate"));
    auto* comment = qobject_cast<QLineEdit*>(Input(card, QStringLiteral("Commentaire")));
    comment->setMaxLength(250);
    comment->setObjectName(QStringLiteral("DueComment"));
    QPushButton* save = ActionButton(
        pages.Page(), QStringLiteral("Enregistrer l’échéance"),
        [&pages, vehicle, km, date, comment] {
            if (!ValidBus(pages.window, vehicle)) return;
            // Stays null when no mileage is typed; the test below and the request both use null
            // for "no mileage target".
            Value target;
            const QString kmText = km->text();
            // Blank means no target, but text that KmInput cannot read stops the save, so a typing
            // mistake is not taken for an empty field.
            if (!kmText.trimmed().isEmpty()) {
                const std::optional<double> parsed = KmInput(kmText.toStdString());
                if (!parsed) {
                    pages.Plain(QStringLiteral("Kilométrage invalide."));
                    return;
                }
                target = *parsed;
            }
            const QString day = date->text().trimmed();
            // At least one target is needed, and a date must be valid even when a mileage is
            // given. A mileage with no date passes; a mileage with "2026-02-30" is refused, and so
            // are two blank fields.
            if ((target.IsNull() && day.isEmpty()) || (!day.isEmpty() && !IsDueDate(day))) {
                pages.Plain(QStringLiteral("Renseignez un kilométrage ou une date valide."));
                return;
            }
            const QString number = BusNumber(pages.window, vehicle);
            if (!Confirm(pages.Page(), QStringLiteral("Modifier l’échéance du bus %1 ?").arg(number))) return;
            Saved(pages.Page(), "/api/admin/carnet/echeance",
                  D("numero", number.toStdString(), "km_cible", target, "date_cible",
                    day.isEmpty() ? Value() : Value(day.toStdString()), "commentaire",
                    comment->text().trimmed().toStdString()),
                  true, QStringLiteral("maintenance"));
        },
        true);
    save->setObjectName(QStringLiteral("DueSave"));
    card->addWidget(save, 0, Qt::AlignLeft);
}

}  // namespace

// A visit is open as long as its exit date is empty. The result holds copies in the order
// received.
std::vector<Record> OpenVisits(const std::vector<Record>& visits) {
    std::vector<Record> open;
    for (const Record& visit : visits) {
        if (Val(visit, "date_sortie").empty()) open.push_back(visit);
    }
    return open;
}

// Both tests are needed: the pattern demands four, two and two digits, so "2026-2-3" fails, and
// QDate rejects days that do not exist, such as "2026-02-30", which has the right shape.
bool IsDueDate(const QString& text) {
    static const QRegularExpression shape(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
    return shape.match(text).hasMatch() && QDate::fromString(text, QStringLiteral("yyyy-MM-dd")).isValid();
}

// Encoding keeps the whole number inside one query value: "12 A" becomes "12%20A", and a "&" or
// "#" cannot cut the parameter short.
std::string LogbookRoute(const QString& number) {
    return "/api/admin/carnet?numero=" + QUrl::toPercentEncoding(number).toStdString();
}

void Workshop(PageServices& pages) {
    Interface& window = pages.window;
    const std::vector<Record> visits = Rows(window.payload, "passages");
    // CardColumn sets these through its argument, so both columns must be created before a card is
    // added to either.
    QVBoxLayout* leftStack = nullptr;
    QVBoxLayout* rightStack = nullptr;
    QWidget* left = CardColumn(leftStack);
    QWidget* right = CardColumn(rightStack);
    QVBoxLayout* register_ = Card(QStringLiteral("Registre des passages atelier"), QStringLiteral("E90F"), leftStack);
    Grid grid =
        GridTable(register_, visits,
                  {QStringLiteral("Bus|numero"), QStringLiteral("Modèle|modele"), QStringLiteral("Entrée|date_entree"),
                   QStringLiteral("Motif|motif_entree"), QStringLiteral("Sortie|date_sortie")},
                  350);
    grid.view->setObjectName(QStringLiteral("WorkshopTable"));
    QPushButton* refresh = B(
        QStringLiteral("Actualiser"), [&window] { window.Navigate(QStringLiteral("workshop")); }, true);
    refresh->setObjectName(QStringLiteral("WorkshopRefresh"));
    register_->addWidget(refresh, 0, Qt::AlignLeft);
    // The stretch takes up the spare height, so the cards stay at the top when the other column is
    // taller.
    leftStack->addStretch();
    EntryCard(pages, rightStack);
    // The register lists every visit of the payload, while the exit card is given just those still
    // open.
    ExitCard(pages, rightStack, OpenVisits(visits));
    rightStack->addStretch();
    window.Columns(left, right, 1.5, 1.0);
}

// Display only: the rows come from the payload, and the button navigates to the page again instead
// of sending a request itself.
void History(PageServices& pages) {
    Interface& window = pages.window;
    QVBoxLayout* card = Card(QStringLiteral("Journal des interventions"), QStringLiteral("E81C"), window.ContentHost());
    Grid grid = GridTable(card, Rows(window.payload, "interventions"),
                          {QStringLiteral("Date|date_evenement"), QStringLiteral("Bus|numero"),
                           QStringLiteral("Avant|statut_avant"), QStringLiteral("Après|statut_apres"),
                           QStringLiteral("Responsable|responsable"), QStringLiteral("Commentaire|commentaire")},
                          430);
    grid.view->setObjectName(QStringLiteral("HistoryTable"));
    QPushButton* refresh = B(
        QStringLiteral("Actualiser"), [&window] { window.Navigate(QStringLiteral("history")); }, true);
    refresh->setObjectName(QStringLiteral("HistoryRefresh"));
    card->addWidget(refresh, 0, Qt::AlignLeft);
}

void Maintenance(PageServices& pages) {
    // The click handlers of the later cards copy this pointer when they are built, so it must be
    // set by then; assigning it afterwards would not reach them.
    QComboBox* vehicle = nullptr;
    LogbookCard(pages, vehicle);
    OperationCard(pages, vehicle);
    DueCard(pages, vehicle);
}

}  // namespace norvale::client
