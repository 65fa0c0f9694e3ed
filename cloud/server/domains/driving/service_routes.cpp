#include <algorithm>
#include <cmath>
#include <set>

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

// Services listed by the statistics, latest first.
constexpr int kStatisticsRows = 100;
// Far beyond any service; keeps sums and counters finite.
constexpr double kMaxServiceKm = 100'000;

std::string ServiceIdField(const Json& body) {
    const auto id = CanonicalServiceId(http::TextField(body, "service_id"));
    if (!id) throw Refusal(400, "Champ « service_id » : identifiant de service (GUID) attendu.");
    return *id;
}

// The account's service, locked for the write, or the refusal for another
// account's or an unknown one.
Service OwnService(store::Connection& c, const std::string& serviceId, std::int64_t accountId) {
    auto s = LockService(c, serviceId);
    if (!s) throw Refusal(404, "Service inconnu : il n’a jamais été ouvert sur ce Cloud.");
    if (s->accountId != accountId) throw Refusal(403, "Ce service appartient à un autre compte.");
    return *s;
}

// --- start ------------------------------------------------------------------

struct StartRequest {
    std::string serviceId;
    OmsiPair pair;
    std::string numeroParc;
    bool conflitConfirme = false;

    bool SameAs(const Service& s) const {
        return s.numeroOmsi == pair.numeroOmsi && s.fichierBus == pair.fichierBus && s.numero == numeroParc &&
               s.conflitConfirme == conflitConfirme;
    }
};

// The engine checks every field of this answer; `numero` is compared as text
// with the fleet number it sent.
Json StartAnswer(const Service& s) {
    return Json{{"service_id", s.serviceId},
                {"statut", std::string(status::kEnService)},
                {"seq", 0},
                {"numero", s.numero},
                {"km_local", 0}};
}

Json StartService(Context& ctx, store::Connection& c, std::int64_t accountId, const StartRequest& r) {
    const auto now = ctx.Now();
    // Starts of one driver wait for each other, whichever server instance
    // took them: a start resent to another instance then finds the first.
    c.QueryInt(std::string("SELECT id FROM comptes WHERE id = ?") + std::string(c.ForUpdate()), {accountId});
    // The engine sends the identical request again when an answer was lost:
    // while nothing has been reported yet it gets the same answer back.
    if (auto same = FindService(c, r.serviceId)) {
        if (same->accountId != accountId)
            throw Refusal(409, "Identifiant de service déjà utilisé par un autre compte.");
        if (!r.SameAs(*same))
            throw Refusal(409, "Identifiant de service déjà utilisé pour une autre prise de service.");
        if (!same->Open() || same->seq != 0) {
            throw Refusal(409, "Ce service a déjà commencé ses relevés : sa prise ne peut pas être renvoyée.");
        }
        TouchService(c, *same, now);
        return StartAnswer(*same);
    }

    if (auto other = OpenServiceOfAccount(c, accountId)) {
        throw Refusal(409, "Un autre service est déjà ouvert sur votre compte (véhicule " + other->numero +
                               ") : terminez-le ou clôturez-le d’abord.");
    }
    // Two drivers taking one vehicle through two instances: the second waits
    // here for the first's commit, then reads the vehicle and its service.
    c.QueryInt(std::string("SELECT id FROM vehicules WHERE numero = ?") + std::string(c.ForUpdate()), {r.numeroParc});
    const auto vehicle = fleet::FindVehicle(c, r.numeroParc);
    if (!vehicle) throw Refusal(404, "Véhicule " + r.numeroParc + " introuvable.");
    if (vehicle->statut != fleet::kAvailableState) {
        throw Refusal(409, "Véhicule " + vehicle->numero + " indisponible (état « " + vehicle->statut + " »).");
    }
    if (OpenServiceOfVehicle(c, vehicle->id)) {
        throw Refusal(409, "Véhicule " + vehicle->numero + " déjà en service avec un autre conducteur.");
    }
    std::set<std::string> matches;
    for (const auto& a : ApplicableAssociations(c, accountId, r.pair)) matches.insert(a.numero);
    if (!matches.contains(vehicle->numero)) {
        throw Refusal(409, "Ce bus OMSI n’est pas associé au véhicule " + vehicle->numero + " pour votre compte.");
    }
    if (matches.size() > 1 && !r.conflitConfirme) {
        throw Refusal(409, "Plusieurs véhicules sont associés à ce bus OMSI : confirmez votre choix.");
    }

    Service s;
    s.serviceId = r.serviceId;
    s.accountId = accountId;
    s.vehicleId = vehicle->id;
    s.numero = vehicle->numero;
    s.modele = vehicle->modele;
    s.numeroOmsi = r.pair.numeroOmsi;
    s.fichierBus = r.pair.fichierBus;
    s.conflitConfirme = r.conflitConfirme;
    return StartAnswer(InsertService(c, s, now));
}

