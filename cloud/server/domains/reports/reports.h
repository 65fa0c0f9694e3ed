#pragma once

#include "cloud/server/app/context.h"
#include "cloud/server/app/domains.h"
#include "cloud/server/http/router.h"
#include "cloud/server/store/schema.h"

namespace norvale::server::reports {

// Drivers' fault reports (track "signalements", after the fleet's).
void AddReportSchema(store::Schema& schema);

// /api/signalements, /api/admin/signalements, /api/admin/signalements/traiter;
// a driver who reported a fault is kept, never deleted.
void RegisterReportRoutes(http::Router& router, Context& ctx);

// A few reports of the first driver in each processing state.
void SeedDemoReports(store::Connection& c, const DemoSeed& seed);

}  // namespace norvale::server::reports
