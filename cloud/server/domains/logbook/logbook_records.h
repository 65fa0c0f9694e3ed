#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/server/store/store.h"

namespace norvale::server::logbook {

// Operation types, stored as the maintenance page sends them.
inline constexpr std::string_view kOperationTypes[] = {"Entretien", "Reparation", "Controle", "Inspection", "Autre"};

struct Operation {
    std::int64_t vehicleId = 0;
    std::int64_t date = 0;
    std::string type;
    std::string description;
    double kilometrage = 0;  // the vehicle's counter when it was recorded
    std::int64_t accountId = 0;
};

// The next maintenance of a vehicle: a counter reading, a day, or both;
// whichever comes first makes it due. One per vehicle, replaced when set again.
struct DueItem {
    std::int64_t vehicleId = 0;
    std::optional<double> kmCible;
    std::optional<std::string> dateCible;  // "yyyy-MM-dd"
    std::string commentaire;
    std::int64_t accountId = 0;
    std::int64_t dateMaj = 0;
};

void InsertOperation(store::Connection& c, const Operation& o);
// Newest first, at most `limit`.
std::vector<Operation> OperationsOf(store::Connection& c, std::int64_t vehicleId, int limit);

void SetDueItem(store::Connection& c, const DueItem& d);
std::optional<DueItem> DueItemOf(store::Connection& c, std::int64_t vehicleId);
std::vector<DueItem> AllDueItems(store::Connection& c);

// What the logbook says of a due item against the vehicle's counter and the
// day (both reached at equality): one of a few fixed texts.
struct Alert {
    bool kmReached = false;
    bool dateReached = false;
    bool Due() const { return kmReached || dateReached; }
};
Alert Evaluate(const DueItem& d, double counter, std::string_view today);
std::string AlertText(const std::optional<DueItem>& d, double counter, std::string_view today);

}  // namespace norvale::server::logbook
