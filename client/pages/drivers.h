#pragma once

#include <optional>

#include "common/record/record.h"

namespace norvale::client {

class PageServices;

// The deletion body of a driver row: `id` as a JSON integer, `identifiant`,
// `date_creation` exactly as received (null when absent) and `confirmer`.
// Nothing when the row's id does not read as a whole number above 0.
std::optional<Record> DriverDeletionBody(const Record& row);
// The row with its `etat_affiche` and `verifie_affiche`.
Record ShownDriver(Record row);

// Page "drivers".
void Drivers(PageServices& pages);

}  // namespace norvale::client
