/*
 * Lists the driver accounts and offers the actions on them: invite, send a link, suspend or
 * reactivate, delete. Drivers turns each payload row into a ShownDriver copy, and this one list
 * feeds both the table and the choice box, whose index picks the row to act on. Each action checks
 * its input or row, asks Confirm, then hands a path and a body to Saved with the drivers page key.
 * Rows must go through ShownDriver first, because the management card reads the etat_affiche it
 * adds.
 */
#include "client/pages/drivers.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <charconv>

#include "client/pages/dashboard.h"
#include "client/pages/page_ops.h"
#include "client/pages/page_services.h"
#include "client/shell/interface.h"
#include "client/status/grid_table.h"
#include "client/theme/builders.h"

namespace norvale::client {

namespace {

constexpr char kDriversPage[] = "drivers";

// Accepts a JSON true or the number 1. An account without the field counts as not verified and
// shows "Non".
bool VerifiedEmail(const Record& row) {
    const Value* value = Field(row, "email_verifie");
    if (value == nullptr) return false;
    if (const bool* flag = value->AsBoolean()) return *flag;
    return Num(row, "email_verifie") == 1;
}

// An account id as the list gives it: a whole number, as a JSON integer or
// as its digits in text.
std::optional<std::int64_t> AccountId(const Record& row) {
    const Value* value = Field(row, "id");
    if (value == nullptr) return std::nullopt;
    if (const std::int64_t* number = value->AsInteger()) return *number;
    const std::string* text = value->AsText();
    if (text == nullptr || text->empty()) return std::nullopt;
    std::int64_t parsed = 0;
    // from_chars skips no leading space, accepts no plus sign and reports a number too large for
    // 64 bits. It also stops quietly at the first character that is not a digit, so the end is
    // compared below: "12a" would otherwise pass as 12.
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), parsed);
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return parsed;
}

void InviteDriverCard(PageServices& pages, QBoxLayout* column) {
    QVBoxLayout* card = Card(QStringLiteral("Inviter un conducteur"), QStringLiteral("E716"), column);
    auto* identifier = qobject_cast<QLineEdit*>(Input(card, QStringLiteral("Identifiant")));
    // Equal to the upper bound of the pattern checked on click; change both together.
    identifier->setMaxLength(32);
    identifier->setObjectName(QStringLiteral("DriverInviteIdentifier"));
    auto* name = qobject_cast<QLineEdit*>(Input(card, QStringLiteral("Nom affiché")));
    name->setMaxLength(80);
    name->setObjectName(QStringLiteral("DriverInviteName"));
    auto* email = qobject_cast<QLineEdit*>(Input(card, QStringLiteral("Adresse email")));
    email->setMaxLength(254);
    email->setObjectName(QStringLiteral("DriverInviteEmail"));
    // The handler keeps pointers to the three inputs, which sit in the same card as the button,
    // and reads them only when it is clicked.
    QPushButton* invite = ActionButton(
        pages.Page(), QStringLiteral("Créer et envoyer l’invitation"),
        [&pages, identifier, name, email] {
            // Static, so the expression is built once. It wants 3 to 32 ASCII letters, digits,
            // underscores or hyphens: "jean_01" passes, while "ab" and "rené" do not.
            static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{3,32}$"));
            // Trimmed first, so that the text checked is also the text sent. A name typed as " A "
            // counts as one character and is refused.
            const QString id = identifier->text().trimmed();
            const QString shown = name->text().trimmed();
            const QString address = email->text().trimmed();
            if (!pattern.match(id).hasMatch() || shown.size() < 2 || !address.contains(QLatin1Char('@'))) {
                pages.Plain(QStringLiteral("Renseignez un identifiant valide, un nom et une adresse email."));
                return;
            }
            if (!Confirm(pages.Page(), QStringLiteral("Créer ce compte conducteur et envoyer un lien d’activation ?")))
                return;
            Saved(
                pages.Page(), "/api/admin/conducteurs",
                D("identifiant", id.toStdString(), "nom_affiche", shown.toStdString(), "email", address.toStdString()),
                true, QLatin1String(kDriversPage));
        },
        true);
    invite->setObjectName(QStringLiteral("DriverInvite"));
    card->addWidget(invite, 0, Qt::AlignLeft);
}

