#include "cloud/server/app/text_rules.h"
#include "cloud/server/domains/accounts/account_records.h"
#include "cloud/server/domains/accounts/accounts.h"
#include "cloud/server/http/json_body.h"
#include "common/protocol.h"
#include "common/text.h"

namespace norvale::server::accounts {

namespace {

using http::Json;
using http::Refusal;

// Longer inputs cannot be an account's: they are refused like a wrong password
// without spending a hash on them.
constexpr std::size_t kLongestIdentifier = 64;
constexpr std::size_t kLongestPassword = 1024;
constexpr std::string_view kNotAnIdentifierKey = "(pas un identifiant)";

Json UserRecord(const Account& a) {
    Json u{{"identifiant", a.identifiant},
           {"role", std::string(auth::RoleName(a.role))},
           {"changement_mdp_obligatoire", false},
           {"nom_affiche", a.nomAffiche}};
    if (a.role == auth::Role::Administrateur) u["niveau"] = a.Niveau();
    return u;
}

void Login(Context& ctx, const http::Request& q, const http::Reply& reply) {
    const Json body = http::ParseJsonObject(q);
    std::string identifiant = Trimmed(http::TextField(body, "identifiant"));
    std::string password = http::TextField(body, "mot_de_passe");
    // What cannot be an identifier is counted under one key per address and
    // refused without a lookup: the throttle's keys stay plain ASCII lower
    // case, so no spelling the database would match differently (full-width
    // letters, soft hyphens) gets a budget of its own.
    const bool possible = IsIdentifier(identifiant);
    std::string key = possible ? TrimLower(identifiant) : std::string(kNotAnIdentifierKey);

    // Counted before any hash is spent: a refused guess costs nothing, and
    // guesses sent together are counted one after the other.
    if (!ctx.throttle.Begin(key, q.remoteAddress)) {
        throw Refusal(429, "Trop de tentatives de connexion. Réessayez dans quelques minutes.");
    }
    if (!possible) throw Refusal(401, "Identifiant ou mot de passe incorrect.");
    ctx.Hashing(reply, [&ctx, reply, identifiant = std::move(identifiant), password = std::move(password),
                        key = std::move(key), address = q.remoteAddress] {
        std::optional<Account> account;
        if (!identifiant.empty() && identifiant.size() <= kLongestIdentifier && password.size() <= kLongestPassword) {
            ctx.store.Read([&](store::Connection& c) { account = FindByIdentifiant(c, identifiant); });
        }
        bool verified = false;
        if (account && account->motDePasse) {
            verified = ctx.hasher.Verify(*account->motDePasse, password);
        } else {
            ctx.hasher.VerifyNothing();
        }
        if (!verified) throw Refusal(401, "Identifiant ou mot de passe incorrect.");  // counted already
        ctx.throttle.Succeeded(key, address);
        if (!account->actif) throw Refusal(403, "Compte suspendu. Contactez l’administration.");

        const auto accountId = account->id;
        const auto hash = *account->motDePasse;
        ctx.Commit(reply, [&ctx, accountId, hash, address](store::Connection& c) {
            // Checked again in the write: a suspension or a password change may
            // have been committed since the password was verified.
            auto current = FindById(c, accountId);
            if (!current || !current->actif || current->motDePasse != hash) {
                throw Refusal(401, "Identifiant ou mot de passe incorrect.");
            }
            ctx.sessions.Sweep(c);
            std::string token = ctx.sessions.Open(c, accountId, address);
            c.Execute("UPDATE comptes SET derniere_connexion = ? WHERE id = ?", {ctx.Now(), accountId});
            return Json{{"token", std::move(token)}, {"utilisateur", UserRecord(*current)}};
        });
    });
}

void Logout(Context& ctx, const http::Request& q, const http::Reply& reply) {
    const auto who = ctx.sessions.Require(q, auth::Need::AnyAccount);
    ctx.Commit(reply, [sessionId = who.sessionId](store::Connection& c) {
        auth::Sessions::Close(c, sessionId);
        return Json{{"message", "Session fermée."}};
    });
}

Json Verify(Context& ctx, const http::Request& q) {
    const auto who = ctx.sessions.Require(q, auth::Need::Administrateur);
    return Json{{"identifiant", who.identifiant},
                {"role", "administrateur"},
                {"niveau", who.direction ? "Direction" : "Administrateur"},
                {"direction", who.direction}};
}

Json Me(Context& ctx, const http::Request& q) {
    const auto who = ctx.sessions.Require(q, auth::Need::AnyAccount);
    std::optional<Account> account;
    ctx.store.Read([&](store::Connection& c) { account = FindById(c, who.accountId); });
    if (!account) throw Refusal(401, "Session expirée ou invalide. Reconnectez-vous.");
    Json u = UserRecord(*account);
    u["matricule"] = account->matricule;
    return Json{{"utilisateur", std::move(u)}};
}

}  // namespace

void RegisterSessionRoutes(http::Router& router, Context& ctx) {
    router.Post(protocol::kRouteLogin, [&ctx](const http::Request& q, const http::Reply& r) { Login(ctx, q, r); })
        .Post(protocol::kRouteLogout, [&ctx](const http::Request& q, const http::Reply& r) { Logout(ctx, q, r); })
        .Get("/api/admin/verifier", http::Sync([&ctx](const http::Request& q) { return Verify(ctx, q); }))
        .Get("/api/me", http::Sync([&ctx](const http::Request& q) { return Me(ctx, q); }));
}

}  // namespace norvale::server::accounts
