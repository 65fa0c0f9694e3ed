/*
 * Writes and reads the interventions log through a connection the caller supplies. A row is stored
 * with the vehicle's id alone; the fleet number is joined in from `vehicules` when the log is
 * read, so RecordIntervention ignores `numero`.
 */
#include "cloud/server/domains/fleet/interventions.h"

namespace norvale::server::fleet {

void RecordIntervention(store::Connection& c, const Intervention& i) {
    c.Execute(
        "INSERT INTO interventions (vehicule_id, statut_avant, statut_apres, compte_id, responsable, commentaire,"
        " origine, date_evenement) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {i.vehicleId, i.statutAvant, i.statutApres, i.accountId, i.responsable, i.commentaire, i.origine, i.date});
}

std::vector<Intervention> LatestInterventions(store::Connection& c, int limit) {
    return c.QueryAll(
        "SELECT i.vehicule_id, v.numero, i.statut_avant, i.statut_apres, i.compte_id, i.responsable, i.commentaire,"
        " i.origine, i.date_evenement FROM interventions i JOIN vehicules v ON v.id = i.vehicule_id"
        " ORDER BY i.date_evenement DESC, i.id DESC LIMIT ?",
        {limit}, [](const store::Row& r) {
            Intervention i;
            i.vehicleId = r.Int(0);
            i.numero = r.Text(1);
            i.statutAvant = r.Text(2);
            i.statutApres = r.Text(3);
            i.accountId = r.Int(4);
            i.responsable = r.Text(5);
            i.commentaire = r.Text(6);
            const std::string origine = r.Text(7);
            // `origine` is a string_view, so it must point at one of the static constants: a view
            // of the local string would dangle once the lambda returns. A text matching none of
            // them leaves the default, kFromRecord.
            for (const auto known : {kFromRecord, kFromWorkshop, kFromReport}) {
                if (origine == known) i.origine = known;
            }
            i.date = r.Int(8);
            return i;
        });
}

bool ActedInInterventions(store::Connection& c, std::int64_t accountId) {
    return c.QueryInt("SELECT 1 FROM interventions WHERE compte_id = ? LIMIT 1", {accountId}).has_value();
}

}  // namespace norvale::server::fleet
