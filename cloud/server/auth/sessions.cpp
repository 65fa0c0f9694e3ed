#include "cloud/server/auth/sessions.h"

#include <algorithm>

#include "cloud/server/auth/password_hasher.h"
#include "common/protocol.h"

namespace norvale::server::auth {

namespace {

// Use is recorded at most this often per session: one durable write a minute
// instead of one per request, at the price of a minute's slack on expiry.
constexpr std::int64_t kTouchEverySeconds = 60;

http::Refusal Unauthorised() { return http::Refusal(401, "Session expirée ou invalide. Reconnectez-vous."); }

}  // namespace

std::string_view RoleName(Role role) { return role == Role::Conducteur ? "conducteur" : "administrateur"; }

std::optional<Role> ParseRole(std::string_view name) {
    if (name == "conducteur") return Role::Conducteur;
    if (name == "administrateur") return Role::Administrateur;
    return std::nullopt;
}

Sessions::Sessions(store::Store& store, const Clock& clock, std::chrono::seconds idleLimit)
    : store_(store), clock_(clock), idleLimit_(idleLimit) {}

std::string Sessions::Open(store::Connection& c, std::int64_t accountId, std::string_view address) const {
    std::string token = NewToken();
    const auto now = clock_.UnixSeconds();
    c.Execute(
        "INSERT INTO sessions (jeton_empreinte, compte_id, date_creation, derniere_activite, adresse)"
        " VALUES (?, ?, ?, ?, ?)",
        {TokenDigest(token), accountId, now, now, address});
    return token;
}

Principal Sessions::Require(const http::Request& request, Need need) const {
    const std::string token = request.Bearer();
    if (!protocol::IsSessionToken(token)) throw Unauthorised();
    const std::string digest = TokenDigest(token);

    std::optional<Principal> found;
    std::int64_t lastUse = 0;
    const auto read = [&] {
        found.reset();
        store_.ReadOneStatement([&](store::Connection& c) {
            c.Query(
                "SELECT s.id, s.derniere_activite, a.id, a.identifiant, a.nom_affiche, a.role, a.direction"
                " FROM sessions s JOIN comptes a ON a.id = s.compte_id"
                " WHERE s.jeton_empreinte = ? AND a.actif = 1",
                {digest}, [&](const store::Row& r) {
                    Principal p;
                    p.sessionId = r.Int(0);
                    lastUse = r.Int(1);
                    p.accountId = r.Int(2);
                    p.identifiant = r.Text(3);
                    p.nomAffiche = r.Text(4);
                    p.role = ParseRole(r.Text(5)).value_or(Role::Conducteur);
                    p.direction = r.Int(6) != 0;
                    found = std::move(p);
                });
        });
        if (!found) throw Unauthorised();
        std::lock_guard lock(touchMutex_);
        if (const auto pending = touching_.find(found->sessionId); pending != touching_.end()) {
            lastUse = std::max(lastUse, pending->second);
        }
    };
    const auto now = clock_.UnixSeconds();
    read();
    // A use being recorded may have landed between the read and the look at
    // the pending ones: it is then in the table, and a second read finds it.
    if (now - lastUse > idleLimit_.count()) read();
    if (now - lastUse > idleLimit_.count()) throw Unauthorised();

    const bool allowed = need == Need::AnyAccount || (need == Need::Conducteur && found->role == Role::Conducteur) ||
                         (need == Need::Administrateur && found->role == Role::Administrateur) ||
                         (need == Need::Direction && found->role == Role::Administrateur && found->direction);
    if (!allowed) {
        switch (need) {
            case Need::Conducteur:
                throw http::Refusal(403, "Accès réservé aux conducteurs.");
            case Need::Direction:
                throw http::Refusal(403, "Gestion réservée au compte Direction.");
            default:
                throw http::Refusal(403, "Accès réservé aux administrateurs.");
        }
    }

    if (now - lastUse >= kTouchEverySeconds) Touch(found->sessionId, now);
    return *found;
}

void Sessions::Touch(std::int64_t sessionId, std::int64_t now) const {
    {
        std::lock_guard lock(touchMutex_);
        if (!touching_.emplace(sessionId, now).second) return;  // one already queued
    }
    // Best effort: the request neither waits for this write nor fails with
    // it (a full disk, a locked file). A lost update costs the session at
    // most the minute it would have gained.
    store_.Write(
        [sessionId, now](store::Connection& c) {
            c.Execute("UPDATE sessions SET derniere_activite = ? WHERE id = ? AND derniere_activite < ?",
                      {now, sessionId, now});
        },
        [this, sessionId](const std::exception_ptr&) {
            std::lock_guard lock(touchMutex_);
            touching_.erase(sessionId);
        });
}

void Sessions::Close(store::Connection& c, std::int64_t sessionId) {
    c.Execute("DELETE FROM sessions WHERE id = ?", {sessionId});
}

void Sessions::CloseAll(store::Connection& c, std::int64_t accountId) {
    c.Execute("DELETE FROM sessions WHERE compte_id = ?", {accountId});
}

std::int64_t Sessions::Sweep(store::Connection& c) const {
    return c.Execute("DELETE FROM sessions WHERE derniere_activite < ?", {clock_.UnixSeconds() - idleLimit_.count()});
}

}  // namespace norvale::server::auth
