/*
 * Serves the workshop register to administrators: the list of visits, a vehicle's entry and its
 * exit. Entry and exit keep three things together in one commit: the visit row, the vehicle's
 * current state and an intervention recording the change. Both validate the body first, then check
 * the stored state inside the closure before writing, and return the answer with the text to
 * announce. An exit names the visit by its id, while an entry names the vehicle by its fleet
 * number.
 */
#include "cloud/server/app/free_text.h"
#include "cloud/server/app/text_rules.h"
#include "cloud/server/domains/driving/services.h"
#include "cloud/server/domains/fleet/interventions.h"
#include "cloud/server/domains/fleet/vehicles.h"
#include "cloud/server/domains/workshop/workshop.h"
#include "cloud/server/domains/workshop/workshop_visits.h"
#include "cloud/server/http/json_body.h"

namespace norvale::server::workshop {

namespace {

using http::Json;
using http::Refusal;

// Closed visits listed after the open ones, latest exit first.
constexpr int kClosedRows = 100;

// An open visit has no exit date or comment; both keys are still sent, as null, so a row has the
// same shape either way.
Json VisitRow(const Visit& v) {
    return Json{{"id", v.id},
                {"numero", v.numero},
                {"modele", v.modele},
                {"date_entree", FrenchDateTime(v.dateEntree)},
                {"motif_entree", v.motifEntree},
                {"date_sortie", v.dateSortie ? Json(FrenchDateTime(*v.dateSortie)) : Json(nullptr)},
                {"commentaire_sortie", v.commentaireSortie ? Json(*v.commentaireSortie) : Json(nullptr)}};
}

Json ReadRegister(Context& ctx, const http::Request& q) {
    ctx.sessions.Require(q, auth::Need::Administrateur);
    Json rows = Json::array();
    ctx.store.Read([&](store::Connection& c) {
        // The limit applies to closed visits; open ones come on top of it.
        for (const auto& v : RegisterRows(c, kClosedRows)) rows.push_back(VisitRow(v));
    });
    return Json{{"passages", std::move(rows)}};
}

// Trims before checking, so spaces around the number are accepted and the lookup and messages use
// the trimmed text.
std::string FleetNumberField(const Json& body) {
    std::string numero = Trimmed(http::TextField(body, "numero"));
    if (!fleet::IsFleetNumber(numero)) throw Refusal(400, "Numéro de parc invalide : 3 à 7 chiffres.");
    return numero;
}

// Opens a visit and puts the vehicle in the workshop state. The closure holds copies of its
// inputs, so it does not depend on this function's locals.
void Enter(Context& ctx, const http::Request& q, const http::Reply& reply) {
    const auto who = ctx.sessions.Require(q, auth::Need::Administrateur);
    const Json body = http::ParseJsonObject(q);
    const std::string numero = FleetNumberField(body);
    const std::string motif = FreeTextField(body, "motif", 4, 300, "Motif invalide : 4 à 300 caractères.");
    ctx.CommitAnnounced(reply, [&ctx, who, numero, motif](store::Connection& c) {
        const auto vehicle = fleet::FindVehicle(c, numero);
        if (!vehicle) throw Refusal(404, "Véhicule " + numero + " introuvable.");
        // Either sign is enough to refuse: the state can say "Atelier" without an open visit, and
        // an open visit counts whatever the state says. This keeps a vehicle from getting a second
        // open visit through this route.
        if (vehicle->statut == fleet::kWorkshopState || OpenVisitOfVehicle(c, vehicle->id)) {
            throw Refusal(409, "Le véhicule " + numero + " est déjà à l’atelier.");
        }
        // A vehicle still out on a service cannot enter; the service has to be closed first.
        if (driving::OpenServiceOfVehicle(c, vehicle->id)) {
            throw Refusal(409, "Véhicule " + numero + " en service : l’entrée atelier attend la fin du service.");
        }
        // One reading of the clock dates the visit, the state and the intervention alike.
        const auto now = ctx.Now();
        InsertVisit(c, vehicle->id, motif, who.accountId, now);
        fleet::SetCurrentState(c, vehicle->id, fleet::kWorkshopState, now);
        fleet::Intervention i;
        i.vehicleId = vehicle->id;
        // `vehicle` was loaded before SetCurrentState, so it still holds the state the vehicle had
        // on arrival.
        i.statutAvant = vehicle->statut;
        i.statutApres = fleet::kWorkshopState;
        i.accountId = who.accountId;
        i.responsable = who.nomAffiche;
        i.commentaire = motif;
        i.origine = fleet::kFromWorkshop;
        i.date = now;
        fleet::RecordIntervention(c, i);
        return Announced{Json{{"message", "Entrée atelier du véhicule " + numero + " enregistrée."}},
                         "Atelier : entrée du bus " + numero + " (" + vehicle->modele + ").\nMotif : " + motif +
                             "\nResponsable : " + who.nomAffiche};
    });
}

// Closes a visit and returns the vehicle to its permanent state. The comment is required, from 4
// to 300 characters.
void Leave(Context& ctx, const http::Request& q, const http::Reply& reply) {
    const auto who = ctx.sessions.Require(q, auth::Need::Administrateur);
    const Json body = http::ParseJsonObject(q);
    const std::int64_t visitId = http::RowIdField(body, "passage_id");
    const std::string commentaire =
        FreeTextField(body, "commentaire", 4, 300, "Compte-rendu invalide : 4 à 300 caractères.");
    ctx.CommitAnnounced(reply, [&ctx, who, visitId, commentaire](store::Connection& c) {
        const auto visit = FindVisit(c, visitId);
        if (!visit) throw Refusal(404, "Passage atelier introuvable.");
        // Refusing a second exit keeps the first one's date, comment and author from being
        // overwritten.
        if (!visit->Open()) throw Refusal(409, "Ce passage atelier est déjà clôturé.");
        const auto vehicle = fleet::FindVehicle(c, visit->numero);
        if (!vehicle)
            throw store::StoreError("Véhicule du passage atelier " + std::to_string(visitId) + " introuvable.");
        const auto now = ctx.Now();
        CloseVisit(c, visit->id, commentaire, who.accountId, now);
        // Back to the state the record says; a vehicle immobilised before
        // its visit stays so.
        fleet::SetCurrentState(c, vehicle->id, vehicle->statutPermanent, now);
        fleet::Intervention i;
        i.vehicleId = vehicle->id;
        // The state actually found is logged, read before the change above, rather than assuming
        // it was the workshop state.
        i.statutAvant = vehicle->statut;
        i.statutApres = vehicle->statutPermanent;
        i.accountId = who.accountId;
        i.responsable = who.nomAffiche;
        i.commentaire = commentaire;
        i.origine = fleet::kFromWorkshop;
        i.date = now;
        fleet::RecordIntervention(c, i);
        return Announced{Json{{"message", "Sortie atelier du véhicule " + vehicle->numero + " enregistrée : état « " +
                                              vehicle->statutPermanent + " »."}},
                         "Atelier : sortie du bus " + vehicle->numero + " (" + vehicle->modele + "), état « " +
                             vehicle->statutPermanent + " ».\nCompte-rendu : " + commentaire +
                             "\nResponsable : " + who.nomAffiche};
    });
}

}  // namespace

// The handlers hold a reference to the context, which must outlive the router. The list returns
// its Json through http::Sync, while entry and exit answer through the reply they are given.
void RegisterWorkshopRoutes(http::Router& router, Context& ctx) {
    using R = const http::Request&;
    using P = const http::Reply&;
    router.Get("/api/admin/atelier", http::Sync([&ctx](R q) { return ReadRegister(ctx, q); }))
        .Post("/api/admin/atelier/entree", [&ctx](R q, P r) { Enter(ctx, q, r); })
        .Post("/api/admin/atelier/sortie", [&ctx](R q, P r) { Leave(ctx, q, r); });
}

}  // namespace norvale::server::workshop
