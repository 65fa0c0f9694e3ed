#pragma once

#include <QString>
#include <QStringList>

#include "client/pages/page_ops.h"
#include "common/record/record.h"

namespace norvale::client {

// The fleet page ("fleet"; with cloud set, the administrator's "cloud"): the
// filtered fleet table the live refresh edits in place, and beside it the
// vehicle's record, read only for a driver, a record form for an administrator.
void Fleet(const PageContext& page, bool cloud);

// Page rules, open to the tests.
// The category codes and permanent states the record form offers.
const QStringList& FleetCategories();
const QStringList& PermanentStates();
// The permanent state a record form starts from: statut_permanent, or, in
// the demonstration only, statut when that is empty.
QString PermanentState(const Record& row, bool demo);
// Whether a record may be modified: known category and permanent state, not
// under live tracking, not in the workshop.
bool FleetEditAllowed(const Record& row, bool demo);

}  // namespace norvale::client
