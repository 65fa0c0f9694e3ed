/*
 * Serves the administrators' logbook pages: reading one vehicle's logbook, adding an operation,
 * setting the due item and announcing those reached. Each handler first requires an administrator,
 * then checks the input, and only then goes to the store, through a read or through a commit whose
 * callback returns the reply's JSON. Bad input and unknown vehicles leave by throwing a Refusal
 * with its HTTP status. Counters are rounded as the fleet shows them before they are compared or
 * recorded.
 */
#include <algorithm>
#include <map>

#include "cloud/server/app/free_text.h"
#include "cloud/server/app/text_rules.h"
#include "cloud/server/domains/fleet/vehicles.h"
#include "cloud/server/domains/logbook/logbook.h"
#include "cloud/server/domains/logbook/logbook_records.h"
#include "cloud/server/http/json_body.h"
#include "common/culture.h"

namespace norvale::server::logbook {

namespace {

using http::Json;
using http::Refusal;

// Caps what one reading returns; older operations stay in the table.
constexpr int kOperationRows = 200;
// Same upper bound as the CHECK on `km_cible`, so that an excessive target gets a clear 400 before
// reaching the database.
constexpr double kMaxKilometres = 100'000'000;

// Callers must go on with the returned text, not their input, because FindVehicle matches the
// number exactly: " 101 " gives "101", while "12" is refused as too short.
std::string CheckedFleetNumber(const std::string& text) {
    std::string numero = Trimmed(text);
    if (!fleet::IsFleetNumber(numero)) throw Refusal(400, "Numéro de parc invalide : 3 à 7 chiffres.");
    return numero;
}

// Called inside the store callbacks, so the vehicle is found on the same connection that then uses
// its id.
fleet::Vehicle KnownVehicle(store::Connection& c, const std::string& numero) {
    auto vehicle = fleet::FindVehicle(c, numero);
    if (!vehicle) throw Refusal(404, "Véhicule " + numero + " introuvable.");
    return *vehicle;
}

Json ReadLogbook(Context& ctx, const http::Request& q) {
    ctx.sessions.Require(q, auth::Need::Administrateur);
    const auto given = q.QueryParam("numero");
    if (!given) throw Refusal(400, "Paramètre « numero » manquant.");
    const std::string numero = CheckedFleetNumber(*given);
    const std::string today = IsoDate(ctx.Now());
    Json out;
    // The callback fills `out` by reference, which relies on Read having run it before returning.
    ctx.store.Read([&](store::Connection& c) {
        const auto v = KnownVehicle(c, numero);
        Json operations = Json::array();
        for (const auto& o : OperationsOf(c, v.id, kOperationRows)) {
            operations.push_back(Json{{"date_operation", FrenchDateTime(o.date)},
                                      {"type_operation", o.type},
                                      {"description", o.description},
                                      {"kilometrage", http::NumberValue(fleet::ShownKilometres(o.kilometrage))}});
        }
        const auto due = DueItemOf(c, v.id);
        // The alert is judged on the rounded counter, the one the page displays. A stored
        // 24,999.9996 shows as 25,000 and so reaches a target of 25,000; with the raw value the
        // page would seem to contradict itself.
        const double counter = fleet::ShownKilometres(v.kilometrageTotal);
        // Without a due item both targets are null, the comment is empty and AlertText says that
        // none is recorded. `prochain_entretien` comes from the fleet row and may hold a value
        // even when `km_cible` is null.
        Json vehicule{{"numero", v.numero},
                      {"modele", v.modele},
                      {"kilometrage_total", http::NumberValue(counter)},
                      {"prochain_entretien", http::NumberValue(fleet::ShownKilometres(v.prochainEntretien))},
                      {"km_cible", due && due->kmCible ? http::NumberValue(*due->kmCible) : Json(nullptr)},
                      {"date_cible", due && due->dateCible ? Json(*due->dateCible) : Json(nullptr)},
                      {"commentaire_echeance", due ? due->commentaire : std::string()},
                      {"alerte", AlertText(due, counter, today)}};
        out = Json{{"operations", std::move(operations)}, {"vehicule", std::move(vehicule)}};
    });
    return out;
}

void AddOperation(Context& ctx, const http::Request& q, const http::Reply& reply) {
    const auto who = ctx.sessions.Require(q, auth::Need::Administrateur);
    const Json body = http::ParseJsonObject(q);
    const std::string numero = CheckedFleetNumber(http::TextField(body, "numero"));
    const std::string type = http::TextField(body, "type_operation");
    // The comparison is exact, so "entretien" in lower case is refused. The accepted list is the
    // one the table's CHECK repeats; a new type has to be added to both.
    if (std::find(std::begin(kOperationTypes), std::end(kOperationTypes), type) == std::end(kOperationTypes)) {
        throw Refusal(400, "Type d’opération inconnu : Entretien, Reparation, Controle, Inspection ou Autre.");
    }
    const std::string description =
        FreeTextField(body, "description", 4, 500, "Description invalide : 4 à 500 caractères.");
    // Captures the checked values by copy, so the callback does not depend on the request or on
    // this function's locals.
    ctx.Commit(reply, [&ctx, who, numero, type, description](store::Connection& c) {
        const auto v = KnownVehicle(c, numero);
        Operation o;
        o.vehicleId = v.id;
        // Date and counter are taken here, not from the request: an operation is stamped with the
        // moment it is saved and the vehicle's counter at that time.
        o.date = ctx.Now();
        o.type = type;
        o.description = description;
        o.kilometrage = fleet::ShownKilometres(v.kilometrageTotal);
        o.accountId = who.accountId;
        InsertOperation(c, o);
        return Json{{"message", "Opération enregistrée dans le carnet du véhicule " + numero + "."}};
    });
}

// A due item replaces the vehicle's previous one. Its kilometre target also
// becomes the vehicle's `prochain_entretien`, so the fleet, the record form
// and the logbook show one next maintenance; a date alone leaves it as it is.
void SetDue(Context& ctx, const http::Request& q, const http::Reply& reply) {
    const auto who = ctx.sessions.Require(q, auth::Need::Administrateur);
    const Json body = http::ParseJsonObject(q);
    const std::string numero = CheckedFleetNumber(http::TextField(body, "numero"));
    DueItem d;
    d.kmCible = http::NullableField(body, "km_cible", http::NumberField);
    // Both bounds are accepted: 0 and 100,000,000 pass. The test is skipped when no counter target
    // was given.
    if (d.kmCible && (*d.kmCible < 0 || *d.kmCible > kMaxKilometres)) {
        throw Refusal(400, "Kilométrage cible invalide : de 0 à 100000000 km.");
    }
    d.dateCible = http::NullableField(body, "date_cible", http::TextField);
    if (d.dateCible && !IsCalendarDate(*d.dateCible)) {
        throw Refusal(400, "Date cible invalide : une date réelle AAAA-MM-JJ est attendue.");
    }
    // Mirrors the table's rule that a due item needs at least one target; either one alone is
    // enough.
    if (!d.kmCible && !d.dateCible) throw Refusal(400, "Renseignez un kilométrage ou une date valide.");
    d.commentaire = FreeTextField(body, "commentaire", 0, 250, "Commentaire invalide : 250 caractères au plus.");
    d.accountId = who.accountId;
    // `mutable` lets the callback complete its own copy of `d` with the vehicle's id and the time,
    // which are known only once it runs.
    ctx.Commit(reply, [&ctx, numero, d](store::Connection& c) mutable {
        const auto v = KnownVehicle(c, numero);
        d.vehicleId = v.id;
        d.dateMaj = ctx.Now();
        SetDueItem(c, d);
        // Done in the same commit as the due item, and with the same timestamp, so that the two
        // tables do not drift apart. It must stay conditional: a date-only item has no number to
        // write.
        if (d.kmCible) fleet::SetNextMaintenance(c, v.id, *d.kmCible, d.dateMaj);
        return Json{{"message", "Échéance d’entretien du véhicule " + numero + " enregistrée."}};
    });
}

std::string Km(double km) { return Culture::French().FormatGeneral(km) + " km"; }

// Reads every due item, and posts those reached in one message.
void PostAlerts(Context& ctx, const http::Request& q, const http::Reply& reply) {
    ctx.sessions.Require(q, auth::Need::Administrateur);
    // No field of the body is read; the call only parses it.
    http::ParseJsonObject(q);
    const std::string today = IsoDate(ctx.Now());
    std::vector<std::string> lines;
    ctx.store.Read([&](store::Connection& c) {
        std::map<std::int64_t, fleet::Vehicle> vehicles;
        // Loads the fleet once and indexes it by id, instead of querying the vehicle of each due
        // item.
        for (auto& v : fleet::ListVehicles(c)) vehicles.emplace(v.id, std::move(v));
        for (const auto& d : AllDueItems(c)) {
            const auto found = vehicles.find(d.vehicleId);
            if (found == vehicles.end()) continue;
            const auto& v = found->second;
            const double counter = fleet::ShownKilometres(v.kilometrageTotal);
            const Alert a = Evaluate(d, counter, today);
            // Past this point at least one target is reached. Evaluate sets a flag only when its
            // target exists, so the dereferences below need no check of their own.
            if (!a.Due()) continue;
            // With both targets reached and a comment, the parts join as "• Bus 104 (model) :
            // <counter> km pour une cible de <target> km, date cible <day> atteinte — <comment>".
            // The comma appears only between two reached targets.
            std::string line = "• Bus " + v.numero + " (" + v.modele + ") : ";
            if (a.kmReached) line += Km(counter) + " pour une cible de " + Km(*d.kmCible);
            if (a.kmReached && a.dateReached) line += ", ";
            if (a.dateReached) line += "date cible " + *d.dateCible + " atteinte";
            if (!d.commentaire.empty()) line += " — " + d.commentaire;
            lines.push_back(std::move(line));
        }
    });
    // The administrator still gets an answer when nothing is due, but no text is passed on to
    // announce. Nothing records what was announced, so another request lists the same items again
    // while they remain reached.
    if (lines.empty()) {
        ctx.Announce(reply, Json{{"message", "Aucune échéance d’entretien atteinte : rien à signaler."}}, std::nullopt);
        return;
    }
    std::string text = "Alertes entretien :";
    for (const auto& line : lines) text += "\n" + line;
    ctx.Announce(reply, Json{{"message", std::to_string(lines.size()) + " échéance(s) d’entretien atteinte(s)."}},
                 std::move(text));
}

}  // namespace

// The handlers hold `ctx` by reference, so it must outlive the router. The reading route returns
// its JSON and is wrapped in Sync; the others receive the reply and answer through Commit or
// Announce.
void RegisterLogbookRoutes(http::Router& router, Context& ctx) {
    using R = const http::Request&;
    using P = const http::Reply&;
    router.Get("/api/admin/carnet", http::Sync([&ctx](R q) { return ReadLogbook(ctx, q); }))
        .Post("/api/admin/carnet/operation", [&ctx](R q, P r) { AddOperation(ctx, q, r); })
        .Post("/api/admin/carnet/echeance", [&ctx](R q, P r) { SetDue(ctx, q, r); })
        .Post("/api/admin/carnet/alertes-discord", [&ctx](R q, P r) { PostAlerts(ctx, q, r); });
}

}  // namespace norvale::server::logbook
