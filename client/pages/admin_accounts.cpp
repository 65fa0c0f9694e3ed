/*
 * Builds the administrators' page: a form for the user's own password and a panel filled from the
 * Cloud's list of accounts. AdminAccounts lays the page out and starts ReadAdminAccounts, which
 * runs the call and lets ShowAdministrators fill the panel if the page and session are still the
 * same. That last step shows the table and the invite and manage cards to a Direction account, and
 * a plain note to others. Invitations and account changes are sent through Saved, while the
 * password change uses WriteCloud and closes the administrator session on success.
 */
#include "client/pages/admin_accounts.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>

#include "client/pages/account.h"
#include "client/pages/dashboard.h"
#include "client/pages/page_ops.h"
#include "client/pages/page_services.h"
#include "client/session/cloud_task.h"
#include "client/session/secrets.h"
#include "client/session/sessions.h"
#include "client/shell/interface.h"
#include "client/status/grid_table.h"
#include "client/theme/builders.h"
#include "common/ascii.h"

namespace norvale::client {

namespace {

// Serves both to read the list and, with a body, to create an invitation.
constexpr char kAdministratorsRoute[] = "/api/admin/administrateurs";

// Compares the label meant for display, so this text must stay identical to the one AccountState
// returns, accents and capitals included. The same holds for "Actif" in ManageCard.
bool Pending(const Record& row) { return AccountState(row) == QStringLiteral("En attente"); }

// Works like the driver's password change but never stops the drive, because only the
// administrator session is closed. The boxes are emptied before validation, and each early return
// after that has to forget the copies itself: there is no destructor here to do it.
void ChangeAdminPassword(PageServices& pages, QLineEdit* currentBox, QLineEdit* nextBox, QLineEdit* confirmBox) {
    Interface& window = pages.window;
    if (window.busy || window.demo || !window.manager) return;
    QString current = currentBox->text();
    QString next = nextBox->text();
    QString confirmation = confirmBox->text();
    currentBox->clear();
    nextBox->clear();
    confirmBox->clear();
    const bool valid = ValidPasswordChange(current, next, confirmation);
    // Only the validation needs the confirmation, so it is forgotten at once, whatever the result.
    Forget(confirmation);
    if (!valid) {
        Forget(current);
        Forget(next);
        pages.Plain(QStringLiteral(
            "Vérifiez le mot de passe actuel et les deux nouveaux mots de passe (8 caractères minimum)."));
        return;
    }
    if (!Confirm(pages.Page(),
                 QStringLiteral("Toutes vos sessions administrateur seront fermées. Votre session Conducteur "
                                "reste active. Continuer ?"))) {
        Forget(current);
        Forget(next);
        return;
    }
    Record body = D("ancien_mot_de_passe", current.toStdString(), "nouveau_mot_de_passe", next.toStdString());
    Forget(current);
    Forget(next);
    // The route and the two keys are the same as for the driver's change; the true is what sets
    // this call apart, where the driver's passes false.
    pages.sessions.WriteCloud("/api/me/mot-de-passe", std::move(body), true, [&pages](const Record&) {
        Interface& w = pages.window;
        // The driver session and its engine carry on.
        w.manager.reset();
        w.admin = false;
        pages.Plain(QStringLiteral("Mot de passe Admin modifié. Reconnectez-vous à l’Administration."));
        w.Navigate(QStringLiteral("adminlogin"));
    });
}

// Asks for no password: the recipient chooses one. The button's handler reads the boxes when it is
// clicked, so it keeps raw pointers to them and must not outlive them.
void InviteCard(PageServices& pages, QBoxLayout* column) {
    QVBoxLayout* card = Card(QStringLiteral("Inviter un administrateur"), QStringLiteral("E716"), column);
    auto* identifier = qobject_cast<QLineEdit*>(Input(card, QStringLiteral("Identifiant")));
    identifier->setMaxLength(32);
    identifier->setObjectName(QStringLiteral("AdminInviteIdentifier"));
    auto* name = qobject_cast<QLineEdit*>(Input(card, QStringLiteral("Nom affiché")));
    name->setMaxLength(80);
    name->setObjectName(QStringLiteral("AdminInviteName"));
    auto* email = qobject_cast<QLineEdit*>(Input(card, QStringLiteral("Adresse email")));
    email->setMaxLength(254);
    email->setObjectName(QStringLiteral("AdminInviteEmail"));
    QPushButton* invite = ActionButton(
        pages.Page(), QStringLiteral("Créer et envoyer l’invitation"),
        [&pages, identifier, name, email] {
            static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{3,32}$"));
            const QString id = identifier->text().trimmed();
            const QString shown = name->text().trimmed();
            const QString address = email->text().trimmed();
            // The name has no upper limit here because its box already stops at 80 characters. The
            // identifier follows the same pattern as ValidProfile, and the email only has to
            // contain an '@'.
            if (!pattern.match(id).hasMatch() || shown.size() < 2 || !address.contains(QLatin1Char('@'))) {
                pages.Plain(QStringLiteral("Vérifiez l’identifiant, le nom et l’email."));
                return;
            }
            if (!Confirm(pages.Page(),
                         QStringLiteral("Donner les droits administratifs complets à %1 (hors gestion des "
                                        "administrateurs) ?")
                             .arg(id)))
                return;
            // Sends the trimmed values that were checked and shown in the question, not the raw
            // text of the boxes.
            Saved(
                pages.Page(), kAdministratorsRoute,
                D("identifiant", id.toStdString(), "nom_affiche", shown.toStdString(), "email", address.toStdString()),
                true, QStringLiteral("adminaccounts"));
        },
        true);
    invite->setObjectName(QStringLiteral("AdminInvite"));
    card->addWidget(invite, 0, Qt::AlignLeft);
    Note(card, QStringLiteral("Le destinataire définit lui-même son mot de passe de 8 caractères minimum."));
}

// Expects the rows prepared by DelegatedAccounts: Direction accounts already removed and
// etat_affiche filled in, since the choices below display it.
void ManageCard(PageServices& pages, QBoxLayout* column, const std::vector<Record>& delegated) {
    QVBoxLayout* card = Card(QStringLiteral("Gérer un administrateur"), QStringLiteral("E72E"), column);
    QStringList options;
    // One option per row, in the same order: the position in the box is later used as the index
    // into delegated. Sorting or filtering one without the other would make the buttons act on the
    // wrong account.
    for (const Record& row : delegated)
        options << QString::fromStdString(Val(row, "identifiant")) + QStringLiteral(" — ") +
                       QString::fromStdString(Val(row, "etat_affiche"));
    QComboBox* accounts = Choice(card, QStringLiteral("Compte"), options);
    accounts->setObjectName(QStringLiteral("AdminAccountChoice"));
    // Captures the vector by value because the caller passes a temporary that is gone once the
    // card is built. The selection is looked up at each click, so it follows the box.
    const auto selected = [accounts, delegated]() -> std::optional<Record> {
        const int index = accounts->currentIndex();
        // With no delegated account the box has no current item and its index is -1: the result is
        // empty and both buttons do nothing.
        if (index < 0 || index >= static_cast<int>(delegated.size())) return std::nullopt;
        return delegated[static_cast<std::size_t>(index)];
    };
    QWidget* buttons = Horizontal();
    QPushButton* resend = ActionButton(
        pages.Page(), QStringLiteral("Renvoyer l’invitation"),
        [&pages, selected] {
            const std::optional<Record> row = selected();
            if (!row) return;
            // The two buttons split the states between them: an activation link is sent again only
            // to a pending account, and only an account past that stage can be suspended or
            // reactivated.
            if (!Pending(*row)) {
                pages.Plain(QStringLiteral("Ce compte est déjà activé."));
                return;
            }
            if (!Confirm(pages.Page(), QStringLiteral("Renvoyer le lien d’activation ?"))) return;
            Saved(pages.Page(), "/api/admin/administrateurs/envoyer-lien", D("identifiant", Val(*row, "identifiant")),
                  true, QStringLiteral("adminaccounts"));
        },
        true);
    resend->setObjectName(QStringLiteral("AdminResend"));
    QPushButton* toggle = ActionButton(
        pages.Page(), QStringLiteral("Suspendre / réactiver"),
        [&pages, selected] {
            const std::optional<Record> row = selected();
            if (!row) return;
            if (Pending(*row)) {
                pages.Plain(QStringLiteral("Le compte doit être activé d’abord."));
                return;
            }
            // Any state other than "Actif" counts as suspended, the pending one having been ruled
            // out above. An "Actif" row gives false, so the question says "Suspendre" and the body
            // carries actif = false; another state gives "Réactiver" and true.
            const bool reactivate = AccountState(*row) != QStringLiteral("Actif");
            const QString identifier = QString::fromStdString(Val(*row, "identifiant"));
            if (!Confirm(pages.Page(), (reactivate ? QStringLiteral("Réactiver ") : QStringLiteral("Suspendre ")) +
                                           identifier + QStringLiteral(" ?")))
                return;
            Saved(pages.Page(), "/api/admin/administrateurs/etat",
                  D("identifiant", identifier.toStdString(), "actif", reactivate), true,
                  QStringLiteral("adminaccounts"));
        },
        true, false);
    toggle->setObjectName(QStringLiteral("AdminToggle"));
    buttons->layout()->addWidget(resend);
    buttons->layout()->addWidget(toggle);
    qobject_cast<QHBoxLayout*>(buttons->layout())->addStretch();
    card->addWidget(buttons);
    Note(card, QStringLiteral("Le compte Direction ne peut pas être suspendu ici."));
}

// Fills a panel that the caller has just emptied; it adds widgets without removing any.
void ShowAdministrators(PageServices& pages, QVBoxLayout* panel, const Record& answer) {
    if (!IsDirection(answer)) {
        Note(panel,
             QStringLiteral("Gestion réservée au compte Direction. Vous pouvez modifier votre propre mot de passe "
                            "ci-dessus."));
        return;
    }
    std::vector<Record> rows = Rows(answer, "administrateurs");
    // Adds the display state to the local copy of the rows, because the table's fourth column
    // reads etat_affiche. It has to be done before GridTable is called.
    for (Record& row : rows) row.Set("etat_affiche", AccountState(row).toStdString());
    // Each column is written as its title, a bar, then the key read from the row.
    Grid grid =
        GridTable(panel, rows,
                  {QStringLiteral("Identifiant|identifiant"), QStringLiteral("Nom|nom_affiche"),
                   QStringLiteral("Niveau|niveau"), QStringLiteral("État|etat_affiche"), QStringLiteral("Email|email")},
                  260);
    grid.view->setObjectName(QStringLiteral("AdministratorsTable"));
    QVBoxLayout* leftStack = nullptr;
    QVBoxLayout* rightStack = nullptr;
    QWidget* left = CardColumn(leftStack);
    QWidget* right = CardColumn(rightStack);
    InviteCard(pages, leftStack);
    ManageCard(pages, rightStack, DelegatedAccounts(rows));
    leftStack->addStretch();
    rightStack->addStretch();
    QWidget* row = Horizontal();
    // The cast gives access to addWidget with a stretch factor, which QLayout itself does not
    // offer. Equal factors of 1 share the width evenly between the two columns.
    auto* box = qobject_cast<QHBoxLayout*>(row->layout());
    box->setSpacing(16);
    box->addWidget(left, 1);
    box->addWidget(right, 1);
    panel->addWidget(row);
}

}  // namespace

// Compares the member as text, lowercased, so "True" and "true" both pass while any other text,
// such as "1", gives false. The invariant culture keeps regional settings out of the conversion.
bool IsDirection(const Record& answer) { return AsciiLower(Val(&answer, "direction", Culture::Invariant())) == "true"; }

// Returns copies in the original order and leaves the input unchanged. Only the exact level
// "Direction" is skipped: from levels Direction, A, A the last two rows remain. An empty input
// gives an empty list.
std::vector<Record> DelegatedAccounts(const std::vector<Record>& rows) {
    std::vector<Record> delegated;
    for (const Record& row : rows) {
        if (Val(row, "niveau") == "Direction") continue;
        Record copy = row;
        copy.Set("etat_affiche", AccountState(row).toStdString());
        delegated.push_back(std::move(copy));
    }
    return delegated;
}

// Does nothing, and leaves the panel as it is, in the demonstration, without an administrator
// session, during another action or without a panel. Otherwise it replaces the content with a
// waiting note, then with the result.
void ReadAdminAccounts(PageServices& pages, QVBoxLayout* panel) {
    Interface& window = pages.window;
    if (window.demo || !window.manager || window.busy || panel == nullptr) return;
    // Token and generation are noted at the start so that the callback can tell whether the answer
    // still belongs to the session and page that asked for it.
    const std::string token = window.manager->Token;
    const std::int64_t generation = window.generation;
    // Becomes null when the widget carrying the layout is destroyed. The raw panel pointer dies
    // with that widget and cannot reveal it, hence this second handle.
    QPointer<QWidget> holder = panel->parentWidget();
    EmptyLayout(panel);
    Note(panel, QStringLiteral("Lecture des permissions Direction…"));
    // The call works on its own copies of the settings and the token, so it reads nothing from the
    // window while it runs.
    RunThenCallback<Record>(
        &pages, [api = pages.api, token] { return cloud::Api(api, kAdministratorsRoute, token); },
        [&pages, panel, holder, token, generation](TaskOutcome<Record> outcome) {
            Interface& w = pages.window;
            // The holder is tested before anything touches panel. A changed generation, a closed
            // or replaced session, or an action under way also discards the answer, so an old list
            // never overwrites a newer state.
            if (holder == nullptr || w.generation != generation || !w.manager || w.manager->Token != token || w.busy)
                return;
            EmptyLayout(panel);
            if (!outcome.value) {
                try {
                    // The failure arrives as a stored exception; rethrowing it here allows sorting
                    // by type. A CloudError shows its own message with a hint, anything else a
                    // general sentence.
                    std::rethrow_exception(outcome.failure);
                } catch (const CloudError& e) {
                    Note(panel, QString::fromStdString(e.what()) +
                                    QStringLiteral(" — Vérifiez que le Worker Alpha 7.2.1 et la migration D1 sont en "
                                                   "place."));
                } catch (...) {
                    Note(panel, QStringLiteral("Lecture des comptes indisponible."));
                }
                return;
            }
            ShowAdministrators(pages, panel, *outcome.value);
        });
}

void AdminAccounts(PageServices& pages) {
    Interface& window = pages.window;
    QVBoxLayout* leftStack = nullptr;
    QVBoxLayout* rightStack = nullptr;
    QWidget* left = CardColumn(leftStack);
    QWidget* right = CardColumn(rightStack);

    QVBoxLayout* own = Card(QStringLiteral("Mon compte administrateur"), QStringLiteral("E72E"), leftStack);
    QString identity = QStringLiteral("Non connecté");
    if (window.demo) {
        identity = QStringLiteral("Direction démo");
    } else if (window.manager) {
        identity = QString::fromStdString(window.manager->Name);
    }
    InfoRow(own, QStringLiteral("Identifiant"), identity);
    QLineEdit* current = PasswordInput(own, QStringLiteral("Mot de passe actuel"));
    current->setObjectName(QStringLiteral("AdminPasswordCurrent"));
    QLineEdit* next = PasswordInput(own, QStringLiteral("Nouveau mot de passe (8 caractères minimum)"));
    next->setObjectName(QStringLiteral("AdminPasswordNew"));
    QLineEdit* confirmation = PasswordInput(own, QStringLiteral("Confirmer le nouveau mot de passe"));
    confirmation->setObjectName(QStringLiteral("AdminPasswordConfirm"));
    // The lambda receives the boxes themselves, not their text, so what is typed after the page is
    // built is what gets sent.
    QPushButton* change = ActionButton(
        pages.Page(), QStringLiteral("Modifier mon mot de passe Admin"),
        [&pages, current, next, confirmation] { ChangeAdminPassword(pages, current, next, confirmation); }, true);
    change->setObjectName(QStringLiteral("AdminPasswordChange"));
    own->addWidget(change, 0, Qt::AlignLeft);
    Note(own, QStringLiteral("Le mot de passe n’est pas enregistré sur ce PC. La conduite reste active pendant la "
                             "reconnexion Admin."));

    QVBoxLayout* rights = Card(QStringLiteral("Droits administrateurs"), QStringLiteral("E716"), rightStack);
    Note(rights, QStringLiteral("Direction : gestion des administrateurs et accès complet. Administrateur délégué : "
                                "accès complet aux fonctions d’exploitation et d’atelier, sans pouvoir gérer les "
                                "administrateurs. Les permissions fines ne sont pas encore disponibles."));
    leftStack->addStretch();
    rightStack->addStretch();
    window.Columns(left, right, 1.1, 1.0);

    QVBoxLayout* list = Card(QStringLiteral("Comptes administrateurs"), QStringLiteral("E716"), window.ContentHost());
    // The list has its own widget, so that emptying its layout leaves the card's title and refresh
    // button in place. This widget is also the one ReadAdminAccounts watches through
    // panel->parentWidget().
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("AdministratorsPanel"));
    auto* panel = new QVBoxLayout(content);
    panel->setContentsMargins(0, 0, 0, 0);
    QPushButton* refresh = B(
        QStringLiteral("Actualiser les comptes"), [&pages, panel] { ReadAdminAccounts(pages, panel); }, true);
    refresh->setObjectName(QStringLiteral("AdminRefresh"));
    list->addWidget(refresh, 0, Qt::AlignLeft);
    list->addWidget(content);
    // ReadAdminAccounts would return at once in the demonstration and leave the panel blank, so a
    // note takes its place. Otherwise the first read starts without waiting for the button.
    if (window.demo) {
        Note(panel, QStringLiteral("Autotest : aucune action Cloud."));
    } else {
        ReadAdminAccounts(pages, panel);
    }
}

}  // namespace norvale::client
