/*
 * Answers the HTTP requests that list the fleet, create or change a vehicle, and read the
 * interventions log. Handlers check the session first, and the writing ones then validate the
 * body, so a malformed form is refused with 400 before any write begins. Writes run in a callback
 * given to ctx.Commit, which returns the JSON for the reply; a change is checked there against the
 * stored record. Other domains take part through hooks in the context: overlays complete the fleet
 * list, and guards can block a change.
 */
#include <algorithm>
#include <cmath>

#include "cloud/server/app/text_rules.h"
#include "cloud/server/domains/fleet/fleet.h"
#include "cloud/server/domains/fleet/interventions.h"
#include "cloud/server/domains/fleet/vehicles.h"
#include "cloud/server/http/json_body.h"

namespace norvale::server::fleet {

namespace {

using http::Json;
using http::Refusal;

constexpr double kMaxKilometres = 100'000'000;
// Lines of the interventions log one read returns, newest first.
constexpr int kHistoryRows = 200;

template <std::size_t N>
bool OneOf(const std::string& text, const std::string_view (&choices)[N]) {
    // The comparison is exact, letter case included: "Standards" does not match "standards". The
    // array's size is deduced, so a new choice needs no change here.
    return std::find(std::begin(choices), std::end(choices), text) != std::end(choices);
}

double Kilometres(const Json& body, std::string_view key, std::string_view label) {
    const double km = http::NumberField(body, key);
    // Both ends are accepted, so a vehicle may start at 0 km.
    if (km < 0 || km > kMaxKilometres) throw Refusal(400, std::string(label) + " invalide : de 0 à 100000000 km.");
    return km;
}

// The fields both forms send, checked as the record form checks them.
Vehicle VehicleFromBody(const Json& body) {
    Vehicle v;
    // Text is trimmed before it is checked, so the limits apply to what will be stored. The first
    // invalid field throws, and the reply names that one alone.
    v.numero = Trimmed(http::TextField(body, "numero"));
    if (!IsFleetNumber(v.numero)) throw Refusal(400, "Numéro de parc invalide : 3 à 7 chiffres.");
    v.modele = Trimmed(http::TextField(body, "modele"));
    const auto n = TextLength(v.modele);
    if (n < 1 || n > 75 || HasControlCharacters(v.modele)) throw Refusal(400, "Modèle invalide : 1 à 75 caractères.");
    v.categorie = http::TextField(body, "categorie");
    if (!OneOf(v.categorie, kCategories)) {
        throw Refusal(400, "Catégorie inconnue : standards, articules, interurbains ou reserve.");
    }
    v.statutPermanent = http::TextField(body, "statut");
    if (!OneOf(v.statutPermanent, kPermanentStates)) {
        throw Refusal(400, "Statut permanent inconnu : Disponible, Immobilise ou A verifier.");
    }
    // A new vehicle therefore starts with its live state equal to its permanent one.
    v.statut = v.statutPermanent;
    // Stored as it is served (to the metre), so that the value an
    // administrator read back is the stored one when the record is next saved.
    v.prochainEntretien = ShownKilometres(Kilometres(body, "prochain_entretien", "Prochain entretien"));
    // An absent assignment and an empty one both leave this field empty. ModifyVehicle has to look
    // at the body itself to tell them apart.
    if (auto affectation = http::OptionalTextField(body, "affectation")) {
        v.affectation = Trimmed(*affectation);
        if (TextLength(v.affectation) > 80 || HasControlCharacters(v.affectation)) {
            throw Refusal(400, "Affectation invalide : 80 caractères au plus.");
        }
    }
    return v;
}

// Optional list of compatible bus files; nothing when the member is absent.
std::optional<std::vector<std::string>> BusFilesFromBody(const Json& body) {
    const auto found = body.find("fichiers_bus");
    // Absent or null gives nothing, while [] gives an empty list. ModifyVehicle relies on the
    // difference: nothing leaves the stored files alone, an empty list replaces them.
    if (found == body.end() || found->is_null()) return std::nullopt;
    if (!found->is_array() || found->size() > 20) {
        throw Refusal(400, "Champ « fichiers_bus » : liste de 20 fichiers au plus attendue.");
    }
    std::vector<std::string> files;
    for (const auto& item : *found) {
        if (!item.is_string()) throw Refusal(400, "Champ « fichiers_bus » : liste de textes attendue.");
        // Normalising comes before the checks, so a name that becomes empty is refused and the
        // length is that of the stored form.
        std::string f = NormalisedOmsiText(item.get<std::string>());
        if (f.empty() || TextLength(f) > 260 || HasControlCharacters(f)) {
            throw Refusal(400, "Fichier .bus invalide : 1 à 260 caractères.");
        }
        files.push_back(std::move(f));
    }
    return files;
}

Json ReadFleet(Context& ctx, const http::Request& q) {
    const auto who = ctx.sessions.Require(q, auth::Need::AnyAccount);
    Json rows = Json::array();
    ctx.store.Read([&](store::Connection& c) {
        for (const auto& v : ListVehicles(c)) rows.push_back(VehicleRow(v));
        // Overlays run after all the rows are in, within the same read. They receive the reader's
        // identity and may change the rows in place, in the order they were registered.
        for (const auto& overlay : ctx.fleetHooks.overlays) overlay(c, who, rows);
    });
    return Json{{"vehicules", std::move(rows)}, {"date_lecture", FrenchDateTimeSeconds(ctx.Now())}};
}

void AddVehicle(Context& ctx, const http::Request& q, const http::Reply& reply) {
    ctx.sessions.Require(q, auth::Need::Administrateur);
    const Json body = http::ParseJsonObject(q);
    Vehicle v = VehicleFromBody(body);
    v.kilometrageTotal = Kilometres(body, "kilometrage_total", "Kilométrage");
    // With no stored list to preserve at creation, a missing list simply means no files.
    v.fichiersBus = BusFilesFromBody(body).value_or(std::vector<std::string>{});
    // The vehicle is captured by value, so the callback does not depend on this function's locals.
    ctx.Commit(reply, [&ctx, v](store::Connection& c) {
        InsertVehicle(c, v, ctx.Now());
        return Json{{"message", "Véhicule " + v.numero + " créé."}};
    });
}

// `avant`: the record as the administrator read it. The change applies only
// while the stored record still says the same, so two administrators never
// overwrite each other unknowingly.
struct AsRead {
    std::string modele;
    std::string categorie;
    std::string statut;
    double prochainEntretien = 0;

