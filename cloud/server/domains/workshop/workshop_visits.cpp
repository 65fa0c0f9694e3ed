/*
 * Keeps the register of workshop stays in the passages_atelier table: its schema, the reads that
 * turn rows into Visit values, and the two writes that open and close a stay. Every read appends
 * its own WHERE clause to one shared SELECT and maps rows through FromRow. InsertVisit leaves the
 * exit columns null and CloseVisit fills them once. Neither write touches the vehicle's statut,
 * which is left to the caller.
 */
#include "cloud/server/domains/workshop/workshop_visits.h"

#include "cloud/server/domains/workshop/workshop.h"

namespace norvale::server::workshop {

// The CHECK ties the exit date to the exit comment: both null or both set. The unique index covers
// open rows only, so a vehicle can have many closed visits but one open. The final INSERT reads
// vehicules, so that table must exist before this step runs; the rows it adds have no
// compte_entree.
void AddWorkshopSchema(store::Schema& schema) {
    // One open visit per vehicle, also enforced by the database. Vehicles
    // already standing in the workshop when the register appears get an
    // open visit, so that their exit can be recorded like any other.
    schema.Add("atelier", {{1, R"sql(
CREATE TABLE passages_atelier (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  vehicule_id INTEGER NOT NULL REFERENCES vehicules (id),
  date_entree INTEGER NOT NULL,
  motif_entree TEXT NOT NULL,
  compte_entree INTEGER REFERENCES comptes (id),
  date_sortie INTEGER,
  commentaire_sortie TEXT,
  compte_sortie INTEGER REFERENCES comptes (id),
  CHECK ((date_sortie IS NULL) = (commentaire_sortie IS NULL))
);
CREATE UNIQUE INDEX passages_atelier_ouvert ON passages_atelier (vehicule_id) WHERE date_sortie IS NULL;
CREATE INDEX passages_atelier_sortie ON passages_atelier (date_sortie);
CREATE INDEX passages_atelier_comptes ON passages_atelier (compte_entree, compte_sortie);
INSERT INTO passages_atelier (vehicule_id, date_entree, motif_entree)
  SELECT id, date_maj, 'Entrée antérieure au registre de l’atelier' FROM vehicules WHERE statut = 'Atelier';
)sql"}});
}

namespace {

// FromRow reads these columns by position, so a change of order here must be made there too. The
// trailing space lets callers append their WHERE directly.
constexpr std::string_view kSelect =
    "SELECT p.id, p.vehicule_id, v.numero, v.modele, p.date_entree, p.motif_entree, p.date_sortie,"
    " p.commentaire_sortie FROM passages_atelier p JOIN vehicules v ON v.id = p.vehicule_id ";

Visit FromRow(const store::Row& r) {
    Visit v;
    v.id = r.Int(0);
    v.vehicleId = r.Int(1);
    v.numero = r.Text(2);
    v.modele = r.Text(3);
    v.dateEntree = r.Int(4);
    v.motifEntree = r.Text(5);
    // A null exit date stays an empty optional, which is what Visit::Open() tests.
    if (!r.IsNull(6)) v.dateSortie = r.Int(6);
    v.commentaireSortie = r.OptionalText(7);
    return v;
}

}  // namespace

std::optional<Visit> FindVisit(store::Connection& c, std::int64_t id) {
    return c.QueryOne(std::string(kSelect) + "WHERE p.id = ?", {id}, FromRow);
}

// Yields one row at most, thanks to the partial unique index on open visits.
std::optional<Visit> OpenVisitOfVehicle(store::Connection& c, std::int64_t vehicleId) {
    return c.QueryOne(std::string(kSelect) + "WHERE p.vehicule_id = ? AND p.date_sortie IS NULL", {vehicleId}, FromRow);
}

// Two queries, because open and closed visits sort on different dates and only the closed ones are
// limited: with 3 open visits and a closedLimit of 50, at most 53 rows come back.
std::vector<Visit> RegisterRows(store::Connection& c, int closedLimit) {
    auto rows = c.QueryAll(std::string(kSelect) + "WHERE p.date_sortie IS NULL ORDER BY p.date_entree DESC, p.id DESC",
                           {}, FromRow);
    auto closed = c.QueryAll(
        std::string(kSelect) + "WHERE p.date_sortie IS NOT NULL ORDER BY p.date_sortie DESC, p.id DESC LIMIT ?",
        {closedLimit}, FromRow);
    rows.insert(rows.end(), closed.begin(), closed.end());
    return rows;
}

// A second open visit for the same vehicle breaks the unique index, so the insert itself fails.
std::int64_t InsertVisit(store::Connection& c, std::int64_t vehicleId, const std::string& motif, std::int64_t accountId,
                         std::int64_t now) {
    return *c.QueryInt(
        "INSERT INTO passages_atelier (vehicule_id, date_entree, motif_entree, compte_entree) VALUES (?, ?, ?, ?)"
        " RETURNING id",
        {vehicleId, now, motif, accountId});
}

void CloseVisit(store::Connection& c, std::int64_t id, const std::string& commentaire, std::int64_t accountId,
                std::int64_t now) {
    // The date_sortie IS NULL condition keeps a second exit from overwriting the first. An id that
    // is unknown or already closed updates 0 rows and throws below.
    const auto closed = c.Execute(
        "UPDATE passages_atelier SET date_sortie = ?, commentaire_sortie = ?, compte_sortie = ?"
        " WHERE id = ? AND date_sortie IS NULL",
        {now, commentaire, accountId, id});
    if (closed != 1) throw store::StoreError("Passage atelier " + std::to_string(id) + " déjà clôturé.");
}

}  // namespace norvale::server::workshop