// Adds the choice of an account and the three buttons that act on it. The options follow the order
// of rows, which lets the chosen index be used directly as a row index.
void ManageDriverCard(PageServices& pages, QBoxLayout* column, const std::vector<Record>& rows) {
    QVBoxLayout* card = Card(QStringLiteral("Gérer un conducteur"), QStringLiteral("E72E"), column);
    QStringList options;
    for (const Record& row : rows)
        options << QString::fromStdString(Val(row, "identifiant")) + QStringLiteral(" — ") +
                       QString::fromStdString(Val(row, "etat_affiche"));
    QComboBox* accounts = Choice(card, QStringLiteral("Compte"), options);
    accounts->setObjectName(QStringLiteral("DriverChoice"));
    // Holds its own copy of rows, since the caller's vector is gone by the time a button is
    // clicked. The index is -1 when nothing is selected, as with an empty list; the result is then
    // empty and the handlers do nothing.
    const auto selected = [accounts, rows]() -> std::optional<Record> {
        const int index = accounts->currentIndex();
        if (index < 0 || index >= static_cast<int>(rows.size())) return std::nullopt;
        return rows[static_cast<std::size_t>(index)];
    };
    QPushButton* link = ActionButton(
        pages.Page(), QStringLiteral("Envoyer un lien email"),
        [&pages, selected] {
            const std::optional<Record> row = selected();
            if (!row) return;
            const QString identifier = QString::fromStdString(Val(*row, "identifiant"));
            if (!Confirm(pages.Page(), QStringLiteral("Envoyer un lien à %1 ?").arg(identifier))) return;
            Saved(pages.Page(), "/api/admin/conducteurs/envoyer-lien", D("identifiant", identifier.toStdString()), true,
                  QLatin1String(kDriversPage));
        },
        true);
    link->setObjectName(QStringLiteral("DriverLink"));
    QPushButton* toggle = ActionButton(
        pages.Page(), QStringLiteral("Suspendre / réactiver"),
        [&pages, selected] {
            const std::optional<Record> row = selected();
            if (!row) return;
            // Stops pending accounts before the choice below, which knows only two states.
            if (Val(*row, "etat_affiche") == "En attente") {
                pages.Plain(QStringLiteral("Ce compte doit d’abord activer son invitation."));
                return;
            }
            // Pending accounts are already excluded, so this leaves "Suspendu" to reactivate and
            // "Actif" to suspend. The flag is the state wanted after the request: it is sent as
            // actif, true for a suspended account.
            const bool reactivate = Val(*row, "etat_affiche") != "Actif";
            const QString identifier = QString::fromStdString(Val(*row, "identifiant"));
            if (!Confirm(pages.Page(), (reactivate ? QStringLiteral("Réactiver ") : QStringLiteral("Suspendre ")) +
                                           identifier + QStringLiteral(" ?")))
                return;
            Saved(pages.Page(), "/api/admin/conducteurs/etat",
                  D("identifiant", identifier.toStdString(), "actif", reactivate), true, QLatin1String(kDriversPage));
        },
        true, false);
    toggle->setObjectName(QStringLiteral("DriverToggle"));
    QPushButton* remove = ActionButton(
        pages.Page(), QStringLiteral("Supprimer un compte sans historique"),
        [&pages, selected] {
            const std::optional<Record> row = selected();
            if (!row) return;
            // Built before the question is asked, so a row without a usable id ends here and no
            // confirmation appears for a deletion that could not be sent.
            std::optional<Record> body = DriverDeletionBody(*row);
            if (!body) return;
            if (!Confirm(pages.Page(),
                         QStringLiteral("Supprimer définitivement %1 ? Le serveur refuse les comptes avec "
                                        "historique ou appareil.")
                             .arg(QString::fromStdString(Val(*row, "identifiant")))))
                return;
            Saved(pages.Page(), "/api/admin/conducteurs/supprimer", std::move(*body), true,
                  QLatin1String(kDriversPage));
        },
        true, false);
    remove->setObjectName(QStringLiteral("DriverDelete"));
    for (QPushButton* button : {link, toggle, remove}) card->addWidget(button, 0, Qt::AlignLeft);
    Note(card,
         QStringLiteral("Aucun mot de passe n’est choisi par l’administrateur. La récupération se fait par email."));
}

}  // namespace

// Builds the deletion request, or nothing when the id is missing, not a whole number, zero or
// negative. Identifier and creation date go along with the id, so the request describes the
// account as it was listed.
std::optional<Record> DriverDeletionBody(const Record& row) {
    const std::optional<std::int64_t> id = AccountId(row);
    if (!id || *id <= 0) return std::nullopt;
    // The date is passed on as the Value received, with no conversion that could alter it; a
    // missing one becomes a default Value.
    const Value* created = Field(row, "date_creation");
    return D("id", *id, "identifiant", Val(row, "identifiant"), "date_creation",
             created != nullptr ? *created : Value(), "confirmer", true);
}

// Takes the row by value, so the added display fields stay out of the caller's record. Both are
// derived from the raw fields and are meant for the table and the management card.
Record ShownDriver(Record row) {
    row.Set("etat_affiche", AccountState(row).toStdString());
    row.Set("verifie_affiche", VerifiedEmail(row) ? "Oui" : "Non");
    return row;
}

void Drivers(PageServices& pages) {
    Interface& window = pages.window;
    std::vector<Record> rows;
    for (Record row : Rows(window.payload, "conducteurs")) rows.push_back(ShownDriver(std::move(row)));
    QVBoxLayout* list = Card(QStringLiteral("Comptes conducteurs"), QStringLiteral("E716"), window.ContentHost());
    // The table and the choice box get the same rows in the same order.
    Grid grid = GridTable(list, rows,
                          {QStringLiteral("Identifiant|identifiant"), QStringLiteral("Nom|nom_affiche"),
                           QStringLiteral("État|etat_affiche"), QStringLiteral("Email|email"),
                           QStringLiteral("Email vérifié|verifie_affiche")},
                          330);
    grid.view->setObjectName(QStringLiteral("DriversTable"));
    // Navigates to the page already shown, under the same key the requests use.
    QPushButton* refresh = B(
        QStringLiteral("Actualiser"), [&window] { window.Navigate(QLatin1String(kDriversPage)); }, true);
    refresh->setObjectName(QStringLiteral("DriversRefresh"));
    list->addWidget(refresh, 0, Qt::AlignLeft);

    QVBoxLayout* leftStack = nullptr;
    QVBoxLayout* rightStack = nullptr;
    QWidget* left = CardColumn(leftStack);
    QWidget* right = CardColumn(rightStack);
    InviteDriverCard(pages, leftStack);
    ManageDriverCard(pages, rightStack, rows);
    // Added after the cards, so that the shorter column keeps its card at the top and leaves the
    // spare height below.
    leftStack->addStretch();
    rightStack->addStretch();
    window.Columns(left, right, 1.1, 1.0);
}

}  // namespace norvale::client
