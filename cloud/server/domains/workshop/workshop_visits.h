#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cloud/server/store/store.h"

namespace norvale::server::workshop {

// A vehicle's stay in the workshop: open from its entry until its exit is
// recorded. While open, the vehicle's current state is "Atelier"; its
// permanent state comes back at the exit.
struct Visit {
    std::int64_t id = 0;
    std::int64_t vehicleId = 0;
    std::string numero;  // read only
    std::string modele;  // read only
    std::int64_t dateEntree = 0;
    std::string motifEntree;
    std::optional<std::int64_t> dateSortie;
    std::optional<std::string> commentaireSortie;

    bool Open() const { return !dateSortie; }
};

std::optional<Visit> FindVisit(store::Connection& c, std::int64_t id);
std::optional<Visit> OpenVisitOfVehicle(store::Connection& c, std::int64_t vehicleId);
// Every open visit (latest entry first), then the latest `closedLimit` closed ones.
std::vector<Visit> RegisterRows(store::Connection& c, int closedLimit);

// Returns the new visit's id.
std::int64_t InsertVisit(store::Connection& c, std::int64_t vehicleId, const std::string& motif, std::int64_t accountId,
                         std::int64_t now);
// Refusal-free: the caller has checked the visit is open.
void CloseVisit(store::Connection& c, std::int64_t id, const std::string& commentaire, std::int64_t accountId,
                std::int64_t now);

}  // namespace norvale::server::workshop
