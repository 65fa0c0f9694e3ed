/*
 * Serves the driver and administrator endpoints that read and change which fleet vehicle an OMSI
 * bus stands for. Each handler checks the session's role first. A read builds its JSON inside one
 * store Read; a write validates the body, then hands ctx.Commit a closure that does the lookups,
 * conflict checks and SQL on one connection. Refusals are thrown at either stage. The schema has
 * no unique index on the bus pair, so the checks in those closures are what keeps a bus from being
 * tied to a second vehicle.
 */
#include <algorithm>
#include <functional>
#include <optional>

#include "cloud/server/app/text_rules.h"
#include "cloud/server/domains/driving/associations.h"
#include "cloud/server/domains/driving/driving.h"
#include "cloud/server/domains/driving/services.h"
#include "cloud/server/domains/fleet/vehicles.h"
#include "cloud/server/http/json_body.h"

namespace norvale::server::driving {

namespace {

using http::Json;
using http::Refusal;

// The answer the engine checks at start-up and before matching.
constexpr int kSynchronisationVersion = 1;

Json Rows(const std::vector<Association>& list) {
    Json rows = Json::array();
    for (const auto& a : list) rows.push_back(AssociationRow(a));
    return rows;
}

// WritePersonal and ModifyCommon call this before ctx.Commit, so an unconfirmed request never
// reaches the store. Creating a common association asks for no confirmation.
void RequireConfirmation(const Json& body) {
    if (!http::BoolField(body, "confirmer")) throw Refusal(400, "Confirmation requise : l’action n’a pas été faite.");
}

// Turns an unknown number into a 404, so callers use the result without testing it. The vehicle is
// returned by value and stays usable after later statements on the connection.
fleet::Vehicle RequireVehicle(store::Connection& c, const std::string& numero) {
    auto v = fleet::FindVehicle(c, numero);
    if (!v) throw Refusal(404, "Véhicule " + numero + " introuvable.");
    return *v;
}

// The number is later compared exactly, by the vehicle lookup and by ModifyCommon, so surrounding
// blanks have to go first.
std::string FleetNumberField(const Json& body) { return Trimmed(http::TextField(body, "numero")); }

// --- driver -----------------------------------------------------------------

Json Synchronisation(Context& ctx, const http::Request& q) {
    const auto who = ctx.sessions.Require(q, auth::Need::Conducteur);
    Json out;
    // ApplicableAssociations looks the mode up again by itself; both stay in one Read so that the
    // mode sent and the list filtered by it come from the same visit to the store.
    ctx.store.Read([&](store::Connection& c) {
        out = Json{{"version", kSynchronisationVersion},
                   {"mode", ModeOf(c, who.accountId)},
                   {"identifications", Rows(ApplicableAssociations(c, who.accountId))}};
    });
    return out;
}

Json ReadPersonal(Context& ctx, const http::Request& q) {
    const auto who = ctx.sessions.Require(q, auth::Need::Conducteur);
    Json out;
    ctx.store.Read([&](store::Connection& c) {
        // One row per vehicle and compatible bus file: what a driver may associate.
        Json vehicules = Json::array();
        // A vehicle with two compatible files gives two rows with the same numero, and one without
        // files gives none. This agrees with Associate, which refuses a file missing from the
        // vehicle's list.
        for (const auto& v : fleet::ListVehicles(c)) {
            for (const auto& f : v.fichiersBus) {
                vehicules.push_back(Json{{"numero", v.numero}, {"modele", v.modele}, {"fichier_bus", f}});
            }
        }
        // The personal associations are listed whatever the mode, so a driver in "commun" mode
        // still sees those the engine currently ignores.
        out = Json{{"mode", ModeOf(c, who.accountId)},
                   {"associations", Rows(PersonalAssociations(c, who.accountId))},
                   {"vehicules", std::move(vehicules)}};
    });
    return out;
}

// Keeps two rules for one driver: one bus per vehicle, and one vehicle per bus. The first is
// backed by the unique index on (compte_id, vehicule_id), the second only by the loop below. With
// no row for the vehicle it inserts, with the same pair it writes nothing, and with another pair
// it updates the row in place.
Json Associate(store::Connection& c, std::int64_t accountId, const std::string& numero, const OmsiPair& pair,
               std::int64_t now) {
    const auto vehicle = RequireVehicle(c, numero);
    // An exact comparison: pair comes normalised from PairFromBody, so the vehicle's files must be
    // stored in that same form to match.
    if (std::find(vehicle.fichiersBus.begin(), vehicle.fichiersBus.end(), pair.fichierBus) ==
        vehicle.fichiersBus.end()) {
        throw Refusal(409, "Fichier .bus incompatible avec le véhicule " + vehicle.numero +
                               " : choisissez un fichier proposé pour ce véhicule.");
    }
    // Points into `mine`, which therefore has to stay alive and unchanged until the last use of
    // current.
    const Association* current = nullptr;
    const auto mine = PersonalAssociations(c, accountId);
    // The loop does not stop at the vehicle's own row, because a conflict may come after it. If
    // 101 holds bus A and 103 holds bus B, asking for A on 103 is refused because of the row of
    // 101.
    for (const auto& a : mine) {
        if (a.pair == pair && a.vehicleId != vehicle.id) {
            throw Refusal(409, "Ce bus OMSI est déjà associé à votre véhicule " + a.numero +
                                   " : retirez d’abord cette association.");
        }
        if (a.vehicleId == vehicle.id) current = &a;
    }
    // A repeated request succeeds without a write, so date_maj keeps its value.
    if (current && current->pair == pair) return Json{{"message", "Association déjà enregistrée."}};
    if (current) {
        // The driver confirmed replacing the vehicle's previous personal association.
        c.Execute("UPDATE associations SET numero_omsi = ?, fichier_bus = ?, date_maj = ? WHERE id = ?",
                  {pair.numeroOmsi, pair.fichierBus, now, current->id});
        return Json{{"message", "Association du véhicule " + vehicle.numero + " remplacée."}};
    }
    c.Execute(
        "INSERT INTO associations (compte_id, vehicule_id, numero_omsi, fichier_bus, date_creation, date_maj)"
        " VALUES (?, ?, ?, ?, ?, ?)",
        {accountId, vehicle.id, pair.numeroOmsi, pair.fichierBus, now, now});
    return Json{{"message", "Bus " + vehicle.numero + " associé à votre compte."}};
}

Json Dissociate(store::Connection& c, std::int64_t accountId, const std::string& numero) {
    const auto vehicle = RequireVehicle(c, numero);
    // The count of deleted rows tells whether there was anything to remove. Common rows have a
    // NULL compte_id, which equals no account, so a driver cannot delete them here.
    if (c.Execute("DELETE FROM associations WHERE compte_id = ? AND vehicule_id = ?", {accountId, vehicle.id}) == 0) {
        throw Refusal(404, "Aucune association personnelle pour le véhicule " + vehicle.numero + ".");
    }
    return Json{{"message", "Association personnelle du véhicule " + vehicle.numero + " retirée."}};
}

// Each branch only prepares `change`; the single Commit at the end runs it. An unknown action or a
// malformed field is thus refused before any write is queued, and a new action gets the
// open-service check without repeating it.
void WritePersonal(Context& ctx, const http::Request& q, const http::Reply& reply) {
    const auto who = ctx.sessions.Require(q, auth::Need::Conducteur);
    const Json body = http::ParseJsonObject(q);
    const std::string action = http::TextField(body, "action");
    RequireConfirmation(body);

    std::function<Json(store::Connection&)> change;
    const auto account = who.accountId;
    const auto now = ctx.Now();
    // Dropping the five characters of "mode_" must leave one of kModes: "mode_commun" leaves
    // "commun". "mode_" alone leaves an empty text, matches none and ends in the unknown-action
    // refusal.
    if (action.starts_with("mode_") &&
        std::find(std::begin(kModes), std::end(kModes), action.substr(5)) != std::end(kModes)) {
        change = [account, mode = action.substr(5), now](store::Connection& c) {
            SetMode(c, account, mode, now);
            return Json{{"message", "Mode d’identification : " + mode + "."}};
        };
    } else if (action == "associer") {
        // The captures are evaluated here, while the handler runs, so an invalid pair throws its
        // 400 before the commit. They are held by value because the closure may run after the body
        // is gone.
        change = [account, numero = FleetNumberField(body), pair = PairFromBody(body), now](store::Connection& c) {
            return Associate(c, account, numero, pair, now);
        };
    } else if (action == "supprimer") {
        change = [account, numero = FleetNumberField(body)](store::Connection& c) {
            return Dissociate(c, account, numero);
        };
    } else {
        throw Refusal(400, "Action inconnue : mode_automatique, mode_personnel, mode_commun, associer ou supprimer.");
    }
    // The check and the change share one connection, and the check comes first for mode changes as
    // well as for associations.
    ctx.Commit(reply, [account, change](store::Connection& c) {
        // What the engine matched when it opened the service must stay true
        // until the service ends.
        if (OpenServiceOfAccount(c, account)) {
            throw Refusal(409,
                          "Associations et mode verrouillés pendant votre service en cours : terminez-le d’abord.");
        }
        return change(c);
    });
}

// --- administrator ----------------------------------------------------------

Json ReadCommon(Context& ctx, const http::Request& q) {
    // Only the role matters here: common associations belong to no account, so the returned
    // identity is not kept.
    ctx.sessions.Require(q, auth::Need::Administrateur);
    Json out;
    ctx.store.Read([&](store::Connection& c) { out = Json{{"identifications", Rows(CommonAssociations(c))}}; });
    return out;
}

// The common association of that bus, if any, other than `exceptId`.
std::optional<Association> CommonHolder(store::Connection& c, const OmsiPair& pair, std::int64_t exceptId) {
    for (auto& a : CommonAssociationsOf(c, pair)) {
        // CreateCommon passes 0, which no generated id takes, so every holder counts. ModifyCommon
        // passes the id of the row being edited.
        if (a.id != exceptId) return a;
    }
    return std::nullopt;
}

// Chooses between two refusals by the vehicle requested: if 101 holds the bus, asking for 101
// reports a duplicate, while asking for 103 points to the association to modify. It never returns,
// so callers need no else branch.
[[noreturn]] void PairTaken(const Association& holder, std::int64_t vehicleId) {
    if (holder.vehicleId == vehicleId) {
        throw Refusal(409, "Cette association existe déjà pour le véhicule " + holder.numero + ".");
    }
    throw Refusal(409, "Ce bus OMSI est déjà associé au véhicule " + holder.numero +
                           " : modifiez cette association plutôt que d’en créer une autre.");
}

void CreateCommon(Context& ctx, const http::Request& q, const http::Reply& reply) {
    ctx.sessions.Require(q, auth::Need::Administrateur);
    const Json body = http::ParseJsonObject(q);
    const std::string numero = FleetNumberField(body);
    const OmsiPair pair = PairFromBody(body);
    ctx.Commit(reply, [numero, pair, now = ctx.Now()](store::Connection& c) {
        const auto vehicle = RequireVehicle(c, numero);
        if (auto holder = CommonHolder(c, pair, 0)) PairTaken(*holder, vehicle.id);
        // The NULL compte_id is what makes the row common. The unique index per vehicle skips such
        // rows, so one vehicle may have several common associations with different buses.
        c.Execute(
            "INSERT INTO associations (compte_id, vehicule_id, numero_omsi, fichier_bus, date_creation, date_maj)"
            " VALUES (NULL, ?, ?, ?, ?, ?)",
            {vehicle.id, pair.numeroOmsi, pair.fichierBus, now, now});
        return Json{{"message", "Association commune enregistrée pour le véhicule " + vehicle.numero + "."}};
    });
}

// `avant` is the association as the page showed it and `apres` the wanted one. If one
// administrator moves a bus from 101 to 103 while another still sees 101, the second request finds
// no row for 101 and gets a 409 instead of overwriting the first change.
void ModifyCommon(Context& ctx, const http::Request& q, const http::Reply& reply) {
    ctx.sessions.Require(q, auth::Need::Administrateur);
    const Json body = http::ParseJsonObject(q);
    const std::string action = http::TextField(body, "action");
    if (action != "modifier" && action != "supprimer") throw Refusal(400, "Action inconnue : modifier ou supprimer.");
    RequireConfirmation(body);
    const Json& avant = http::ObjectField(body, "avant");
    const std::string avantNumero = FleetNumberField(avant);
    const OmsiPair avantPair = PairFromBody(avant);
    // Both stay empty for "supprimer", whose branch in the closure returns before reading them.
    std::string apresNumero;
    OmsiPair apresPair;
    if (action == "modifier") {
        const Json& apres = http::ObjectField(body, "apres");
        apresNumero = FleetNumberField(apres);
        apresPair = PairFromBody(apres);
    }

    ctx.Commit(reply, [=, now = ctx.Now()](store::Connection& c) {
        // The change applies only to the association as the administrator read it.
        std::optional<Association> stored;
        for (auto& a : CommonAssociationsOf(c, avantPair)) {
            // The bus alone may match several vehicles, so the fleet number picks the row.
            if (a.numero == avantNumero) stored = a;
        }
        if (!stored) {
            throw Refusal(409,
                          "Cette association a été modifiée ou supprimée entre-temps. Actualisez avant de réessayer.");
        }
        if (action == "supprimer") {
            c.Execute("DELETE FROM associations WHERE id = ?", {stored->id});
            return Json{{"message", "Association commune supprimée."}};
        }
        const auto vehicle = RequireVehicle(c, apresNumero);
        // Leaving out the row's own id lets an edit keep its bus and change only the vehicle;
        // otherwise the row would conflict with itself.
        if (auto holder = CommonHolder(c, apresPair, stored->id)) PairTaken(*holder, vehicle.id);
        c.Execute(
            "UPDATE associations SET vehicule_id = ?, numero_omsi = ?, fichier_bus = ?, date_maj = ? WHERE id = ?",
            {vehicle.id, apresPair.numeroOmsi, apresPair.fichierBus, now, stored->id});
        return Json{{"message", "Association commune modifiée pour le véhicule " + vehicle.numero + "."}};
    });
}

}  // namespace

// The handlers hold ctx by reference, so it must outlive the router. Reads return their JSON
// through http::Sync, whereas writes receive the reply because ctx.Commit answers it.
void RegisterAssociationRoutes(http::Router& router, Context& ctx) {
    using R = const http::Request&;
    using P = const http::Reply&;
    router.Get(protocol::kRouteSynchronisation, http::Sync([&ctx](R q) { return Synchronisation(ctx, q); }))
        .Get("/api/conducteur/associations-personnelles", http::Sync([&ctx](R q) { return ReadPersonal(ctx, q); }))
        .Post("/api/conducteur/associations-personnelles", [&ctx](R q, P r) { WritePersonal(ctx, q, r); })
        .Get("/api/admin/associations", http::Sync([&ctx](R q) { return ReadCommon(ctx, q); }))
        .Post("/api/admin/associations", [&ctx](R q, P r) { CreateCommon(ctx, q, r); })
        .Post("/api/admin/associations/modifier", [&ctx](R q, P r) { ModifyCommon(ctx, q, r); });
}

}  // namespace norvale::server::driving
