/*
 * Shows the fault reports in a table and, in administration, adds a card that moves a ticket to
 * its next state. Reports reads the rows from the window's payload and passes them to
 * ProcessingCard, which lists those that OpenTickets keeps. On a click the chosen ticket, state
 * and text go through ProcessingAllowed before the confirmation and the send. ProcessingState
 * turns the list position into the word that is sent, and both the check and the request use it.
 */
#include "client/pages/reports.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QPointer>

#include "client/shell/interface.h"
#include "client/status/grid_table.h"
#include "client/theme/builders.h"

namespace norvale::client {

namespace {

QString ReportText(const Record& row, const char* key) { return QString::fromStdString(Val(row, key)); }

void ProcessingCard(const PageContext& page, QBoxLayout* parent, const std::vector<Record>& reports) {
    QVBoxLayout* card = Card(QStringLiteral("Traiter un signalement"), QStringLiteral("E7BA"), parent);
    // The handler captures this filtered copy, and the entries are built from it in the same
    // order. Indexing the full report list instead would pick the wrong ticket as soon as a closed
    // one precedes it.
    const std::vector<Record> tickets = OpenTickets(reports);
    QStringList entries;
    for (const Record& ticket : tickets) {
        entries << ReportText(ticket, "numero") + QStringLiteral(" — ") + ReportText(ticket, "date_creation") +
                       QStringLiteral(" — ") + ReportText(ticket, "commentaire");
    }
    QPointer<QComboBox> ticket = Choice(card, QStringLiteral("Ticket"), entries);
    ticket->setObjectName(QStringLiteral("ReportsTicket"));
    // The order matters: ProcessingState reads position 0 as "En cours" and position 1 as the
    // resolution.
    QPointer<QComboBox> state =
        Choice(card, QStringLiteral("Nouveau statut"), {QStringLiteral("En cours"), QStringLiteral("Résolu")});
    state->setObjectName(QStringLiteral("ReportsState"));
    QPointer<QPlainTextEdit> comment = qobject_cast<QPlainTextEdit*>(
        Input(card, QStringLiteral("Compte-rendu (5 caractères minimum pour résoudre)"), QString(), true));
    comment->setObjectName(QStringLiteral("ReportsComment"));
    LimitLength(comment, 500);
    const PageContext context = page;
    QPushButton* record = ActionButton(
        page, QStringLiteral("Enregistrer le traitement"),
        [context, tickets, ticket, state, comment] {
            if (!ticket || !state || !comment) return;
            const int index = ticket->currentIndex();
            // With no open ticket the list is empty and its index is -1, so the click ends here
            // without a message.
            if (index < 0 || static_cast<std::size_t>(index) >= tickets.size() || state->currentIndex() < 0) return;
            const Record& chosen = tickets[static_cast<std::size_t>(index)];
            const QString report = comment->toPlainText().trimmed();
            // Checked at the click rather than by disabling the button, so the driver of the form
            // gets a message saying what to look at.
            if (!ProcessingAllowed(chosen, state->currentIndex(), report)) {
                Tell(context, QStringLiteral("Vérifiez le ticket, le nouveau statut et le compte-rendu."));
                return;
            }
            if (!Confirm(context, QStringLiteral("Appliquer ce traitement au signalement du bus ") +
                                      ReportText(chosen, "numero") + QStringLiteral(" ?"))) {
                return;
            }
            // The ticket is named by its "id"; the bus number in the question is only there for
            // the reader.
            Saved(context, "/api/admin/signalements/traiter",
                  D("ticket_id", Val(chosen, "id"), "statut", ProcessingState(state->currentIndex()).toStdString(),
                    "commentaire", report.toStdString()),
                  true, QStringLiteral("reports"));
        },
        true);
    record->setObjectName(QStringLiteral("ReportsProcess"));
    card->addSpacing(6);
    card->addWidget(record, 0, Qt::AlignLeft);
    Note(card, QStringLiteral("Le traitement ne change pas automatiquement l’état du véhicule."));
}

}  // namespace

std::vector<Record> OpenTickets(const std::vector<Record>& reports) {
    std::vector<Record> open;
    for (const Record& row : reports) {
        // The comparison is exact, so "Resolu", an empty state or a different spelling leaves the
        // report out of the list.
        const std::string state = Val(row, "statut");
        if (state == "Nouveau" || state == "En cours") open.push_back(row);
    }
    return open;
}

// The sent word has no accent although the list shows "Résolu". Any index other than 0 gives
// "Resolu", so callers must reject -1 first, as the handler does.
QString ProcessingState(int stateIndex) {
    return stateIndex == 0 ? QStringLiteral("En cours") : QStringLiteral("Resolu");
}

// A "Nouveau" ticket may go to "En cours" without a report, but one already "En cours" may not be
// sent there again. For a resolution, "Fait" is too short with four characters and "Réglé" just
// passes with five.
bool ProcessingAllowed(const Record& ticket, int stateIndex, const QString& comment) {
    if (Val(ticket, "id").empty()) return false;
    const QString state = ProcessingState(stateIndex);
    if (state == ReportText(ticket, "statut")) return false;
    return stateIndex == 0 || comment.trimmed().size() >= 5;
}

void Reports(const PageContext& page) {
    Interface& window = page.window;
    const bool administration = window.admin;
    const std::vector<Record> reports = Rows(window.payload, "signalements");
    QVBoxLayout* card =
        Card(administration ? QStringLiteral("Gestion des signalements") : QStringLiteral("Mes signalements"),
             QStringLiteral("E8A5"), window.ContentHost());
    // Each entry pairs a heading with the record key that fills the column, separated by "|".
    QStringList columns{QStringLiteral("Date|date_creation"), QStringLiteral("Bus|numero")};
    // Added at this point so that the driver's identifier stands between the bus and the gravity.
    if (administration) columns << QStringLiteral("Conducteur|identifiant");
    columns << QStringLiteral("Gravité|gravite") << QStringLiteral("Statut|statut")
            << QStringLiteral("Commentaire|commentaire");
    const Grid grid = GridTable(card, reports, columns, 320);
    grid.view->setObjectName(QStringLiteral("ReportsTable"));
    Interface* target = &window;
    // Navigating to the page already shown is how the list is refreshed.
    QPushButton* refresh = B(
        QStringLiteral("Actualiser"), [target] { target->Navigate(QStringLiteral("reports")); }, true);
    refresh->setObjectName(QStringLiteral("ReportsRefresh"));
    card->addWidget(refresh, 0, Qt::AlignLeft);
    if (administration) ProcessingCard(page, window.ContentHost(), reports);
}

}  // namespace norvale::client
