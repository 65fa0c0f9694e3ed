/*
 * Stores driving services and reads them back, from opening to closing. The lookups share one
 * SELECT and one row mapper, so a Service comes back filled the same way whichever key found it. A
 * row is inserted open, advances through reports, and gives its kilometres to the vehicle's
 * counter only when it closes. RecordReport, TouchService and CloseService also update the Service
 * they are handed, so a route can answer from it without a second read. Transactions and ownership
 * checks are left to the callers.
 */
#include "cloud/server/domains/driving/services.h"

#include <algorithm>
#include <cmath>

#include "common/guid.h"
#include "common/text.h"

namespace norvale::server::driving {

namespace {

// FromRow reads these columns by position, so both must change together. The trailing space lets a
// WHERE clause be appended directly. Number and model come from the vehicle's current row, not
// from a copy taken at the start.
constexpr std::string_view kSelect =
    "SELECT s.id, s.service_id, s.compte_id, s.vehicule_id, v.numero, v.modele, s.numero_omsi, s.fichier_bus,"
    " s.conflit_confirme, s.statut, s.seq, s.km_local, s.date_debut, s.dernier_releve, s.date_fin, s.cloture"
    " FROM services s JOIN vehicules v ON v.id = s.vehicule_id ";

Service FromRow(const store::Row& r) {
    Service s;
    s.id = r.Int(0);
    s.serviceId = r.Text(1);
    s.accountId = r.Int(2);
    s.vehicleId = r.Int(3);
    s.numero = r.Text(4);
    s.modele = r.Text(5);
    s.numeroOmsi = r.Text(6);
    s.fichierBus = r.Text(7);
    s.conflitConfirme = r.Int(8) != 0;
    s.statut = r.Text(9);
    s.seq = r.Int(10);
    s.km = r.Real(11);
    s.dateDebut = r.Int(12);
    s.dernierReleve = r.Int(13);
    if (!r.IsNull(14)) s.dateFin = r.Int(14);
    s.cloture = r.Text(15);
    return s;
}

// Suits conditions that match one row at most; those used here rest on the unique `service_id` or
// on the partial unique indexes over open services.
std::optional<Service> One(store::Connection& c, std::string_view where, std::initializer_list<store::Param> params) {
    return c.QueryOne(std::string(kSelect) + std::string(where), params, FromRow);
}

}  // namespace

std::optional<Service> FindService(store::Connection& c, std::string_view serviceId) {
    return One(c, "WHERE s.service_id = ?", {serviceId});
}

// The locking clause holds the row until the transaction ends, so the `seq` and distance a route
// checks are still current when it writes.
std::optional<Service> LockService(store::Connection& c, std::string_view serviceId) {
    return One(c, std::string("WHERE s.service_id = ?") + std::string(c.ForUpdate()), {serviceId});
}

std::optional<Service> OpenServiceOfAccount(store::Connection& c, std::int64_t accountId) {
    return One(c, "WHERE s.compte_id = ? AND s.date_fin IS NULL", {accountId});
}

std::optional<Service> OpenServiceOfVehicle(store::Connection& c, std::int64_t vehicleId) {
    return One(c, "WHERE s.vehicule_id = ? AND s.date_fin IS NULL", {vehicleId});
}

std::vector<Service> OpenServices(store::Connection& c) {
    return c.QueryAll(std::string(kSelect) + "WHERE s.date_fin IS NULL", {}, FromRow);
}

// The id settles equal start dates, keeping the order and the cut at `limit` stable.
std::vector<Service> ServicesOfAccount(store::Connection& c, std::int64_t accountId, int limit) {
    return c.QueryAll(std::string(kSelect) + "WHERE s.compte_id = ? ORDER BY s.date_debut DESC, s.id DESC LIMIT ?",
                      {accountId, limit}, FromRow);
}

// Whatever lifecycle values the caller set are replaced. `date_fin` and `cloture` stay NULL, which
// makes the row open, so the unique indexes refuse a second open service for the same driver or
// vehicle.
Service InsertService(store::Connection& c, const Service& s, std::int64_t now) {
    Service out = s;
    out.statut = status::kEnService;
    out.seq = 0;
    out.km = 0;
    out.dateDebut = now;
    out.dernierReleve = now;
    out.dateFin.reset();
    out.cloture.clear();
    out.id = *c.QueryInt(
        "INSERT INTO services (service_id, compte_id, vehicule_id, numero_omsi, fichier_bus, conflit_confirme,"
        " statut, seq, km_local, date_debut, dernier_releve) VALUES (?, ?, ?, ?, ?, ?, ?, 0, 0, ?, ?) RETURNING id",
        {out.serviceId, out.accountId, out.vehicleId, out.numeroOmsi, out.fichierBus, out.conflitConfirme, out.statut,
         now, now});
    return out;
}

// `km` is the service's running total, not an increment: 1.2 then 1.6 stores 1.6. Nothing is
// checked here; sequence and distance must have been accepted beforehand.
void RecordReport(store::Connection& c, Service& s, std::int64_t seq, double km, std::string_view statut,
                  std::int64_t now) {
    s.seq = seq;
    s.km = km;
    s.statut = statut;
    // A clock that reads earlier must not move the last report back: with 1000 stored, 990 leaves
    // 1000.
    s.dernierReleve = std::max(s.dernierReleve, now);
    c.Execute("UPDATE services SET seq = ?, km_local = ?, statut = ?, dernier_releve = ? WHERE id = ?",
              {s.seq, s.km, s.statut, s.dernierReleve, s.id});
    // Comes after the fields are set, because closing adds `s.km` to the vehicle's counter.
    if (statut == status::kDisponible) CloseService(c, s, kClosedByReport, now);
}

void TouchService(store::Connection& c, Service& s, std::int64_t now) {
    if (now <= s.dernierReleve) return;
    s.dernierReleve = now;
    c.Execute("UPDATE services SET dernier_releve = ? WHERE id = ?", {now, s.id});
}

void CloseService(store::Connection& c, Service& s, std::string_view how, std::int64_t now) {
    // Only an open service reaches here (callers check), and the closing and
    // the counter change commit together: the counter grows exactly once.
    // "Open" is read off `cloture` (NULL exactly when `date_fin` is): said
    // with `date_fin IS NULL`, PostgreSQL may scan a partial index of every
    // open service instead of finding this one by its key, milliseconds a
    // closing when thousands of drivers end their services together.
    const auto closed =
        c.Execute("UPDATE services SET statut = ?, date_fin = ?, cloture = ? WHERE id = ? AND cloture IS NULL",
                  {status::kDisponible, now, how, s.id});
    // Zero rows means the service was already closed; throwing here keeps its kilometres from
    // being added twice.
    if (closed != 1) throw store::StoreError("Service " + s.serviceId + " déjà clôturé.");
    // Summed here rather than in SQL: the counter is rounded the way the
    // engine rounds the kilometres it reports.
    const auto total =
        c.QueryOne(std::string("SELECT kilometrage_total FROM vehicules WHERE id = ?") + std::string(c.ForUpdate()),
                   {s.vehicleId}, [](const store::Row& r) { return r.Real(0); });
    if (!total) throw store::StoreError("Véhicule du service " + s.serviceId + " introuvable.");
    c.Execute("UPDATE vehicules SET kilometrage_total = ?, date_maj = ? WHERE id = ?",
              {protocol::RoundKm(*total + s.km), now, s.vehicleId});
    s.statut = status::kDisponible;
    s.dateFin = now;
    s.cloture = how;
}

// Case is ignored but the listed spelling is returned, "en PAUSE" giving "En pause", as the
// table's CHECK and the comparisons with `kDisponible` need exact text.
std::optional<std::string_view> CanonicalStatus(std::string_view text) {
    const std::string lower = LowerInvariant(text);
    for (const auto word : status::kAll) {
        if (lower == LowerInvariant(word)) return word;
    }
    return std::nullopt;
}

// 36 characters is 32 digits plus 4 hyphens, so a braced form of 38 is refused. Rewriting the
// parsed value gives one spelling per identifier, which lookups by text depend on.
std::optional<std::string> CanonicalServiceId(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    const auto guid = Guid::Parse(text);
    if (!guid) return std::nullopt;
    return guid->Hyphenated();
}

}  // namespace norvale::server::driving
