#pragma once

#include "cloud/server/app/context.h"
#include "cloud/server/app/domains.h"
#include "cloud/server/http/router.h"
#include "cloud/server/store/schema.h"

namespace norvale::server::logbook {

// Each vehicle's maintenance logbook: its operations and its next due item
// (track "carnet", after the fleet's).
void AddLogbookSchema(store::Schema& schema);

// /api/admin/carnet?numero=, /api/admin/carnet/operation,
// /api/admin/carnet/echeance, /api/admin/carnet/alertes-discord
void RegisterLogbookRoutes(http::Router& router, Context& ctx);

// Logbooks of vehicles 101 and 104, the latter with a due item passed.
void SeedDemoLogbook(store::Connection& c, const DemoSeed& seed);

}  // namespace norvale::server::logbook
