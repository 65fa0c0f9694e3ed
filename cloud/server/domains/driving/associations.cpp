/*
 * Reads and writes the links between OMSI buses and fleet vehicles, and each driver's
 * identification mode. The list queries share one SELECT, one order and one row mapper, and differ
 * in their WHERE clause. PairFromBody normalises incoming text first, because the lookups compare
 * it exactly in SQL. The two ApplicableAssociations overloads apply one mode rule, to the full
 * list and to a single bus, so a change to either must be made in both.
 */
#include "cloud/server/domains/driving/associations.h"

#include <set>

#include "cloud/server/app/text_rules.h"
#include "cloud/server/domains/fleet/vehicles.h"
#include "cloud/server/http/json_body.h"

namespace norvale::server::driving {

namespace {

using http::Json;
using http::Refusal;

// The engine's limits for an identification it accepts as valid.
constexpr std::size_t kMaxNumeroOmsi = 32;
constexpr std::size_t kMaxFichierBus = 300;

// FromRow reads these columns by position, 0 to 6, so the two change together. The trailing space
// keeps the appended WHERE apart.
constexpr std::string_view kSelect =
    "SELECT a.id, a.vehicule_id, v.numero, v.modele, a.numero_omsi, a.fichier_bus, a.compte_id IS NOT NULL"
    " FROM associations a JOIN vehicules v ON v.id = a.vehicule_id ";
// Sorting by length first puts "99" before "101", which plain text order would reverse.
constexpr std::string_view kOrder = " ORDER BY length(v.numero), v.numero, a.numero_omsi, a.fichier_bus";

Association FromRow(const store::Row& r) {
    Association a;
    a.id = r.Int(0);
    a.vehicleId = r.Int(1);
    a.numero = r.Text(2);
    a.modele = r.Text(3);
    a.pair = {r.Text(4), r.Text(5)};
    a.personal = r.Int(6) != 0;
    return a;
}

}  // namespace

OmsiPair PairFromBody(const Json& body) {
    // Normalising comes before the checks, so a path ending in ".BUS" is accepted as ".bus", and a
    // number made only of blanks becomes empty and is refused.
    OmsiPair p{fleet::NormalisedOmsiText(http::TextField(body, "numero_omsi")),
               fleet::NormalisedOmsiText(http::TextField(body, "fichier_bus"))};
    if (p.numeroOmsi.empty() || TextLength(p.numeroOmsi) > kMaxNumeroOmsi || HasControlCharacters(p.numeroOmsi)) {
        throw Refusal(400, "Numéro OMSI invalide : 1 à 32 caractères.");
    }
    const bool busSuffix = p.fichierBus.size() >= 4 && p.fichierBus.ends_with(".bus");
    if (!busSuffix || TextLength(p.fichierBus) > kMaxFichierBus || HasControlCharacters(p.fichierBus)) {
        throw Refusal(400, "Fichier .bus invalide : chemin terminé par .bus, 300 caractères au plus.");
    }
    return p;
}

std::string ModeOf(store::Connection& c, std::int64_t accountId) {
    return c.QueryText("SELECT mode FROM modes_identification WHERE compte_id = ?", {accountId})
        .value_or(std::string(kModeAutomatique));
}

// compte_id is the primary key, so the first choice inserts and later ones overwrite the same row.
// The table's CHECK rejects a mode outside the three known ones.
void SetMode(store::Connection& c, std::int64_t accountId, std::string_view mode, std::int64_t now) {
    c.Execute(
        "INSERT INTO modes_identification (compte_id, mode, date_maj) VALUES (?, ?, ?)"
        " ON CONFLICT (compte_id) DO UPDATE SET mode = excluded.mode, date_maj = excluded.date_maj",
        {accountId, mode, now});
}

std::vector<Association> CommonAssociations(store::Connection& c) {
    return c.QueryAll(std::string(kSelect) + "WHERE a.compte_id IS NULL" + std::string(kOrder), {}, FromRow);
}

std::vector<Association> PersonalAssociations(store::Connection& c, std::int64_t accountId) {
    return c.QueryAll(std::string(kSelect) + "WHERE a.compte_id = ?" + std::string(kOrder), {accountId}, FromRow);
}

std::vector<Association> ApplicableAssociations(store::Connection& c, std::int64_t accountId) {
    const std::string mode = ModeOf(c, accountId);
    std::vector<Association> out;
    // In "commun" mode out stays empty, so the set below is empty too and no common row is
    // filtered out.
    if (mode != kModeCommun) out = PersonalAssociations(c, accountId);
    if (mode == kModePersonnel) return out;
    std::set<std::pair<std::string, std::string>> personalBuses;
    for (const auto& a : out) personalBuses.emplace(a.pair.numeroOmsi, a.pair.fichierBus);
    for (auto& a : CommonAssociations(c)) {
        // With a personal row tying bus 101 to vehicle 103, a common row for the same number and
        // file is dropped, while one for bus 205 is kept. Common rows follow the personal ones, so
        // the merged list is not in fleet-number order overall.
        if (!personalBuses.contains({a.pair.numeroOmsi, a.pair.fichierBus})) out.push_back(std::move(a));
    }
    return out;
}

std::vector<Association> CommonAssociationsOf(store::Connection& c, const OmsiPair& pair) {
    return c.QueryAll(std::string(kSelect) + "WHERE a.compte_id IS NULL AND a.numero_omsi = ? AND a.fichier_bus = ?" +
                          std::string(kOrder),
                      {pair.numeroOmsi, pair.fichierBus}, FromRow);
}

// May return several vehicles for one bus; StartService then asks the driver to confirm the
// choice.
std::vector<Association> ApplicableAssociations(store::Connection& c, std::int64_t accountId, const OmsiPair& pair) {
    const std::string mode = ModeOf(c, accountId);
    std::vector<Association> out;
    if (mode != kModeCommun) {
        out = c.QueryAll(std::string(kSelect) + "WHERE a.compte_id = ? AND a.numero_omsi = ? AND a.fichier_bus = ?" +
                             std::string(kOrder),
                         {accountId, pair.numeroOmsi, pair.fichierBus}, FromRow);
    }
    // A personal association of this bus takes precedence over the common ones.
    if (mode == kModePersonnel || !out.empty()) return out;
    return CommonAssociationsOf(c, pair);
}

// The id is not sent out, which is why ModifyCommon finds its row again by fleet number and pair.
Json AssociationRow(const Association& a) {
    return Json{{"numero", a.numero},
                {"numero_omsi", a.pair.numeroOmsi},
                {"fichier_bus", a.pair.fichierBus},
                {"modele", a.modele}};
}

}  // namespace norvale::server::driving
