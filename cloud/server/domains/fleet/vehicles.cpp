/*
 * Stores the fleet's vehicles and their bus files, and turns a vehicle into the JSON the fleet
 * page shows. Both readers share one column list and one row mapper, then add the bus files from
 * the second table. InsertVehicle writes the row first and hands its id to SetBusFiles, which
 * normalises each name. Nothing here opens a transaction, so a caller that needs the row and its
 * files to change together must provide one.
 */
#include "cloud/server/domains/fleet/vehicles.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "cloud/server/app/text_rules.h"
#include "cloud/server/http/json_body.h"
#include "common/protocol.h"
#include "common/text.h"

namespace norvale::server::fleet {

void AddFleetSchema(store::Schema& schema) {
    // The CHECK lists repeat kCategories and kPermanentStates, so a new value needs both the
    // constant and a schema step. `statut` has no such list because it also holds states set
    // elsewhere, such as kWorkshopState. Bus files are deleted with their vehicle, while an
    // intervention has no cascade and blocks the deletion where foreign keys are enforced.
    schema.Add("parc", {{1, R"sql(
CREATE TABLE vehicules (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  numero TEXT NOT NULL UNIQUE,
  modele TEXT NOT NULL,
  categorie TEXT NOT NULL CHECK (categorie IN ('standards', 'articules', 'interurbains', 'reserve')),
  statut_permanent TEXT NOT NULL CHECK (statut_permanent IN ('Disponible', 'Immobilise', 'A verifier')),
  statut TEXT NOT NULL,
  kilometrage_total REAL NOT NULL DEFAULT 0 CHECK (kilometrage_total >= 0),
  prochain_entretien REAL NOT NULL DEFAULT 0 CHECK (prochain_entretien >= 0),
  affectation TEXT NOT NULL DEFAULT '',
  date_creation INTEGER NOT NULL,
  date_maj INTEGER NOT NULL
);
CREATE TABLE vehicule_fichiers_bus (
  vehicule_id INTEGER NOT NULL REFERENCES vehicules (id) ON DELETE CASCADE,
  fichier_bus TEXT NOT NULL,
  PRIMARY KEY (vehicule_id, fichier_bus)
);
CREATE INDEX vehicule_fichiers_bus_fichier ON vehicule_fichiers_bus (fichier_bus);
)sql"},
                        {2, R"sql(
CREATE TABLE interventions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  vehicule_id INTEGER NOT NULL REFERENCES vehicules (id),
  statut_avant TEXT NOT NULL,
  statut_apres TEXT NOT NULL,
  compte_id INTEGER NOT NULL REFERENCES comptes (id),
  responsable TEXT NOT NULL,
  commentaire TEXT NOT NULL DEFAULT '',
  origine TEXT NOT NULL CHECK (origine IN ('parc', 'atelier', 'signalement')),
  date_evenement INTEGER NOT NULL
);
CREATE INDEX interventions_date ON interventions (date_evenement, id);
CREATE INDEX interventions_compte ON interventions (compte_id);
)sql"}});
}

namespace {

// FromRow reads these columns by position: reorder them here and the indexes there must follow.
// The trailing space lets each query append its own WHERE or ORDER BY.
constexpr std::string_view kColumns =
    "SELECT id, numero, modele, categorie, statut_permanent, statut, kilometrage_total, prochain_entretien,"
    " affectation, date_maj FROM vehicules ";

// Leaves `fichiersBus` empty, since the files live in another table; ListVehicles and FindVehicle
// fill it afterwards.
Vehicle FromRow(const store::Row& r) {
    Vehicle v;
    v.id = r.Int(0);
    v.numero = r.Text(1);
    v.modele = r.Text(2);
    v.categorie = r.Text(3);
    v.statutPermanent = r.Text(4);
    v.statut = r.Text(5);
    v.kilometrageTotal = r.Real(6);
    v.prochainEntretien = r.Real(7);
    v.affectation = r.Text(8);
    v.dateMaj = r.Int(9);
    return v;
}

std::vector<std::string> BusFiles(store::Connection& c, std::int64_t id) {
    std::vector<std::string> out;
    c.Query("SELECT fichier_bus FROM vehicule_fichiers_bus WHERE vehicule_id = ? ORDER BY fichier_bus", {id},
            [&](const store::Row& r) { out.push_back(r.Text(0)); });
    return out;
}

// Kilometres travel as numbers with at most three decimals: sums of reports
// must not show binary noise such as 10018.700000000001.
double Metres(double km) { return protocol::RoundHalfEven(km, 3); }

}  // namespace

std::vector<Vehicle> ListVehicles(store::Connection& c) {
    std::vector<Vehicle> out;
    // Holds positions in `out`, not pointers, because the vector may move its elements as it
    // grows.
    std::unordered_map<std::int64_t, std::size_t> byId;
    c.Query(std::string(kColumns) + "ORDER BY length(numero), numero", {}, [&](const store::Row& r) {
        byId[r.Int(0)] = out.size();
        out.push_back(FromRow(r));
    });
    // One query for every vehicle's files, not one per vehicle.
    c.Query("SELECT vehicule_id, fichier_bus FROM vehicule_fichiers_bus ORDER BY fichier_bus", {},
            [&](const store::Row& r) {
                const auto found = byId.find(r.Int(0));
                // Rows arrive sorted by file name across the whole fleet, so each vehicle's list
                // ends up in the same order BusFiles would give. A file whose vehicle is not in
                // the first result is skipped.
                if (found != byId.end()) out[found->second].fichiersBus.push_back(r.Text(1));
            });
    return out;
}

std::optional<Vehicle> FindVehicle(store::Connection& c, std::string_view numero) {
    auto out = c.QueryOne(std::string(kColumns) + "WHERE numero = ?", {numero}, FromRow);
    if (out) out->fichiersBus = BusFiles(c, out->id);
    return out;
}

std::int64_t InsertVehicle(store::Connection& c, const Vehicle& v, std::int64_t now) {
    // Looked up before inserting so that a duplicate is answered with a readable 409; the UNIQUE
    // constraint on `numero` remains behind it.
    if (c.QueryInt("SELECT 1 FROM vehicules WHERE numero = ?", {v.numero})) {
        throw http::Refusal(409, "Le véhicule " + v.numero + " existe déjà : son numéro ne sera jamais remplacé.");
    }
    // An empty `statut` starts out as the permanent state. RETURNING gives the new id, which the
    // bus file rows need as their foreign key, hence the order of the two writes.
    const auto id = c.QueryInt(
        "INSERT INTO vehicules (numero, modele, categorie, statut_permanent, statut, kilometrage_total,"
        " prochain_entretien, affectation, date_creation, date_maj) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id",
        {v.numero, v.modele, v.categorie, v.statutPermanent, v.statut.empty() ? v.statutPermanent : v.statut,
         v.kilometrageTotal, v.prochainEntretien, v.affectation, now, now});
    SetBusFiles(c, *id, v.fichiersBus);
    return *id;
}

// Replaces the whole set: files absent from the list are removed, and an empty list removes them
// all. Names are compared after normalising, so "Bus\A.bus" and "bus/a.bus" both become
// "bus/a.bus" and the second is dropped by OR IGNORE instead of failing on the primary key.
// `date_maj` is not touched.
void SetBusFiles(store::Connection& c, std::int64_t vehicleId, const std::vector<std::string>& files) {
    c.Execute("DELETE FROM vehicule_fichiers_bus WHERE vehicule_id = ?", {vehicleId});
    for (const auto& f : files) {
        c.Execute("INSERT OR IGNORE INTO vehicule_fichiers_bus (vehicule_id, fichier_bus) VALUES (?, ?)",
                  {vehicleId, NormalisedOmsiText(f)});
    }
}

void SetCurrentState(store::Connection& c, std::int64_t vehicleId, std::string_view statut, std::int64_t now) {
    // An id that matches no row updates nothing, so callers look the vehicle up first if they need
    // to know it exists.
    c.Execute("UPDATE vehicules SET statut = ?, date_maj = ? WHERE id = ?", {statut, now, vehicleId});
}

void SetNextMaintenance(store::Connection& c, std::int64_t vehicleId, double km, std::int64_t now) {
    // A negative `km` is stopped by the column's CHECK, not here.
    c.Execute("UPDATE vehicules SET prochain_entretien = ?, date_maj = ? WHERE id = ?", {km, now, vehicleId});
}

double ShownKilometres(double km) { return Metres(km); }

// Rounds the kilometres for display only; the stored values keep their full precision. The id and
// the bus files are left out of the row.
http::Json VehicleRow(const Vehicle& v) {
    return http::Json{{"numero", v.numero},
                      {"modele", v.modele},
                      {"categorie", v.categorie},
                      {"statut", v.statut},
                      {"statut_permanent", v.statutPermanent},
                      {"kilometrage_total", http::NumberValue(Metres(v.kilometrageTotal))},
                      {"prochain_entretien", http::NumberValue(Metres(v.prochainEntretien))},
                      {"affectation", v.affectation},
                      {"suivi_live", 0},
                      {"ma_conduite", 0}};
}

std::string NormalisedOmsiText(std::string_view text) {
    std::string out = LowerInvariant(Trimmed(text));
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

bool IsFleetNumber(std::string_view text) {
    // Leading zeros pass and count, since numbers are stored and compared as text: "0101" and
    // "101" are two different vehicles. Surrounding spaces fail the test, so callers trim first.
    return text.size() >= 3 && text.size() <= 7 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace norvale::server::fleet
