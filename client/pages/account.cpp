/*
 * Builds the driver's account page and carries out its profile save, password change and sign-out.
 * The buttons pass their boxes to handlers that test the window's flags again, empty the password
 * boxes, validate locally and send through WriteCloud, whose callbacks update the session held by
 * the window and navigate. Changing the password or signing out first stops the drive, and goes no
 * further if that fails. The password box and the password rule are also used by the
 * administrators' page.
 */
#include "client/pages/account.h"

#include <QPushButton>
#include <QRegularExpression>

#include "client/drive/drive_host.h"
#include "client/pages/page_services.h"
#include "client/session/secrets.h"
#include "client/session/sessions.h"
#include "client/shell/interface.h"
#include "client/theme/builders.h"

namespace norvale::client {

namespace {

constexpr int kPasswordBoxHeight = 38;

QString AccountText(const Record& profile, const char* key) { return QString::fromStdString(Val(profile, key)); }

// Reads the boxes, empties them and forgets the copies' text on the way out.
struct TakenPasswords {
    QString current;
    QString next;
    QString confirmation;
    // Runs on each return of ChangeDriverPassword, so a failed check or a declined question
    // forgets the copies just as a sent change does.
    ~TakenPasswords() {
        Forget(current);
        Forget(next);
        Forget(confirmation);
    }
};

// Empties the box as it reads it, so after a failed validation the user has to type the password
// again. A null box gives an empty string, which both validators reject as a current password.
QString Take(QLineEdit* box) {
    if (box == nullptr) return {};
    QString text = box->text();
    box->clear();
    return text;
}

void SaveProfile(PageServices& pages, QLineEdit* identifierBox, QLineEdit* nameBox, QLineEdit* passwordBox) {
    Interface& window = pages.window;
    if (window.busy || window.demo) return;
    const QString identifier = identifierBox->text().trimmed();
    const QString name = nameBox->text().trimmed();
    // Not trimmed, unlike the two fields above: a space can be a real part of a password.
    QString password = Take(passwordBox);
    if (!ValidProfile(identifier, name, password)) {
        Forget(password);
        pages.Plain(
            QStringLiteral("Identifiant 3 à 32 caractères, nom 2 à 80 caractères, mot de passe actuel requis."));
        return;
    }
    // toStdString makes the body's own copy, so the QString can be forgotten before the request
    // leaves.
    Record body = D("identifiant", identifier.toStdString(), "nom_affiche", name.toStdString(), "mot_de_passe",
                    password.toStdString());
    Forget(password);
    // The callback keeps a reference to pages, which must therefore outlive the write.
    pages.sessions.WriteCloud("/api/me/profil", std::move(body), false, [&pages](const Record& answer) {
        Interface& w = pages.window;
        // The displayed name follows the identifier the server returns, not the one typed. If the
        // answer has none, the old name stays; the driver is tested again because the session may
        // have ended during the write.
        const std::string identifiant = Val(Obj(Field(answer, "profil")), "identifiant");
        if (w.driver && !identifiant.empty()) w.driver->Name = identifiant;
        pages.Plain(QStringLiteral("Profil enregistré."));
        w.Navigate(QStringLiteral("account"));
    });
}

void ChangeDriverPassword(PageServices& pages, QLineEdit* currentBox, QLineEdit* nextBox, QLineEdit* confirmBox) {
    Interface& window = pages.window;
    if (window.busy || window.demo) return;
    // Members are filled in declaration order, so the boxes must be listed as current, next,
    // confirmation.
    TakenPasswords typed{Take(currentBox), Take(nextBox), Take(confirmBox)};
    if (!ValidPasswordChange(typed.current, typed.next, typed.confirmation)) {
        pages.Plain(QStringLiteral("Vérifiez le mot de passe actuel et les deux nouveaux mots de passe."));
        return;
    }
    // Asked before the drive is touched: answering no leaves the tracking running.
    if (!pages.AskConfirmation(
            QStringLiteral("Le serveur ferme toutes vos sessions conducteur après cette modification. Continuer ?"))) {
        return;
    }
    // Read before the stop below, because afterwards it could no longer tell whether there was
    // tracking to resume.
    const bool tracking = pages.host.Running();
    if (!pages.host.StopDriveForExit()) return;
    Record body =
        D("ancien_mot_de_passe", typed.current.toStdString(), "nouveau_mot_de_passe", typed.next.toStdString());
    // Kept by value so that the refusal callback can recognise the session that started the
    // change. If another driver session has replaced it by then, the tokens differ and the
    // tracking is not restarted.
    const std::string token = window.driver ? window.driver->Token : std::string();
    const auto changed = [&pages](const Record&) {
        Interface& w = pages.window;
        // The Cloud has closed every driver session: nothing to sign out.
        w.driver.reset();
        pages.host.DropState();
        w.admin = false;
        pages.Plain(QStringLiteral("Mot de passe modifié. Reconnectez-vous."));
        w.Navigate(QStringLiteral("login"));
    };
    // Not made, whether refused before it was sent or by the Cloud, the change
    // leaves the session open: the tracking stopped for it resumes where it was.
    const auto refused = [&pages, tracking, token] {
        Interface& w = pages.window;
        if (tracking && w.driver && w.driver->Token == token) pages.host.RestartDrive();
    };
    pages.sessions.WriteCloud("/api/me/mot-de-passe", std::move(body), false, changed, refused);
}

// Confirmation comes first, then the drive stop, then the end of the sessions; a no at either of
// the first two steps leaves both sessions open. The flags are reset and the login page shown only
// from the callback of EndSessions.
void SignOut(PageServices& pages) {
    Interface& window = pages.window;
    if (window.busy) return;
    if (!pages.AskConfirmation(QStringLiteral("Fermer les deux sessions ?"))) return;
    if (!pages.host.StopDriveForExit()) return;
    pages.sessions.EndSessions([&window] {
        window.demo = false;
        window.admin = false;
        window.Navigate(QStringLiteral("login"));
    });
}

}  // namespace

QLineEdit* PasswordInput(QBoxLayout* panel, const QString& label) {
    auto* box = qobject_cast<QLineEdit*>(Input(panel, label));
    box->setEchoMode(QLineEdit::Password);
    box->setMaxLength(128);
    // Raises the height without ever lowering it: a minimum of 30 becomes 38, one of 44 stays 44.
    box->setMinimumHeight(std::max(box->minimumHeight(), kPasswordBoxHeight));
    return box;
}

// The pattern is built once and anchored at both ends: "ab" fails for length, "jean.b" for the
// dot, "jean_01" passes. The name's size counts UTF-16 units, so a character outside the basic
// plane counts as two.
bool ValidProfile(const QString& identifier, const QString& name, const QString& password) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{3,32}$"));
    return pattern.match(identifier).hasMatch() && name.size() >= 2 && name.size() <= 80 && !password.isEmpty();
}

