/*
 * Serves the fault report API: a driver files reports and lists their own, while an administrator
 * lists the latest from all drivers and moves a report through its states. Both writes check the
 * session and the body first, then hand CommitAnnounced a closure that looks up the rows, refuses
 * or writes, and returns the answer together with the text to announce. In these closures the
 * refusals come before the first write. Processing also records an intervention on the vehicle, in
 * the same closure as the state change.
 */
#include <algorithm>

#include "cloud/server/app/free_text.h"
#include "cloud/server/app/text_rules.h"
#include "cloud/server/domains/fleet/interventions.h"
#include "cloud/server/domains/fleet/vehicles.h"
#include "cloud/server/domains/reports/fault_reports.h"
#include "cloud/server/domains/reports/reports.h"
#include "cloud/server/http/json_body.h"
#include "common/guid.h"

namespace norvale::server::reports {

namespace {

using http::Json;
using http::Refusal;

// Reports one list returns, latest first: the dashboard counts the open ones
// among them ("100 max").
constexpr int kListRows = 100;

// An unknown code is returned as its own label. The result may then view the caller's text, so it
// must not outlive the argument; CategoryLabels copies it at once.
std::string_view Label(std::string_view code) {
    for (const auto& c : kCategories) {
        if (c.code == code) return c.label;
    }
    return code;
}

// Categories go out as stored codes, not as labels. The driver's identifier is added just for the
// administrator's list.
Json ReportRow(const FaultReport& r, bool withDriver) {
    Json row{{"id", r.id},
             {"numero", r.numero},
             {"gravite", r.gravite},
             {"statut", r.statut},
             {"date_creation", FrenchDateTime(r.dateCreation)},
             {"commentaire", r.commentaire},
             {"categories", r.categories},
             {"compte_rendu", r.compteRendu}};
    if (withDriver) row["identifiant"] = r.identifiant;
    return row;
}

Json ListOwn(Context& ctx, const http::Request& q) {
    const auto who = ctx.sessions.Require(q, auth::Need::Conducteur);
    Json rows = Json::array();
    ctx.store.Read([&](store::Connection& c) {
        // The account comes from the session, not from the request, which limits a driver to their
        // own reports.
        for (const auto& r : LatestReports(c, who.accountId, kListRows)) rows.push_back(ReportRow(r, false));
    });
    return Json{{"signalements", std::move(rows)}};
}

Json ListAll(Context& ctx, const http::Request& q) {
    ctx.sessions.Require(q, auth::Need::Administrateur);
    Json rows = Json::array();
    ctx.store.Read([&](store::Connection& c) {
        // An empty account means no filter on the driver.
        for (const auto& r : LatestReports(c, std::nullopt, kListRows)) rows.push_back(ReportRow(r, true));
    });
    return Json{{"signalements", std::move(rows)}};
}

// The ticked categories, at least one, each once, put in table order.
std::vector<std::string> CategoriesField(const Json& body) {
    const auto found = body.find("categories");
    if (found == body.end() || found->is_null()) throw Refusal(400, "Champ « categories » manquant.");
    if (!found->is_array()) throw Refusal(400, "Champ « categories » : liste attendue.");
    if (found->empty()) throw Refusal(400, "Cochez au moins une anomalie constatée.");
    // One flag for each entry of kCategories. Ticking by index finds duplicates and also sorts:
    // "Freinage" then "Moteur / propulsion" sets flags 1 and 0, and the loop below returns "Moteur
    // / propulsion" first. SameContent compares the lists element by element, so without this
    // order a resend with the boxes listed differently would look like another report.
    std::vector<bool> ticked(std::size(kCategories), false);
    for (const auto& item : *found) {
        if (!item.is_string()) throw Refusal(400, "Champ « categories » : liste de textes attendue.");
        const auto code = item.get<std::string>();
        const auto* match = std::find_if(std::begin(kCategories), std::end(kCategories),
                                         [&](const Category& c) { return c.code == code; });
        if (match == std::end(kCategories)) throw Refusal(400, "Anomalie inconnue : cochez les cases du formulaire.");
        const auto index = static_cast<std::size_t>(match - std::begin(kCategories));
        if (ticked[index]) throw Refusal(400, "Anomalie cochée deux fois : « " + code + " ».");
        ticked[index] = true;
    }
    std::vector<std::string> codes;
    for (std::size_t i = 0; i < ticked.size(); ++i) {
        if (ticked[i]) codes.emplace_back(kCategories[i].code);
    }
    return codes;
}

std::string CategoryLabels(const std::vector<std::string>& codes) {
    std::string out;
    for (const auto& code : codes) out += (out.empty() ? "" : ", ") + std::string(Label(code));
    return out;
}

// Shared by the first answer and by a resend, so both carry the same message and id.
Json CreatedAnswer(const FaultReport& r) {
    return Json{{"message", "Signalement enregistré pour le véhicule " + r.numero + "."}, {"id", r.id}};
}

// Files a report for the driver of the session. Everything that depends on the body alone is
// checked before the commit; the resend check, the vehicle lookup and the insert run together
// inside it.
void Create(Context& ctx, const http::Request& q, const http::Reply& reply) {
    const auto who = ctx.sessions.Require(q, auth::Need::Conducteur);
    const Json body = http::ParseJsonObject(q);
    FaultReport r;
    r.accountId = who.accountId;
    r.numero = Trimmed(http::TextField(body, "numero"));
    if (!fleet::IsFleetNumber(r.numero)) throw Refusal(400, "Numéro de parc invalide : 3 à 7 chiffres.");
    r.gravite = http::TextField(body, "gravite");
    if (std::find(std::begin(kGravities), std::end(kGravities), r.gravite) == std::end(kGravities)) {
        throw Refusal(400, "Gravité inconnue : Mineure, Importante ou Critique.");
    }
    r.categories = CategoriesField(body);
    r.commentaire = FreeTextField(body, "commentaire", 0, 1000, "Description invalide : 1000 caractères au plus.");
    const std::string requete = http::TextField(body, "requete_id");
    // The length test admits just the 36-character spelling with hyphens. Storing the canonical
    // form lets FindByRequest match a resend by plain text comparison.
    const auto guid = requete.size() == 36 ? Guid::Parse(requete) : std::nullopt;
    if (!guid) throw Refusal(400, "Champ « requete_id » : identifiant de requête (GUID) attendu.");
    r.requeteId = guid->Hyphenated();

    // The closure owns copies of the driver and the report, and is mutable because it fills in the
    // vehicle id and the new report id.
    ctx.CommitAnnounced(reply, [&ctx, who, r](store::Connection& c) mutable {
        // A resend after a lost answer: the same answer, nothing stored and
        // nothing announced a second time.
        if (auto first = FindByRequest(c, r.accountId, r.requeteId)) {
            // The vehicle is compared by fleet number, as r.vehicleId is still 0 at this point.
            // The same identifier with other content is refused rather than answered as if the new
            // content had been stored.
            if (!first->SameContent(r)) {
                throw Refusal(409,
                              "Cette demande a déjà été enregistrée avec un autre contenu : consultez Mes "
                              "signalements avant de recommencer.");
            }
            return Announced{CreatedAnswer(*first), std::nullopt};
        }
        const auto vehicle = fleet::FindVehicle(c, r.numero);
        if (!vehicle) throw Refusal(404, "Véhicule " + r.numero + " introuvable.");
        r.vehicleId = vehicle->id;
        r.id = InsertReport(c, r, ctx.Now());
        std::string text = "Signalement de panne : bus " + vehicle->numero + " (" + vehicle->modele + "), gravité " +
                           r.gravite + ".\nAnomalies : " + CategoryLabels(r.categories);
        // The description is optional, so its line is left out when empty.
        if (!r.commentaire.empty()) text += "\nDescription : " + r.commentaire;
        text += "\nConducteur : " + who.nomAffiche;
        return Announced{CreatedAnswer(r), std::move(text)};
    });
}

// Moves a report to "En cours" or "Resolu" and logs the step as an intervention. The vehicle's own
// state is not touched here.
void Process(Context& ctx, const http::Request& q, const http::Reply& reply) {
    const auto who = ctx.sessions.Require(q, auth::Need::Administrateur);
    const Json body = http::ParseJsonObject(q);
    const std::int64_t id = http::RowIdField(body, "ticket_id");
    const std::string statutText = http::TextField(body, "statut");
    // Points at one of the constants rather than into statutText, so the view copied into the
    // closure below stays valid after this function returns.
    std::string_view statut;
    if (statutText == kInProgress) {
        statut = kInProgress;
    } else if (statutText == kResolved) {
        statut = kResolved;
    } else {
        throw Refusal(400, "Statut inconnu : En cours ou Resolu.");
    }
    const std::string compteRendu =
        FreeTextField(body, "commentaire", 0, 500, "Compte-rendu invalide : 500 caractères au plus.");
    // A comment may be empty for "En cours", but closing a report needs an account of what was
    // done: 4 characters are refused, 5 pass.
    if (statut == kResolved && TextLength(compteRendu) < 5) {
        throw Refusal(400, "Compte-rendu de 5 caractères au moins pour résoudre un signalement.");
    }

    ctx.CommitAnnounced(reply, [&ctx, who, id, statut, compteRendu](store::Connection& c) {
        // The state is read inside the write, so the checks below judge the report as it stands at
        // that moment rather than as the administrator's list showed it.
        const auto report = FindReport(c, id);
        if (!report) throw Refusal(404, "Signalement introuvable.");
        // Forward only: Nouveau, then En cours, then Resolu.
        if (report->statut == kResolved) throw Refusal(409, "Ce signalement est déjà résolu.");
        // Just "En cours" can match here, since a resolved report was refused above. "Nouveau" to
        // "Resolu" passes directly.
        if (report->statut == statut) throw Refusal(409, "Ce signalement est déjà « En cours ».");
        const auto now = ctx.Now();
        SetProcessing(c, report->id, statut, compteRendu, now);
        fleet::Intervention i;
        i.vehicleId = report->vehicleId;
        // These two fields hold the report's states, not the vehicle's. `report` was loaded before
        // SetProcessing and still has the former one.
        i.statutAvant = report->statut;
        i.statutApres = statut;
        i.accountId = who.accountId;
        i.responsable = who.nomAffiche;
        i.commentaire = compteRendu;
        i.origine = fleet::kFromReport;
        i.date = now;
        fleet::RecordIntervention(c, i);
        std::string text = "Signalement du bus " + report->numero + " (" + report->gravite + ") : « " + report->statut +
                           " » → « " + std::string(statut) + " ».";
        if (!compteRendu.empty()) text += "\nCompte-rendu : " + compteRendu;
        text += "\nResponsable : " + who.nomAffiche;
        return Announced{Json{{"message", "Signalement du bus " + report->numero + " : « " + std::string(statut) +
                                              " » enregistré."}},
                         std::move(text)};
    });
}

}  // namespace

// The handlers and the history check keep no copy of the context: the handlers hold a reference to
// it, so it must outlive the router.
void RegisterReportRoutes(http::Router& router, Context& ctx) {
    // Reports are the company's record of a driver's fault declarations.
    ctx.accountHooks.historyChecks.push_back(
        [](store::Connection& c, std::int64_t accountId) { return AccountHasReports(c, accountId); });
    using R = const http::Request&;
    using P = const http::Reply&;
    // The reads return their Json and are wrapped in http::Sync; the writes take the reply
    // themselves and pass it on to CommitAnnounced.
    router.Get("/api/signalements", http::Sync([&ctx](R q) { return ListOwn(ctx, q); }))
        .Post("/api/signalements", [&ctx](R q, P r) { Create(ctx, q, r); })
        .Get("/api/admin/signalements", http::Sync([&ctx](R q) { return ListAll(ctx, q); }))
        .Post("/api/admin/signalements/traiter", [&ctx](R q, P r) { Process(ctx, q, r); });
}

}  // namespace norvale::server::reports
