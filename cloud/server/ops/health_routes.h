#pragma once

#include "cloud/server/app/context.h"
#include "cloud/server/http/router.h"
#include "cloud/server/store/schema.h"

namespace norvale::server::ops {

// The table the readiness probe writes to.
void AddHealthSchema(store::Schema& schema);

// GET /healthz: the process answers (liveness). GET /readyz: a write reaches
// the disk (readiness; the result of a probe at most a second old), 503
// otherwise. Both public, for load balancers and
// supervisors; they tell nothing about the data.
void RegisterHealthRoutes(http::Router& router, Context& ctx);

}  // namespace norvale::server::ops