void Start(Context& ctx, const http::Request& q, const http::Reply& reply) {
    const auto who = ctx.sessions.Require(q, auth::Need::Conducteur);
    const Json body = http::ParseJsonObject(q);
    StartRequest r;
    r.serviceId = ServiceIdField(body);
    r.pair = PairFromBody(body);
    r.numeroParc = http::TextField(body, "numero_parc");
    if (body.contains("conflit_confirme") && !body["conflit_confirme"].is_null()) {
        r.conflitConfirme = http::BoolField(body, "conflit_confirme");
    }
    ctx.CommitInOrderOf(who.accountId, reply, [&ctx, account = who.accountId, r](store::Connection& c) {
        return StartService(ctx, c, account, r);
    });
}

// --- reports ----------------------------------------------------------------

struct Report {
    std::string serviceId;
    std::int64_t seq = 0;
    double km = 0;
    std::string statut;

    bool Repeats(const Service& s) const { return s.seq > 0 && seq == s.seq && km == s.km && statut == s.statut; }
};

// Every field the engine echo-checks, as stored: a repeated report gets
// exactly the answer its first copy got.
Json ReportAnswer(const Service& s) {
    return Json{{"service_id", s.serviceId},
                {"seq", s.seq},
                {"statut", s.statut},
                {"km_local", http::NumberValue(s.km)},
                {"numero", s.numero}};
}

// The usual report (this driver's open service, the next number, a distance
// that neither falls nor jumps) in one statement, checked exactly as below;
// its answer, or nothing when the report needs the full reading. "Open" is
// read off `cloture`, NULL exactly when `date_fin` is (a rule of the table):
// said with `date_fin IS NULL`, PostgreSQL may take the partial indexes of
// open services and, on statistics gathered while few were open, scan all of
// them for every report instead of finding the one by its identifier.
std::optional<Json> AdvanceInOneStatement(store::Connection& c, std::int64_t accountId, const Report& r,
                                          std::int64_t now) {
    if (r.statut == status::kDisponible) return std::nullopt;  // the final report also closes the service
    return c.QueryOne(
        "UPDATE services SET seq = ?, km_local = ?, statut = ?,"
        " dernier_releve = CASE WHEN dernier_releve > ? THEN dernier_releve ELSE ? END"
        " WHERE service_id = ? AND compte_id = ? AND cloture IS NULL AND seq = ?"
        " AND km_local <= ? AND ? <= km_local + ? + ?"
        " RETURNING (SELECT numero FROM vehicules WHERE vehicules.id = services.vehicule_id)",
        {r.seq, r.km, r.statut, now, now, r.serviceId, accountId, r.seq - 1, r.km, r.km, protocol::kReportStepKm,
         protocol::kKmTolerance},
        [&](const store::Row& row) {
            return Json{{"service_id", r.serviceId},
                        {"seq", r.seq},
                        {"statut", r.statut},
                        {"km_local", http::NumberValue(r.km)},
                        {"numero", row.Text(0)}};
        });
}

Json AcceptReport(Context& ctx, store::Connection& c, std::int64_t accountId, const Report& r) {
    const auto now = ctx.Now();
    if (auto answer = AdvanceInOneStatement(c, accountId, r, now)) return std::move(*answer);
    Service s = OwnService(c, r.serviceId, accountId);
    if (!s.Open()) {
        // The answer to the final report may have been lost: its copy is
        // acknowledged again; nothing else reaches a closed service.
        if (s.cloture == kClosedByReport && r.Repeats(s)) return ReportAnswer(s);
        throw Refusal(409, "Service déjà clôturé : plus aucun relevé n’est accepté.");
    }
    if (r.Repeats(s)) {
        TouchService(c, s, now);
        return ReportAnswer(s);
    }
    if (r.seq == s.seq) {
        throw Refusal(409, "Relevé n° " + std::to_string(r.seq) + " déjà reçu avec d’autres valeurs.");
    }
    if (r.seq != s.seq + 1) {
        throw Refusal(409, "Relevé hors séquence : n° " + std::to_string(s.seq + 1) + " attendu.");
    }
    if (r.km < s.km) throw Refusal(409, "Kilométrage en baisse refusé : le total confirmé ne diminue jamais.");
    if (r.km > s.km + protocol::kReportStepKm + protocol::kKmTolerance) {
        throw Refusal(409, "Kilométrage invraisemblable : 0,4 km au plus au-delà du total confirmé par relevé.");
    }
    RecordReport(c, s, r.seq, r.km, r.statut, now);
    return ReportAnswer(s);
}

void ReportRoute(Context& ctx, const http::Request& q, const http::Reply& reply) {
    const auto who = ctx.sessions.Require(q, auth::Need::Conducteur);
    const Json body = http::ParseJsonObject(q);
    Report r;
    r.serviceId = ServiceIdField(body);
    r.seq = http::IntegerField(body, "seq");
    if (r.seq < 1) throw Refusal(400, "Champ « seq » : entier positif attendu.");
    r.km = http::NumberField(body, "km_local");
    if (r.km < 0 || r.km > kMaxServiceKm) throw Refusal(400, "Champ « km_local » : de 0 à 100000 km.");
    const auto statut = CanonicalStatus(http::TextField(body, "statut"));
    if (!statut) throw Refusal(400, "Statut inconnu : En service, En pause, A verifier ou Disponible.");
    r.statut = *statut;
    ctx.CommitInOrderOf(who.accountId, reply, [&ctx, account = who.accountId, r](store::Connection& c) {
        return AcceptReport(ctx, c, account, r);
    });
}

