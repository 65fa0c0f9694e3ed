/*
 * Lets signed-in holders read their profile, rename themselves and change their password. Both
 * changes follow one path: session, input checks, account loaded, attempt counted, current
 * password verified on the hashing pool, then a commit. The account may change while the hash is
 * computed, so the hash that was verified is carried into the commit, which refuses if the stored
 * one differs. Refusals are thrown at whichever stage finds the problem.
 */
#include "cloud/server/app/text_rules.h"
#include "cloud/server/domains/accounts/account_records.h"
#include "cloud/server/domains/accounts/accounts.h"
#include "cloud/server/http/json_body.h"

namespace norvale::server::accounts {

namespace {

using http::Json;
using http::Refusal;

Json ProfileRecord(const Account& a) {
    return Json{
        {"identifiant", a.identifiant}, {"nom_affiche", a.nomAffiche}, {"email", a.email}, {"matricule", a.matricule}};
}

// The account is read separately from the session check and may be gone by then, which is answered
// like an expired session.
Account Load(Context& ctx, std::int64_t accountId) {
    std::optional<Account> account;
    ctx.store.Read([&](store::Connection& c) { account = FindById(c, accountId); });
    if (!account) throw Refusal(401, "Session expirée ou invalide. Reconnectez-vous.");
    return *account;
}

// Built from the id, so a rename does not bring a fresh budget of attempts. Sign-in counts under
// the bare identifier, which cannot contain a colon, so "compte:12" does not mix with those keys.
std::string ThrottleKey(const Account& a) { return "compte:" + std::to_string(a.id); }

// The current password of a signed-in account, checked under the sign-in
// throttle: a stolen token must not become a way to guess the password.
// Returns the hash it matched, for the write to check it is still current.
// Runs on the hashing pool.
std::string CheckCurrentPassword(Context& ctx, const std::string& address, const Account& a,
                                 const std::string& password) {
    const std::string key = ThrottleKey(a);
    // The order matters: an account without a password is refused before the hash is dereferenced,
    // and an overlong input before any hashing is spent on it.
    if (!a.motDePasse || password.size() > 1024 || !ctx.hasher.Verify(*a.motDePasse, password)) {
        throw Refusal(400, "Mot de passe actuel incorrect.");  // counted by CheckThrottle already
    }
    // Must name the same key and address that CheckThrottle passed to Begin, or the success would
    // be credited elsewhere.
    ctx.throttle.Succeeded(key, address);
    return *a.motDePasse;
}

// Before the hash is queued: a refused guess costs nothing, and the attempt
// counts as a failure until the password proves right.
void CheckThrottle(Context& ctx, const http::Request& q, const Account& a) {
    if (!ctx.throttle.Begin(ThrottleKey(a), q.remoteAddress)) {
        throw Refusal(429, "Trop de tentatives. Réessayez dans quelques minutes.");
    }
}

Json ReadProfile(Context& ctx, const http::Request& q) {
    const auto who = ctx.sessions.Require(q, auth::Need::AnyAccount);
    return Json{{"profil", ProfileRecord(Load(ctx, who.accountId))}};
}

void CommitProfile(Context& ctx, const http::Reply& reply, std::int64_t accountId, const std::string& hash,
                   const std::string& identifiant, const std::string& nom) {
    // The values are copied into the closure so that it does not depend on the caller's variables
    // when the write runs.
    ctx.Commit(reply, [&ctx, id = accountId, hash, identifiant, nom](store::Connection& c) {
        auto current = FindById(c, id);
        // An account that no longer has a password also fails here, since an empty optional
        // differs from any hash.
        if (!current || current->motDePasse != hash) {
            throw Refusal(409, "Le compte a changé entre-temps. Reconnectez-vous.");
        }
        // Compared with letter case, unlike in the database: going from "conducteur01" to
        // "Conducteur01" counts as a change and meets the guards, yet IdentifiantTaken lets it
        // through because the account's own row is excluded.
        if (current->identifiant != identifiant) {
            if (IdentifiantTaken(c, identifiant, id)) throw Refusal(409, "Cet identifiant est déjà utilisé.");
            // A guard objects by returning the text of its refusal; the first objection stops the
            // change before anything is written.
            for (const auto& guard : ctx.accountHooks.identifierChangeGuards) {
                if (auto refusal = guard(c, id)) throw Refusal(409, *refusal);
            }
        }
        c.Execute("UPDATE comptes SET identifiant = ?, nom_affiche = ? WHERE id = ?", {identifiant, nom, id});
        // Brings the loaded record up to date so the reply shows the saved values without another
        // read.
        current->identifiant = identifiant;
        current->nomAffiche = nom;
        return Json{{"message", "Profil enregistré."}, {"profil", ProfileRecord(*current)}};
    });
}

void SaveProfile(Context& ctx, const http::Request& q, const http::Reply& reply) {
    const auto who = ctx.sessions.Require(q, auth::Need::AnyAccount);
    const Json body = http::ParseJsonObject(q);
    std::string identifiant = http::TextField(body, "identifiant");
    std::string nom = http::TextField(body, "nom_affiche");
    const std::string password = http::TextField(body, "mot_de_passe");
    // Trims both texts in place, so the job below captures the cleaned values. This form does not
    // change the address, hence the null.
    CheckIdentity(identifiant, nom, nullptr, false);
    const Account account = Load(ctx, who.accountId);
    CheckThrottle(ctx, q, account);
    // Of the request, just the address is copied: the job is queued and must not rely on q still
    // being there.
    ctx.Hashing(reply, [&ctx, reply, account, password, identifiant, nom, address = q.remoteAddress] {
        const std::string hash = CheckCurrentPassword(ctx, address, account, password);
        CommitProfile(ctx, reply, account.id, hash, identifiant, nom);
    });
}

void ChangePassword(Context& ctx, const http::Request& q, const http::Reply& reply) {
    const auto who = ctx.sessions.Require(q, auth::Need::AnyAccount);
    const Json body = http::ParseJsonObject(q);
    const std::string oldPassword = http::TextField(body, "ancien_mot_de_passe");
    const std::string newPassword = http::TextField(body, "nouveau_mot_de_passe");
    // This test and the next come before CheckThrottle, so an unacceptable new password does not
    // use up an attempt.
    if (!IsAcceptablePassword(newPassword)) {
        throw Refusal(400, "Le nouveau mot de passe doit compter de 8 à 128 caractères.");
    }
    if (newPassword == oldPassword) throw Refusal(400, "Le nouveau mot de passe doit différer de l’actuel.");
    const Account account = Load(ctx, who.accountId);
    CheckThrottle(ctx, q, account);
    ctx.Hashing(reply, [&ctx, reply, account, oldPassword, newPassword, address = q.remoteAddress] {
        const std::string hash = CheckCurrentPassword(ctx, address, account, oldPassword);
        // Computed after the old password has proved right, so a wrong guess does not cost a
        // second hash.
        const std::string newHash = ctx.hasher.Hash(newPassword);
        ctx.Commit(reply, [id = account.id, hash, newHash](store::Connection& c) {
            // Having the old hash in the WHERE clause makes the test and the change one statement.
            // Of two changes that verified the same old password, the later one matches no row and
            // is refused, leaving the sessions open.
            if (c.Execute("UPDATE comptes SET mot_de_passe = ? WHERE id = ? AND mot_de_passe = ?",
                          {newHash, id, hash}) != 1) {
                throw Refusal(409, "Le mot de passe a changé entre-temps. Reconnectez-vous.");
            }
            // Every session of the account ends, this one included: the holder signs in again.
            auth::Sessions::CloseAll(c, id);
            return Json{{"message", "Mot de passe modifié. Reconnectez-vous."}};
        });
    });
}

}  // namespace

void RegisterProfileRoutes(http::Router& router, Context& ctx) {
    // Reading returns its JSON directly through http::Sync; the two changes take the reply object,
    // because their answer comes later from the commit.
    router.Get("/api/me/profil", http::Sync([&ctx](const http::Request& q) { return ReadProfile(ctx, q); }))
        .Post("/api/me/profil", [&ctx](const http::Request& q, const http::Reply& r) { SaveProfile(ctx, q, r); })
        .Post("/api/me/mot-de-passe",
              [&ctx](const http::Request& q, const http::Reply& r) { ChangePassword(ctx, q, r); });
}

}  // namespace norvale::server::accounts
