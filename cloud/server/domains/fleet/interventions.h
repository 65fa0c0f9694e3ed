#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/server/store/store.h"

namespace norvale::server::fleet {

// Where a change of state came from: the vehicle's record, the workshop, or
// the processing of a fault report.
inline constexpr std::string_view kFromRecord = "parc";
inline constexpr std::string_view kFromWorkshop = "atelier";
inline constexpr std::string_view kFromReport = "signalement";

// One line of the interventions log: a change made by an administrator, with
// the states before and after. Driving states (services) are not logged here:
// services keep their own record.
struct Intervention {
    std::int64_t vehicleId = 0;
    std::string numero;  // read only
    std::string statutAvant;
    std::string statutApres;
    std::int64_t accountId = 0;  // the acting administrator
    std::string responsable;     // their display name at the time
    std::string commentaire;
    std::string_view origine = kFromRecord;
    std::int64_t date = 0;
};

void RecordIntervention(store::Connection& c, const Intervention& i);
// Newest first, at most `limit`.
std::vector<Intervention> LatestInterventions(store::Connection& c, int limit);
// True when the account acted in any logged intervention.
bool ActedInInterventions(store::Connection& c, std::int64_t accountId);

}  // namespace norvale::server::fleet
