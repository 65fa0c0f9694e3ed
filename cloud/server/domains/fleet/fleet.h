#pragma once

#include "cloud/server/app/context.h"
#include "cloud/server/http/router.h"

namespace norvale::server::fleet {

// /api/parc, /api/admin/parc/ajouter, /api/admin/parc/modifier,
// /api/admin/interventions/historique; the interventions log keeps an
// administrator who acted in it from being deleted.
void RegisterFleetRoutes(http::Router& router, Context& ctx);

}  // namespace norvale::server::fleet