// With the default minimum of 8, a new password of 7 characters fails and one of 8 passes if it is
// confirmed and differs from the current one. The limit of 128 matches the cap set by
// PasswordInput.
bool ValidPasswordChange(const QString& current, const QString& next, const QString& confirmation, int minimum) {
    return !current.isEmpty() && next.size() >= minimum && next.size() <= 128 && confirmation == next &&
           next != current;
}

void Account(PageServices& pages) {
    Interface& window = pages.window;
    const bool demo = window.demo;
    const Record profile = Obj(Field(window.payload, "profil"));
    QVBoxLayout* leftStack = nullptr;
    QVBoxLayout* rightStack = nullptr;
    QWidget* left = CardColumn(leftStack);
    QWidget* right = CardColumn(rightStack);

    QVBoxLayout* info = Card(QStringLiteral("Informations du compte"), QStringLiteral("E77B"), leftStack);
    QString identity = QStringLiteral("Non connecté");
    if (demo) {
        identity = QStringLiteral("conducteur-démo");
    } else if (window.driver) {
        identity = QString::fromStdString(window.driver->Name);
    }
    InfoRow(info, QStringLiteral("Identifiant"), identity);
    InfoRow(info, QStringLiteral("Rôle"), QStringLiteral("Conducteur"));
    InfoRow(info, QStringLiteral("Session"),
            demo ? QStringLiteral("Démonstration")
                 : (window.driver ? QStringLiteral("Active") : QStringLiteral("Non connecté")));
    // Email and matricule come from the loaded profile, which the demonstration does not show.
    if (!demo) {
        InfoRow(info, QStringLiteral("Email"), AccountText(profile, "email"));
        InfoRow(info, QStringLiteral("Matricule"), AccountText(profile, "matricule"));
    }
    const auto [identifierColumn, nameColumn] = FieldPair(info);
    auto* identifier =
        qobject_cast<QLineEdit*>(Input(identifierColumn, QStringLiteral("Nouvel identifiant"),
                                       demo ? QStringLiteral("conducteur-demo") : AccountText(profile, "identifiant")));
    identifier->setMaxLength(32);
    identifier->setObjectName(QStringLiteral("ProfileIdentifier"));
    auto* name =
        qobject_cast<QLineEdit*>(Input(nameColumn, QStringLiteral("Nom affiché"),
                                       demo ? QStringLiteral("Conducteur démo") : AccountText(profile, "nom_affiche")));
    name->setMaxLength(80);
    name->setObjectName(QStringLiteral("ProfileName"));
    QLineEdit* password = PasswordInput(info, QStringLiteral("Mot de passe actuel"));
    password->setObjectName(QStringLiteral("ProfilePassword"));
    // The lambda holds raw pointers to the three boxes, so the button must not outlive them.
    QPushButton* save = B(
        QStringLiteral("Enregistrer mon profil"),
        [&pages, identifier, name, password] { SaveProfile(pages, identifier, name, password); }, true);
    save->setObjectName(QStringLiteral("ProfileSave"));
    // A session is not enough here: with no profile loaded, the boxes were prefilled from an empty
    // record and must not be saved. The password button further down needs only the session.
    save->setEnabled(!demo && window.driver && !profile.empty());
    info->addWidget(save, 0, Qt::AlignLeft);
    Note(info, QStringLiteral("Le serveur interdit le changement d’identifiant si un service est ouvert."));

    QVBoxLayout* change = Card(QStringLiteral("Modifier mon mot de passe"), QStringLiteral("E72E"), rightStack);
    QLineEdit* current = PasswordInput(change, QStringLiteral("Mot de passe actuel"));
    current->setObjectName(QStringLiteral("PasswordCurrent"));
    QLineEdit* next = PasswordInput(change, QStringLiteral("Nouveau mot de passe (8 caractères minimum)"));
    next->setObjectName(QStringLiteral("PasswordNew"));
    QLineEdit* confirmation = PasswordInput(change, QStringLiteral("Confirmer le nouveau mot de passe"));
    confirmation->setObjectName(QStringLiteral("PasswordConfirm"));
    QPushButton* apply = B(
        QStringLiteral("Modifier mon mot de passe"),
        [&pages, current, next, confirmation] { ChangeDriverPassword(pages, current, next, confirmation); }, true);
    apply->setObjectName(QStringLiteral("PasswordChange"));
    apply->setEnabled(!demo && window.driver);
    change->addWidget(apply, 0, Qt::AlignLeft);
    QPushButton* personal = B(QStringLiteral("Gérer mes associations personnelles"),
                              [&window] { window.Navigate(QStringLiteral("personal")); });
    personal->setObjectName(QStringLiteral("PersonalAssociations"));
    change->addWidget(personal, 0, Qt::AlignLeft);
    rightStack->addStretch();
    window.Columns(left, right, 1.1, 1.0);

    QPushButton* signOut = B(
        QStringLiteral("Se déconnecter"), [&pages] { SignOut(pages); }, true);
    signOut->setObjectName(QStringLiteral("AccountSignOut"));
    // Does not depend on a driver session, since signing out concerns both sessions and the
    // administrator's may be the one open.
    signOut->setEnabled(!demo);
    window.ContentHost()->addWidget(signOut);
}

}  // namespace norvale::client