    explicit AsRead(const Json& avant)
        : modele(http::TextField(avant, "modele")),
          categorie(http::TextField(avant, "categorie")),
          statut(http::TextField(avant, "statut")),
          prochainEntretien(http::NumberField(avant, "prochain_entretien")) {}

    // The stored distance is rounded as it was served before comparing: 30000.0004 was sent as
    // 30000 and still matches. The tolerance only absorbs floating-point noise; a real change of
    // one metre is 0.001 km, far above it.
    bool Matches(const Vehicle& stored) const {
        return stored.modele == modele && stored.categorie == categorie && stored.statutPermanent == statut &&
               // Records stored unrounded before compare as they were served.
               std::fabs(ShownKilometres(stored.prochainEntretien) - prochainEntretien) <= 1e-6;
    }
};

void ModifyVehicle(Context& ctx, const http::Request& q, const http::Reply& reply) {
    const auto who = ctx.sessions.Require(q, auth::Need::Administrateur);
    const Json body = http::ParseJsonObject(q);
    // The fleet number in the body selects the record to change, so this form cannot renumber a
    // vehicle.
    const Vehicle wanted = VehicleFromBody(body);
    const AsRead avant(http::ObjectField(body, "avant"));
    const auto busFiles = BusFilesFromBody(body);
    // When the assignment is missing or null, the update below writes the stored one back. An
    // empty text does clear it.
    const bool affectationGiven = body.contains("affectation") && !body["affectation"].is_null();

    ctx.Commit(reply, [&ctx, who, wanted, avant, busFiles, affectationGiven](store::Connection& c) {
        // The record is read inside the commit's callback, so the checks below judge its present
        // state and not the one the form was filled from.
        auto stored = FindVehicle(c, wanted.numero);
        if (!stored) throw Refusal(404, "Véhicule " + wanted.numero + " introuvable.");
        // The live state is tested, not the permanent one: a vehicle in the workshop can still
        // have "Disponible" as its permanent state.
        if (stored->statut == kWorkshopState) {
            throw Refusal(409, "Véhicule en atelier : modification bloquée. Utilisez les mouvements atelier.");
        }
        // A guard returns the text of its refusal, or nothing to let the change pass. The first
        // refusal ends the request.
        for (const auto& guard : ctx.fleetHooks.modifyGuards) {
            if (auto refusal = guard(c, stored->id)) throw Refusal(409, *refusal);
        }
        if (!avant.Matches(*stored)) {
            throw Refusal(409, "La fiche du véhicule " + wanted.numero +
                                   " a été modifiée entre-temps. Actualisez avant de réessayer.");
        }
        // The live state follows the permanent one. The workshop check above must stay ahead of
        // this, or saving the form would take a vehicle out of the workshop. The kilometre counter
        // is not among the columns, so this form cannot alter it.
        c.Execute(
            "UPDATE vehicules SET modele = ?, categorie = ?, statut_permanent = ?, statut = ?, prochain_entretien = ?,"
            " affectation = ?, date_maj = ? WHERE id = ?",
            {wanted.modele, wanted.categorie, wanted.statutPermanent, wanted.statutPermanent, wanted.prochainEntretien,
             affectationGiven ? wanted.affectation : stored->affectation, ctx.Now(), stored->id});
        if (busFiles) SetBusFiles(c, stored->id, *busFiles);
        // `stored` still holds the values read before the update, so it supplies the earlier
        // state. Changing only the model, for example, adds no line to the log.
        if (wanted.statutPermanent != stored->statutPermanent) {
            Intervention i;
            i.vehicleId = stored->id;
            i.statutAvant = stored->statut;
            i.statutApres = wanted.statutPermanent;
            i.accountId = who.accountId;
            // The name comes from the session, like the account id, and not from the request body.
            i.responsable = who.nomAffiche;
            i.commentaire = "État modifié depuis la fiche du véhicule.";
            i.origine = kFromRecord;
            i.date = ctx.Now();
            RecordIntervention(c, i);
        }
        return Json{{"message", "Fiche du véhicule " + wanted.numero + " enregistrée."}};
    });
}

Json ReadHistory(Context& ctx, const http::Request& q) {
    ctx.sessions.Require(q, auth::Need::Administrateur);
    Json rows = Json::array();
    ctx.store.Read([&](store::Connection& c) {
        // The order of LatestInterventions is kept as it is; rows are only reshaped, with their
        // dates turned into French text.
        for (const auto& i : LatestInterventions(c, kHistoryRows)) {
            rows.push_back(Json{{"numero", i.numero},
                                {"statut_avant", i.statutAvant},
                                {"statut_apres", i.statutApres},
                                {"responsable", i.responsable},
                                {"commentaire", i.commentaire},
                                {"origine", i.origine},
                                {"date_evenement", FrenchDateTime(i.date)}});
        }
    });
    return Json{{"interventions", std::move(rows)}};
}

}  // namespace

void RegisterFleetRoutes(http::Router& router, Context& ctx) {
    // The check uses the connection it is handed, so it reads within whatever transaction its
    // caller has open.
    ctx.accountHooks.historyChecks.push_back(
        [](store::Connection& c, std::int64_t accountId) { return ActedInInterventions(c, accountId); });
    // The handlers keep a reference to `ctx`, which must outlive the router. Reads return their
    // JSON directly and are wrapped in http::Sync; writes take the Reply because ctx.Commit
    // answers through it.
    router.Get("/api/parc", http::Sync([&ctx](const http::Request& q) { return ReadFleet(ctx, q); }))
        .Post("/api/admin/parc/ajouter",
              [&ctx](const http::Request& q, const http::Reply& r) { AddVehicle(ctx, q, r); })
        .Post("/api/admin/parc/modifier",
              [&ctx](const http::Request& q, const http::Reply& r) { ModifyVehicle(ctx, q, r); })
        .Get("/api/admin/interventions/historique",
             http::Sync([&ctx](const http::Request& q) { return ReadHistory(ctx, q); }));
}

}  // namespace norvale::server::fleet
