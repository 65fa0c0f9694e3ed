/*
 * Keeps drivers' fault reports in the signalements table and reads them back with the driver's and
 * the vehicle's details joined in. The report reads share one SELECT head, and FromRow turns its
 * columns into a FaultReport by position. A report goes in as "Nouveau", and SetProcessing later
 * overwrites its state and processing comment without checking the order of states, which stays
 * with the caller. The functions work on the connection they are given and open no transaction
 * themselves.
 */
#include "cloud/server/domains/reports/fault_reports.h"

#include "cloud/server/domains/reports/reports.h"

namespace norvale::server::reports {

// The CHECK lists spell out the gravities and states again as SQL literals, so a text changed in
// kGravities or the state constants must change in the schema too, or inserts and updates fail.
void AddReportSchema(store::Schema& schema) {
    // A driver's request identifier names one report: the form sends the
    // same one again after a lost answer.
    schema.Add("signalements", {{1, R"sql(
CREATE TABLE signalements (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  compte_id INTEGER NOT NULL REFERENCES comptes (id),
  requete_id TEXT NOT NULL,
  vehicule_id INTEGER NOT NULL REFERENCES vehicules (id),
  gravite TEXT NOT NULL CHECK (gravite IN ('Mineure', 'Importante', 'Critique')),
  categories TEXT NOT NULL CHECK (categories <> ''),
  commentaire TEXT NOT NULL DEFAULT '',
  statut TEXT NOT NULL CHECK (statut IN ('Nouveau', 'En cours', 'Resolu')),
  compte_rendu TEXT NOT NULL DEFAULT '',
  date_creation INTEGER NOT NULL,
  date_maj INTEGER NOT NULL,
  UNIQUE (compte_id, requete_id)
);
CREATE INDEX signalements_date ON signalements (date_creation, id);
)sql"}});
}

namespace {

// Ends with a space so that callers can append WHERE or ORDER BY directly.
constexpr std::string_view kSelect =
    "SELECT s.id, s.compte_id, c.identifiant, c.nom_affiche, s.requete_id, s.vehicule_id, v.numero, v.modele,"
    " s.gravite, s.categories, s.commentaire, s.statut, s.compte_rendu, s.date_creation"
    " FROM signalements s JOIN comptes c ON c.id = s.compte_id JOIN vehicules v ON v.id = s.vehicule_id ";

// Categories travel through the database as one text, codes joined by "|"
// (no code holds one).
std::string Joined(const std::vector<std::string>& codes) {
    // An empty list gives an empty text, which the table's CHECK on categories refuses.
    std::string out;
    for (const auto& code : codes) out += (out.empty() ? "" : "|") + code;
    return out;
}

// Reverses Joined: "Freinage|Autre" gives two codes. Empty pieces are dropped, so an empty text
// gives an empty list rather than one empty code.
std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto bar = text.find('|', start);
        const auto end = bar == std::string::npos ? text.size() : bar;
        if (end > start) out.push_back(text.substr(start, end - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return out;
}

// The indexes 0 to 13 follow the column order of kSelect; a column inserted there shifts those
// after it.
FaultReport FromRow(const store::Row& r) {
    FaultReport f;
    f.id = r.Int(0);
    f.accountId = r.Int(1);
    f.identifiant = r.Text(2);
    f.nomAffiche = r.Text(3);
    f.requeteId = r.Text(4);
    f.vehicleId = r.Int(5);
    f.numero = r.Text(6);
    f.modele = r.Text(7);
    f.gravite = r.Text(8);
    f.categories = Split(r.Text(9));
    f.commentaire = r.Text(10);
    f.statut = r.Text(11);
    f.compteRendu = r.Text(12);
    f.dateCreation = r.Int(13);
    return f;
}

}  // namespace

std::optional<FaultReport> FindReport(store::Connection& c, std::int64_t id) {
    return c.QueryOne(std::string(kSelect) + "WHERE s.id = ?", {id}, FromRow);
}

// The UNIQUE pair allows one row at most. The identifier is compared as text, so it must be in the
// canonical form that was stored.
std::optional<FaultReport> FindByRequest(store::Connection& c, std::int64_t accountId, std::string_view requeteId) {
    return c.QueryOne(std::string(kSelect) + "WHERE s.compte_id = ? AND s.requete_id = ?", {accountId, requeteId},
                      FromRow);
}

std::vector<FaultReport> LatestReports(store::Connection& c, std::optional<std::int64_t> accountId, int limit) {
    if (accountId) {
        return c.QueryAll(
            std::string(kSelect) + "WHERE s.compte_id = ? ORDER BY s.date_creation DESC, s.id DESC LIMIT ?",
            {*accountId, limit}, FromRow);
    }
    // The id settles the order of reports created in the same second.
    return c.QueryAll(std::string(kSelect) + "ORDER BY s.date_creation DESC, s.id DESC LIMIT ?", {limit}, FromRow);
}

bool AccountHasReports(store::Connection& c, std::int64_t accountId) {
    return c.QueryInt("SELECT 1 FROM signalements WHERE compte_id = ? LIMIT 1", {accountId}).has_value();
}

// Ignores the state held in r and writes kNew. Creation and update dates both start at `now`.
std::int64_t InsertReport(store::Connection& c, const FaultReport& r, std::int64_t now) {
    return *c.QueryInt(
        "INSERT INTO signalements (compte_id, requete_id, vehicule_id, gravite, categories, commentaire, statut,"
        " date_creation, date_maj) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id",
        {r.accountId, r.requeteId, r.vehicleId, r.gravite, Joined(r.categories), r.commentaire, kNew, now, now});
}

// Replaces the previous processing comment, even with an empty one; an unknown id changes no row.
void SetProcessing(store::Connection& c, std::int64_t id, std::string_view statut, const std::string& compteRendu,
                   std::int64_t now) {
    c.Execute("UPDATE signalements SET statut = ?, compte_rendu = ?, date_maj = ? WHERE id = ?",
              {statut, compteRendu, now, id});
}

}  // namespace norvale::server::reports
