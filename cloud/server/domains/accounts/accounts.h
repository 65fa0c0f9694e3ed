/*
 * Declares the three groups of account routes and one call that registers them together. The
 * profile and session handlers keep a reference to the context, so it must outlive the router they
 * are registered with.
 */
#pragma once

#include "cloud/server/app/context.h"
#include "cloud/server/http/router.h"
#include "cloud/server/store/schema.h"

namespace norvale::server::accounts {

// /api/login, /api/logout, /api/admin/verifier, /api/me
void RegisterSessionRoutes(http::Router& router, Context& ctx);
// /api/me/profil, /api/me/mot-de-passe
void RegisterProfileRoutes(http::Router& router, Context& ctx);
// /api/admin/conducteurs…, /api/admin/administrateurs…
void RegisterAccountAdminRoutes(http::Router& router, Context& ctx);

inline void RegisterAccountRoutes(http::Router& router, Context& ctx) {
    RegisterSessionRoutes(router, ctx);
    RegisterProfileRoutes(router, ctx);
    RegisterAccountAdminRoutes(router, ctx);
}

}  // namespace norvale::server::accounts
