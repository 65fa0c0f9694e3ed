#pragma once

#include "cloud/server/app/context.h"
#include "cloud/server/http/router.h"

namespace norvale::server::fleet {

// /api/parc, /api/admin/parc/ajouter, /api/admin/parc/modifier
void RegisterFleetRoutes(http::Router& router, Context& ctx);

}  // namespace norvale::server::fleet
