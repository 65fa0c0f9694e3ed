#pragma once

#include "cloud/server/app/context.h"
#include "cloud/server/app/domains.h"
#include "cloud/server/http/router.h"
#include "cloud/server/store/schema.h"

namespace norvale::server::workshop {

// The register of workshop visits (track "atelier", after the fleet and
// driving tracks).
void AddWorkshopSchema(store::Schema& schema);

// /api/admin/atelier, /api/admin/atelier/entree, /api/admin/atelier/sortie
void RegisterWorkshopRoutes(http::Router& router, Context& ctx);

// The demonstration company's visits: vehicle 104 in the workshop, 103 back from it.
void SeedDemoWorkshop(store::Connection& c, const DemoSeed& seed);

}  // namespace norvale::server::workshop
