/*
 * Keeps the maintenance logbook's two tables and decides when a due item is reached. Operations
 * accumulate, while due items are keyed by vehicle, so setting one replaces the last. Evaluate
 * compares a due item with a counter and a day that the caller passes in, and AlertText turns its
 * result into a sentence; neither touches the store.
 */
#include "cloud/server/domains/logbook/logbook_records.h"

#include "cloud/server/domains/logbook/logbook.h"

namespace norvale::server::logbook {

void AddLogbookSchema(store::Schema& schema) {
    // Both tables refer to `vehicules` and `comptes`, which other tracks create. The last CHECK
    // demands at least one target, so a due item with neither a counter nor a day cannot be
    // stored.
    schema.Add("carnet", {{1, R"sql(
CREATE TABLE carnet_operations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  vehicule_id INTEGER NOT NULL REFERENCES vehicules (id),
  date_operation INTEGER NOT NULL,
  type_operation TEXT NOT NULL
    CHECK (type_operation IN ('Entretien', 'Reparation', 'Controle', 'Inspection', 'Autre')),
  description TEXT NOT NULL,
  kilometrage REAL NOT NULL CHECK (kilometrage >= 0),
  compte_id INTEGER REFERENCES comptes (id)
);
CREATE INDEX carnet_operations_vehicule ON carnet_operations (vehicule_id, date_operation);
CREATE TABLE carnet_echeances (
  vehicule_id INTEGER PRIMARY KEY REFERENCES vehicules (id),
  km_cible REAL CHECK (km_cible IS NULL OR (km_cible >= 0 AND km_cible <= 100000000)),
  date_cible TEXT CHECK (date_cible IS NULL OR length(date_cible) = 10),
  commentaire TEXT NOT NULL DEFAULT '',
  compte_id INTEGER REFERENCES comptes (id),
  date_maj INTEGER NOT NULL,
  CHECK (km_cible IS NOT NULL OR date_cible IS NOT NULL)
);
)sql"}});
}

namespace {

// Reads by position in the order of kDueColumns. NULL targets stay empty optionals, which keeps
// "no counter target" apart from a target of 0 km.
DueItem DueFromRow(const store::Row& r) {
    DueItem d;
    d.vehicleId = r.Int(0);
    if (!r.IsNull(1)) d.kmCible = r.Real(1);
    d.dateCible = r.OptionalText(2);
    d.commentaire = r.Text(3);
    // A row without an account comes back as 0.
    d.accountId = r.IsNull(4) ? 0 : r.Int(4);
    d.dateMaj = r.Int(5);
    return d;
}

constexpr std::string_view kDueColumns =
    "SELECT vehicule_id, km_cible, date_cible, commentaire, compte_id, date_maj FROM carnet_echeances ";

}  // namespace

void InsertOperation(store::Connection& c, const Operation& o) {
    c.Execute(
        "INSERT INTO carnet_operations (vehicule_id, date_operation, type_operation, description, kilometrage,"
        " compte_id) VALUES (?, ?, ?, ?, ?, ?)",
        {o.vehicleId, o.date, o.type, o.description, o.kilometrage, o.accountId});
}

std::vector<Operation> OperationsOf(store::Connection& c, std::int64_t vehicleId, int limit) {
    // The id settles the order of operations recorded in the same second, so the later insert
    // comes first.
    return c.QueryAll(
        "SELECT vehicule_id, date_operation, type_operation, description, kilometrage, compte_id"
        " FROM carnet_operations WHERE vehicule_id = ? ORDER BY date_operation DESC, id DESC LIMIT ?",
        {vehicleId, limit}, [](const store::Row& r) {
            Operation o;
            o.vehicleId = r.Int(0);
            o.date = r.Int(1);
            o.type = r.Text(2);
            o.description = r.Text(3);
            o.kilometrage = r.Real(4);
            o.accountId = r.IsNull(5) ? 0 : r.Int(5);
            return o;
        });
}

// On conflict each column takes the new value, NULL included. If a vehicle has a 30,000 km target
// and a date alone is then saved, `km_cible` becomes NULL: the old target is not merged in.
void SetDueItem(store::Connection& c, const DueItem& d) {
    c.Execute(
        "INSERT INTO carnet_echeances (vehicule_id, km_cible, date_cible, commentaire, compte_id, date_maj)"
        " VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (vehicule_id) DO UPDATE SET km_cible = excluded.km_cible,"
        " date_cible = excluded.date_cible, commentaire = excluded.commentaire, compte_id = excluded.compte_id,"
        " date_maj = excluded.date_maj",
        {d.vehicleId, d.kmCible, d.dateCible, d.commentaire, d.accountId, d.dateMaj});
}

std::optional<DueItem> DueItemOf(store::Connection& c, std::int64_t vehicleId) {
    return c.QueryOne(std::string(kDueColumns) + "WHERE vehicule_id = ?", {vehicleId}, DueFromRow);
}

std::vector<DueItem> AllDueItems(store::Connection& c) {
    return c.QueryAll(std::string(kDueColumns) + "ORDER BY vehicule_id", {}, DueFromRow);
}

Alert Evaluate(const DueItem& d, double counter, std::string_view today) {
    Alert a;
    // Without a target the test is false and the optional is not read. With a target of 30,000, a
    // counter of 30,000 is reached and 29,999.9 is not; a target of 0 is reached at once, as
    // counters start at 0.
    a.kmReached = d.kmCible && counter >= *d.kmCible;
    // Both are "yyyy-MM-dd": as text they sort as the days do.
    a.dateReached = d.dateCible && std::string_view(*d.dateCible) <= today;
    return a;
}

std::string AlertText(const std::optional<DueItem>& d, double counter, std::string_view today) {
    if (!d) return "Aucune échéance enregistrée.";
    const Alert a = Evaluate(*d, counter, today);
    // The joint case must come first, because either single test below would also match it.
    if (a.kmReached && a.dateReached) return "Entretien à faire : kilométrage et date cibles atteints.";
    if (a.kmReached) return "Entretien à faire : kilométrage cible atteint.";
    if (a.dateReached) return "Entretien à faire : date cible atteinte.";
    return "Échéance non atteinte.";
}

}  // namespace norvale::server::logbook
