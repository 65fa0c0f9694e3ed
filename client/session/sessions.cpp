/*
 * Carries sign-in, the administrator check, writes and sign-out between the window and the Cloud.
 * Each exchange marks the window busy, copies what it needs into a task on the action lane, and
 * clears the busy state in its callback on the GUI thread, where the stored sessions are also
 * changed. SignInExchange holds the network part of a sign-in and touches no widget. A driver
 * sign-in also starts the drive through the host, and an association write tells the host once it
 * has succeeded.
 */
#include "client/session/sessions.h"

#include <QBoxLayout>
#include <QLineEdit>

#include "client/drive/drive_host.h"
#include "client/session/cloud_task.h"
#include "client/session/secrets.h"
#include "client/shell/interface.h"
#include "client/theme/builders.h"
#include "client/theme/palette.h"
#include "common/ascii.h"
#include "common/protocol.h"
#include "platform/message_box.h"

namespace norvale::client {

namespace {

constexpr std::string_view kRouteVerify = "/api/admin/verifier";

// A refusal of the sign-in page, with its text for the error line.
class SignInRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

void SignOutQuietly(const cloud::ApiSettings& api, const std::string& token) {
    try {
        cloud::Api(api, protocol::kRouteLogout, token);
    } catch (...) {
        // Signing out is best effort: the session is dropped here anyway.
    }
}

// The administrator's routes match by prefix, so a longer path such as /api/admin/associations/7
// counts too; the driver's route must match exactly.
bool IsAssociationRoute(const std::string& route) {
    return route.starts_with("/api/admin/associations") || route == "/api/conducteur/associations-personnelles";
}

}  // namespace

bool ForcedPasswordChange(const Record& user) {
    return AsciiLower(Val(&user, "changement_mdp_obligatoire", Culture::Invariant())) == "true";
}

// Works on its own copies of the credentials, as it runs on a pool thread. Any check that fails
// throws to the handlers below, which choose the error text; the code after them then signs out
// whatever session had been opened. ApiError and SignInRefused keep their own text, while anything
// else becomes the general sentence.
SignInOutcome SignInExchange(const cloud::ApiSettings& api, std::string identifier, std::string password,
                             bool privileged) {
    std::optional<cloud::Session> opened;
    SignInOutcome outcome;
    try {
        Record answer;
        {
            // The password now exists twice, in the parameter and in the record. The first is
            // overwritten before the request, the second after it, whether Api returns or throws.
            Record login = D("identifiant", identifier, "mot_de_passe", password);
            Forget(password);
            try {
                answer = cloud::Api(api, protocol::kRouteLogin, std::nullopt, login);
            } catch (...) {
                ForgetMember(login, "mot_de_passe");
                throw;
            }
            ForgetMember(login, "mot_de_passe");
        }
        const Record user = Obj(Field(answer, "utilisateur"));
        // Filled before the checks, so that a refusal below still finds the token it has to sign
        // out.
        opened = cloud::Session{Val(answer, "token"), Val(user, "identifiant"), Val(user, "role")};
        const char* role = privileged ? "administrateur" : "conducteur";
        // A correct password is not enough: an account whose role is "conducteur" is refused on
        // the administrator page, and the reverse.
        if (!protocol::IsSessionToken(opened->Token) || opened->Role != role)
            throw SignInRefused("Utilisez le compte correspondant à cet espace.");
        if (ForcedPasswordChange(user)) throw SignInRefused("Modifiez d’abord le mot de passe dans la version stable.");
        // An administrator's session is handed over after this second request succeeds; if it
        // throws, the session is signed out like any other refusal.
        if (privileged) cloud::Api(api, kRouteVerify, opened->Token);
        outcome.session = std::move(opened);
        return outcome;
    } catch (const SignInRefused& e) {
        outcome.error = e.what();
    } catch (const cloud::ApiError& e) {
        outcome.error = e.what();
    } catch (...) {
        outcome.error = "Connexion indisponible.";
    }
    // Reached after a failure, since success has already returned. It covers an exception raised
    // before the first Forget; on an already emptied string it changes nothing.
    Forget(password);
    if (opened) {
        // A malformed token is refused by Api before anything is sent.
        SignOutQuietly(api, opened->Token);
        Forget(opened->Token);
    }
    return outcome;
}

Sessions::Sessions(Interface& window, platform::MessageBoxes& boxes, cloud::ApiSettings api, DriveHost& host)
    : QObject(&window), window_(window), boxes_(boxes), api_(std::move(api)), host_(host) {}

void Sessions::LoginPage(bool privileged) {
    // A card at most 520 wide, on the left.
    auto* holder = new QWidget;
    holder->setMaximumWidth(520);
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout* card =
        Card(privileged ? QStringLiteral("Authentification administrateur") : QStringLiteral("Connexion à Norvale"),
             QStringLiteral("E72E"), column);
    Note(card, privileged ? QStringLiteral("Une seconde session est vérifiée par Cloudflare. La session conducteur est "
                                           "conservée.")
                          : QStringLiteral("Connectez-vous à votre compte. Le suivi OMSI démarre avec la session "
                                           "conducteur."));
    // These members follow the sign-in page drawn last. As QPointers they turn null when its
    // widgets are destroyed, which SignIn and its callback test before using them.
    identifier_ = qobject_cast<QLineEdit*>(Input(card, QStringLiteral("Identifiant")));
    identifier_->setObjectName(QStringLiteral("LoginIdentifier"));
    password_ = qobject_cast<QLineEdit*>(Input(card, QStringLiteral("Mot de passe")));
    password_->setObjectName(QStringLiteral("LoginPassword"));
    password_->setEchoMode(QLineEdit::Password);
    password_->setMaxLength(128);
    error_ = T(QString(), 15, palette::red);
    error_->setObjectName(QStringLiteral("LoginError"));
    error_->setWordWrap(true);
    card->addWidget(error_);
    card->addSpacing(8);
    QWidget* buttons = Horizontal();
    buttons->layout()->setSpacing(12);
    submit_ = B(
        QStringLiteral("Se connecter"), [this, privileged] { SignIn(privileged); }, true, QStringLiteral("E72E"));
    submit_->setObjectName(QStringLiteral("LoginSubmit"));
    QPushButton* back =
        B(privileged ? QStringLiteral("Retour Conducteur") : QStringLiteral("Retour à la démonstration"),
          [this, privileged] {
              if (window_.busy) return;
              // Leaving the administrator page goes back to the driver space with its session
              // untouched; leaving the driver page turns the demonstration on. The flag changes
              // before Navigate reads the new state.
              if (privileged) {
                  window_.admin = false;
              } else {
                  window_.demo = true;
              }
              window_.Navigate(QStringLiteral("dashboard"));
          });
    back->setObjectName(QStringLiteral("LoginBack"));
    buttons->layout()->addWidget(submit_);
    buttons->layout()->addWidget(back);
    qobject_cast<QHBoxLayout*>(buttons->layout())->addStretch();
    card->addWidget(buttons);
    // Enter goes through the button, so it does nothing while SignIn has the button disabled.
    connect(password_, &QLineEdit::returnPressed, submit_, &QPushButton::click);
    window_.ContentHost()->addWidget(holder, 0, Qt::AlignLeft);
}

void Sessions::SignIn(bool privileged) {
    if (window_.busy || !identifier_ || !password_) return;
    std::string identifier = identifier_->text().trimmed().toStdString();
    QString typed = password_->text();
    // Every attempt starts again from an empty password field.
    password_->clear();
    std::string password = typed.toStdString();
    Forget(typed);
    // The identifier is measured without its outer spaces: " ab " counts 2 and is refused, "abc"
    // passes. The password is taken as typed, and nothing is sent when either one fails.
    if (identifier_->text().trimmed().size() < 3 || password.empty()) {
        Forget(password);
        error_->setText(QStringLiteral("Saisissez vos identifiants."));
        return;
    }
    window_.SetBusy(true);
    submit_->setEnabled(false);
    error_->setText(QStringLiteral("Connexion en cours…"));
    RunThenCallback<SignInOutcome>(
        this,
        [api = api_, identifier = std::move(identifier), password = std::move(password), privileged]() mutable {
            return SignInExchange(api, std::move(identifier), std::move(password), privileged);
        },
        [this, privileged](TaskOutcome<SignInOutcome> done) {
            SignInOutcome outcome = done.value ? std::move(*done.value) : SignInOutcome{{}, "Connexion indisponible."};
            if (!outcome.session) {
                // The page may have been replaced while the exchange ran, so the label and the
                // button are tested, while the busy state is cleared in any case.
                if (error_) error_->setText(QString::fromStdString(outcome.error));
                window_.SetBusy(false);
                if (submit_) submit_->setEnabled(true);
                return;
            }
            // An administrator's session is stored beside the driver's, which stays open. The
            // driver's is stored before StartDrive, so the drive starts with the session in place.
            if (privileged) {
                window_.manager = std::move(outcome.session);
                window_.admin = true;
            } else {
                window_.driver = std::move(outcome.session);
                window_.admin = false;
                host_.StartDrive();
            }
            window_.SetBusy(false);
            window_.Navigate(QStringLiteral("dashboard"));
        },
        CloudLane::Action);
}

// Checks the stored administrator session again before showing its space, so that returning there
// needs no new password. Without a stored session, or while busy, it does nothing.
void Sessions::VerifyAdmin() {
    if (window_.busy || !window_.manager) return;
    window_.SetBusy(true);
    RunThenCallback<Record>(
        this, [api = api_, token = window_.manager->Token] { return cloud::Api(api, kRouteVerify, token); },
        [this](TaskOutcome<Record> done) {
            window_.SetBusy(false);
            if (done.value) {
                window_.admin = true;
                window_.Navigate(QStringLiteral("dashboard"));
                return;
            }
            try {
                std::rethrow_exception(done.failure);
            } catch (const cloud::ApiError& e) {
                // The Cloud no longer accepts this token, so it is dropped and the sign-in page
                // opens. Other errors, such as a failed connection, keep the session for another
                // try.
                if (e.Status() == 401 || e.Status() == 403) {
                    window_.manager.reset();
                    window_.Navigate(QStringLiteral("adminlogin"));
                    return;
                }
                boxes_.Tell(e.what());
            } catch (...) {
                boxes_.Tell("Vérification administrative indisponible.");
            }
        },
        CloudLane::Action);
}

// Copies the tokens out first, because the resets destroy them. The window is signed out at once,
// before any request, and a failed request does not bring the sessions back. done runs after both
// requests have ended.
void Sessions::EndSessions(std::function<void()> done) {
    std::vector<std::string> tokens;
    if (window_.driver) tokens.push_back(window_.driver->Token);
    if (window_.manager) tokens.push_back(window_.manager->Token);
    window_.driver.reset();
    window_.manager.reset();
    host_.DropState();
    window_.SetBusy(true);
    RunThenCallback<bool>(
        this,
        [api = api_, tokens = std::move(tokens)]() mutable {
            // One after the other, driver first.
            for (std::string& token : tokens) {
                SignOutQuietly(api, token);
                Forget(token);
            }
            // The value carries nothing; RunThenCallback needs a result type that std::optional
            // can hold, which void is not.
            return true;
        },
        [this, done = std::move(done)](TaskOutcome<bool>) {
            window_.SetBusy(false);
            if (done) done();
        },
        CloudLane::Action);
}

void Sessions::WriteCloud(const std::string& route, Record data, bool privileged,
                          std::function<void(const Record&)> done, std::function<void()> failed) {
    // Refused without a message, and failed runs before this call returns, so a caller must be
    // ready for it at once.
    if (window_.busy || window_.demo) {
        if (failed) failed();
        return;
    }
    // The role is compared as well as the presence of a session, so a write goes out under the
    // space it belongs to.
    const std::optional<cloud::Session>& session = privileged ? window_.manager : window_.driver;
    if (!session || session->Role != (privileged ? "administrateur" : "conducteur")) {
        boxes_.Tell("Connexion requise.");
        if (failed) failed();
        return;
    }
    window_.SetBusy(true);
    RunThenCallback<Record>(
        this,
        [api = api_, token = session->Token, route, data = std::move(data), privileged] {
            // The administrator check goes first on the same thread; if it throws, the write
            // itself is not sent.
            if (privileged) cloud::Api(api, kRouteVerify, token);
            return cloud::Api(api, route, token, data);
        },
        [this, route, done = std::move(done), failed = std::move(failed)](TaskOutcome<Record> outcome) {
            window_.SetBusy(false);
            if (!outcome.value) {
                try {
                    std::rethrow_exception(outcome.failure);
                } catch (const cloud::ApiError& e) {
                    boxes_.Tell(e.what(), "Norvale", platform::BoxIcon::Warning);
                } catch (...) {
                    boxes_.Tell("Action indisponible. Actualisez avant de réessayer.", "Norvale",
                                platform::BoxIcon::Warning);
                }
                if (failed) failed();
                return;
            }
            // The host learns of the change before the page's own callback runs.
            if (IsAssociationRoute(route)) host_.AssociationChanged();
            if (done) done(*outcome.value);
        },
        CloudLane::Action);
}

void Sessions::ModeClicked() {
    if (window_.busy) return;
    // In the demonstration, or without a driver session, there is no drive to stop, so the button
    // leads straight to sign-in.
    if (window_.demo || !window_.driver) {
        window_.demo = false;
        window_.admin = false;
        window_.Navigate(QStringLiteral("login"));
        return;
    }
    if (boxes_.Show({"Fermer les sessions Conducteur et Administration ?", "Norvale", platform::BoxButtons::YesNo,
                     platform::BoxIcon::Question}) != platform::BoxAnswer::Yes) {
        return;
    }
    // The drive is stopped while the sessions still exist. If the host declines, nothing has been
    // signed out and the window stays as it was.
    if (!host_.StopDriveForExit()) return;
    EndSessions([this] {
        window_.demo = false;
        window_.admin = false;
        window_.Navigate(QStringLiteral("login"));
    });
}

}  // namespace norvale::client
