/*
 * Serves the administration routes that list, invite, suspend, reactivate and delete accounts, and
 * send them links. Each handler first has the session checked for the level it needs. The POST
 * handlers then read the JSON body and hand Commit a callback that looks the account up, tests its
 * state, writes, and returns the answer; the lists go through the store's Read instead. A request
 * that cannot be met leaves as a Refusal carrying the HTTP status and a French message. Drivers
 * and administrators share Invite, Target and SetActive, with the role fixed by the route.
 */
#include "cloud/server/app/text_rules.h"
#include "cloud/server/domains/accounts/account_links.h"
#include "cloud/server/domains/accounts/account_records.h"
#include "cloud/server/domains/accounts/accounts.h"
#include "cloud/server/http/json_body.h"

namespace norvale::server::accounts {

namespace {

using auth::Role;
using http::Json;
using http::Refusal;

// Flags go out as the numbers 1 and 0, not as JSON booleans. `id`, `identifiant` and
// `date_creation` are also what DeleteDriver expects back, so changing how the date is written
// here means changing its comparison there too.
Json DriverRow(const Account& a) {
    return Json{{"id", a.id},
                {"identifiant", a.identifiant},
                {"nom_affiche", a.nomAffiche},
                {"email", a.email},
                {"email_verifie", a.emailVerifie ? 1 : 0},
                {"actif", a.actif ? 1 : 0},
                {"invitation_en_attente", a.invitationEnAttente ? 1 : 0},
                {"matricule", a.matricule},
                {"date_creation", FrenchDateTime(a.dateCreation)}};
}

// No `id` here: the administrator routes below name an account by its `identifiant` alone.
Json AdministratorRow(const Account& a) {
    return Json{{"identifiant", a.identifiant},
                {"nom_affiche", a.nomAffiche},
                {"niveau", a.Niveau()},
                {"email", a.email},
                {"actif", a.actif ? 1 : 0},
                {"invitation_en_attente", a.invitationEnAttente ? 1 : 0},
                {"date_creation", FrenchDateTime(a.dateCreation)}};
}

// The account a management body names, of the role the route manages.
Account Target(store::Connection& c, const std::string& identifiant, Role role) {
    // An account of the other role gets the same 404 as a missing one. This keeps the driver
    // routes, open to any administrator, from reaching an administrator's account.
    auto a = FindByIdentifiant(c, Trimmed(identifiant));
    if (!a || a->role != role) {
        throw Refusal(
            404, role == Role::Conducteur ? "Compte conducteur introuvable." : "Compte administrateur introuvable.");
    }
    return *a;
}

// Invitation: a pending account and its activation mail, in one write.
// Any administrator invites drivers; only Direction invites administrators.
void Invite(Context& ctx, const http::Request& q, const http::Reply& reply, Role role) {
    ctx.sessions.Require(q, role == Role::Conducteur ? auth::Need::Administrateur : auth::Need::Direction);
    const Json body = http::ParseJsonObject(q);
    NewAccount account;
    account.role = role;
    account.identifiant = http::TextField(body, "identifiant");
    account.nomAffiche = http::TextField(body, "nom_affiche");
    account.email = http::TextField(body, "email");
    // CheckIdentity receives the address of the email, so it has to run before the lambda copies
    // `account`: the copy holds the fields as they stand after the check.
    CheckIdentity(account.identifiant, account.nomAffiche, &account.email, true);
    ctx.Commit(reply, [&ctx, account](store::Connection& c) {
        const auto id = Insert(c, account, ctx.Now());
        // SendLink works on a stored Account, not on a NewAccount, so the row is read back by its
        // new id. The dereference relies on the insert just made through the same connection.
        SendLink(c, ctx, *FindById(c, id), LinkPurpose::Activation);
        return Json{{"message", "Invitation envoyée à " + account.email + "."}};
    });
}

// Sets `actif`; a suspension ends the account's sessions and unused links,
// unless another domain still needs the account (a service under way).
Json SetActive(const Context& ctx, store::Connection& c, const Account& a, bool actif) {
    // Asking for the state the account already has is answered with a message, not an error, so a
    // repeated request does no harm. The guards, the update and the closing of sessions are all
    // skipped.
    if (a.actif == actif) {
        return Json{{"message", actif ? "Le compte " + a.identifiant + " est déjà actif."
                                      : "Le compte " + a.identifiant + " est déjà suspendu."}};
    }
    if (!actif) {
        // The guards run before the update, and the first one that returns a text stops the
        // suspension with that text as a 409. Reactivation does not consult them.
        for (const auto& guard : ctx.accountHooks.suspendGuards) {
            if (auto refusal = guard(c, a.id)) throw Refusal(409, *refusal);
        }
    }
    c.Execute("UPDATE comptes SET actif = ? WHERE id = ?", {actif, a.id});
    if (!actif) {
        // These use the same connection as the update, so they belong to the same piece of work.
        // Reactivating later does not bring the sessions or links back.
        auth::Sessions::CloseAll(c, a.id);
        DropLinks(c, a.id);
    }
    return Json{
        {"message", (actif ? "Compte " + a.identifiant + " réactivé." : "Compte " + a.identifiant + " suspendu.")}};
}

// --- drivers ---------------------------------------------------------------

Json ListDrivers(Context& ctx, const http::Request& q) {
    ctx.sessions.Require(q, auth::Need::Administrateur);
    Json rows = Json::array();
    // The callback fills `rows` by reference, so the code counts on Read having run it before
    // returning.
    ctx.store.Read([&](store::Connection& c) {
        for (const auto& a : ListByRole(c, Role::Conducteur)) rows.push_back(DriverRow(a));
    });
    return Json{{"conducteurs", std::move(rows)}};
}

void SendDriverLink(Context& ctx, const http::Request& q, const http::Reply& reply) {
    ctx.sessions.Require(q, auth::Need::Administrateur);
    const Json body = http::ParseJsonObject(q);
    const std::string identifiant = http::TextField(body, "identifiant");
    ctx.Commit(reply, [&ctx, identifiant](store::Connection& c) {
        const Account a = Target(c, identifiant, Role::Conducteur);
        // What the link is for follows the account: activation while the
        // invitation is pending, a new password once the account is active.
        if (a.invitationEnAttente) {
            SendLink(c, ctx, a, LinkPurpose::Activation);
            return Json{{"message", "Lien d’activation envoyé à " + a.email + "."}};
        }
        // Tested after the pending case, so an invited account can get its activation link again
        // whatever its `actif` flag says.
        if (!a.actif) throw Refusal(409, "Compte suspendu : réactivez-le avant d’envoyer un lien.");
        SendLink(c, ctx, a, LinkPurpose::Recuperation);
        return Json{{"message", "Lien de nouveau mot de passe envoyé à " + a.email + "."}};
    });
}

void SetDriverState(Context& ctx, const http::Request& q, const http::Reply& reply) {
    ctx.sessions.Require(q, auth::Need::Administrateur);
    const Json body = http::ParseJsonObject(q);
    const std::string identifiant = http::TextField(body, "identifiant");
    const bool actif = http::BoolField(body, "actif");
    ctx.Commit(reply, [&ctx, identifiant, actif](store::Connection& c) {
        const Account a = Target(c, identifiant, Role::Conducteur);
        // SetActive looks only at `actif`, not at the invitation. Without this test, a pending
        // account could be marked active without having gone through its activation link.
        if (a.invitationEnAttente) throw Refusal(409, "Ce compte doit d’abord activer son invitation.");
        return SetActive(ctx, c, a, actif);
    });
}

void DeleteDriver(Context& ctx, const http::Request& q, const http::Reply& reply) {
    ctx.sessions.Require(q, auth::Need::Administrateur);
    const Json body = http::ParseJsonObject(q);
    const std::int64_t id = http::IntegerField(body, "id");
    const std::string identifiant = http::TextField(body, "identifiant");
    // An absent date stays empty and compares unequal to any text below, so such a request ends in
    // the 409. A date that is present must match, character for character, what DriverRow sent.
    const std::optional<std::string> dateCreation = http::OptionalTextField(body, "date_creation");
    // Refused before Commit is called, so an unconfirmed request never reaches the store.
    if (!http::BoolField(body, "confirmer")) throw Refusal(400, "Suppression non confirmée.");
    ctx.Commit(reply, [&ctx, id, identifiant, dateCreation](store::Connection& c) {
        // The lookup goes by id, then role and `identifiant` must agree as well. Unlike in Target,
        // the `identifiant` is compared exactly as received.
        auto a = FindById(c, id);
        if (!a || a->role != Role::Conducteur || a->identifiant != identifiant) {
            throw Refusal(404, "Compte conducteur introuvable.");
        }
        // The three values the administrator saw must still name this account.
        if (dateCreation != FrenchDateTime(a->dateCreation)) {
            throw Refusal(409, "Le compte a changé depuis la lecture de la liste. Actualisez avant de réessayer.");
        }
        // A single past login already counts as history, so only an account that was never used
        // can be deleted.
        bool history = a->derniereConnexion.has_value();
        // The `||` short-circuits: once history is found, the remaining checks are not called. A
        // check must not be relied on for side effects.
        for (const auto& check : ctx.accountHooks.historyChecks) history = history || check(c, a->id);
        if (history) {
            throw Refusal(409,
                          "Ce compte a un historique ou un appareil connecté : suspendez-le au lieu de le supprimer.");
        }
        c.Execute("DELETE FROM comptes WHERE id = ?", {a->id});
        return Json{{"message", "Compte " + a->identifiant + " supprimé."}};
    });
}

// --- administrators --------------------------------------------------------

Json ListAdministrators(Context& ctx, const http::Request& q) {
    const auto who = ctx.sessions.Require(q, auth::Need::Administrateur);
    // Starts as an empty array and not as null, so a delegated administrator receives
    // `"administrateurs": []` with `"direction": false`.
    Json rows = Json::array();
    // Delegated administrators learn only that they are not Direction.
    if (who.direction) {
        ctx.store.Read([&](store::Connection& c) {
            for (const auto& a : ListByRole(c, Role::Administrateur)) rows.push_back(AdministratorRow(a));
        });
    }
    return Json{{"direction", who.direction}, {"administrateurs", std::move(rows)}};
}

void SendAdministratorLink(Context& ctx, const http::Request& q, const http::Reply& reply) {
    ctx.sessions.Require(q, auth::Need::Direction);
    const Json body = http::ParseJsonObject(q);
    const std::string identifiant = http::TextField(body, "identifiant");
    ctx.Commit(reply, [&ctx, identifiant](store::Connection& c) {
        const Account a = Target(c, identifiant, Role::Administrateur);
        // Unlike SendDriverLink, this offers no new-password link: an administrator whose account
        // is activated gets a 409.
        if (!a.invitationEnAttente) throw Refusal(409, "Ce compte est déjà activé.");
        SendLink(c, ctx, a, LinkPurpose::Activation);
        return Json{{"message", "Lien d’activation envoyé à " + a.email + "."}};
    });
}

void SetAdministratorState(Context& ctx, const http::Request& q, const http::Reply& reply) {
    ctx.sessions.Require(q, auth::Need::Direction);
    const Json body = http::ParseJsonObject(q);
    const std::string identifiant = http::TextField(body, "identifiant");
    const bool actif = http::BoolField(body, "actif");
    ctx.Commit(reply, [&ctx, identifiant, actif](store::Connection& c) {
        const Account a = Target(c, identifiant, Role::Administrateur);
        // Tested before `actif` is considered, so a Direction account is refused for either value.
        if (a.direction) throw Refusal(409, "Le compte Direction ne peut pas être suspendu.");
        if (a.invitationEnAttente) throw Refusal(409, "Le compte doit être activé d’abord.");
        return SetActive(ctx, c, a, actif);
    });
}

}  // namespace

// The handlers keep `ctx` by reference, so it must outlive the router. The GET handlers return
// their JSON and are wrapped in http::Sync; the POST handlers take the Reply themselves and pass
// it to Commit. Invite serves two paths, and its role comes from the path, never from the body.
void RegisterAccountAdminRoutes(http::Router& router, Context& ctx) {
    using R = const http::Request&;
    using P = const http::Reply&;
    router.Get("/api/admin/conducteurs", http::Sync([&ctx](R q) { return ListDrivers(ctx, q); }))
        .Post("/api/admin/conducteurs", [&ctx](R q, P r) { Invite(ctx, q, r, Role::Conducteur); })
        .Post("/api/admin/conducteurs/envoyer-lien", [&ctx](R q, P r) { SendDriverLink(ctx, q, r); })
        .Post("/api/admin/conducteurs/etat", [&ctx](R q, P r) { SetDriverState(ctx, q, r); })
        .Post("/api/admin/conducteurs/supprimer", [&ctx](R q, P r) { DeleteDriver(ctx, q, r); })
        .Get("/api/admin/administrateurs", http::Sync([&ctx](R q) { return ListAdministrators(ctx, q); }))
        .Post("/api/admin/administrateurs", [&ctx](R q, P r) { Invite(ctx, q, r, Role::Administrateur); })
        .Post("/api/admin/administrateurs/envoyer-lien", [&ctx](R q, P r) { SendAdministratorLink(ctx, q, r); })
        .Post("/api/admin/administrateurs/etat", [&ctx](R q, P r) { SetAdministratorState(ctx, q, r); });
}

}  // namespace norvale::server::accounts