// --- recovery ---------------------------------------------------------------

Json ListLocked(Context& ctx, const http::Request& q) {
    const auto who = ctx.sessions.Require(q, auth::Need::Conducteur);
    const auto now = ctx.Now();
    Json rows = Json::array();
    ctx.store.Read([&](store::Connection& c) {
        if (auto s = OpenServiceOfAccount(c, who.accountId)) {
            rows.push_back(Json{{"service_id", s->serviceId},
                                {"numero", s->numero},
                                {"modele", s->modele},
                                {"statut", s->statut},
                                {"seq", s->seq},
                                {"km_local", http::NumberValue(s->km)},
                                {"recuperable", s->Recoverable(now) ? 1 : 0},
                                {"dernier_releve", FrenchDateTimeSeconds(s->dernierReleve)}});
        }
    });
    return Json{{"services", std::move(rows)}};
}

Json ClosedAnswer(const Service& s) {
    return Json{{"service_id", s.serviceId},
                {"statut", std::string(status::kDisponible)},
                {"numero", s.numero},
                {"km_local", http::NumberValue(s.km)},
                {"message", "Service du véhicule " + s.numero + " clôturé."}};
}

void Recover(Context& ctx, const http::Request& q, const http::Reply& reply) {
    const auto who = ctx.sessions.Require(q, auth::Need::Conducteur);
    const Json body = http::ParseJsonObject(q);
    const std::string serviceId = ServiceIdField(body);
    if (!http::BoolField(body, "confirmer")) throw Refusal(400, "Confirmation requise pour clôturer le service.");
    ctx.CommitInOrderOf(who.accountId, reply, [&ctx, account = who.accountId, serviceId](store::Connection& c) {
        Service s = OwnService(c, serviceId, account);
        // Closing is idempotent: a closing whose answer was lost is asked again.
        if (!s.Open()) return ClosedAnswer(s);
        if (!s.Recoverable(ctx.Now())) {
            throw Refusal(409, "Service encore actif : il se clôture après 30 s sans relevé.");
        }
        CloseService(c, s, kClosedByRecovery, ctx.Now());
        return ClosedAnswer(s);
    });
}

// --- statistics -------------------------------------------------------------

std::string Etat(const Service& s) {
    if (s.Open()) return s.statut;
    return s.cloture == kClosedByRecovery ? "Cloture" : "Termine";
}

Json Statistics(Context& ctx, const http::Request& q) {
    const auto who = ctx.sessions.Require(q, auth::Need::Conducteur);
    Json out;
    ctx.store.Read([&](store::Connection& c) {
        std::int64_t count = 0;
        std::int64_t finished = 0;
        double km = 0;
        c.Query("SELECT count(*), count(date_fin), COALESCE(SUM(km_local), 0) FROM services WHERE compte_id = ?",
                {who.accountId}, [&](const store::Row& r) {
                    count = r.Int(0);
                    finished = r.Int(1);
                    km = r.Real(2);
                });
        Json rows = Json::array();
        for (const auto& s : ServicesOfAccount(c, who.accountId, kStatisticsRows)) {
            rows.push_back(Json{{"numero", s.numero},
                                {"modele", s.modele},
                                {"km_local", http::NumberValue(protocol::RoundKm(s.km))},
                                {"date_debut", FrenchDateTime(s.dateDebut)},
                                {"date_maj", FrenchDateTime(s.dateFin.value_or(s.dernierReleve))},
                                {"etat", Etat(s)}});
        }
        out = Json{{"nombre_services", count},
                   {"km_total", http::NumberValue(protocol::RoundKm(km))},
                   {"services_termines", finished},
                   {"services", std::move(rows)}};
    });
    return out;
}

}  // namespace

void RegisterServiceRoutes(http::Router& router, Context& ctx) {
    using R = const http::Request&;
    using P = const http::Reply&;
    router
        // A driver's start and his report every 10 s are the busiest routes,
        // and each waits on nothing but the session's read before its write
        // is queued.
        .Post(
            protocol::kRouteService, [&ctx](R q, P r) { Start(ctx, q, r); }, http::Runs::Inline)
        .Post(
            protocol::kRouteTelemetrie, [&ctx](R q, P r) { ReportRoute(ctx, q, r); }, http::Runs::Inline)
        .Get(protocol::kRouteRecuperation, http::Sync([&ctx](R q) { return ListLocked(ctx, q); }))
        .Post(protocol::kRouteRecuperation, [&ctx](R q, P r) { Recover(ctx, q, r); })
        .Get("/api/conducteur/statistiques", http::Sync([&ctx](R q) { return Statistics(ctx, q); }));
}

}  // namespace norvale::server::driving
