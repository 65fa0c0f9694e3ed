#pragma once

#include "cloud/server/app/context.h"
#include "cloud/server/app/domains.h"
#include "cloud/server/http/router.h"
#include "cloud/server/store/schema.h"

namespace norvale::server::driving {

// OMSI associations, identification modes and services (tables of the track
// "conduite", which refers to the accounts and the fleet).
void AddDrivingSchema(store::Schema& schema);

// /api/conducteur/synchronisation, /api/conducteur/associations-personnelles,
// /api/admin/associations, /api/admin/associations/modifier
void RegisterAssociationRoutes(http::Router& router, Context& ctx);

// /api/conducteur/service, /api/conducteur/telemetrie,
// /api/conducteur/recuperation, /api/conducteur/statistiques
void RegisterServiceRoutes(http::Router& router, Context& ctx);

// What services change in the other domains: the live state laid over
// /api/parc, no edit of a vehicle in service, no deletion of an account with
// services.
void InstallDrivingHooks(Context& ctx);

inline void RegisterDrivingRoutes(http::Router& router, Context& ctx) {
    RegisterAssociationRoutes(router, ctx);
    RegisterServiceRoutes(router, ctx);
    InstallDrivingHooks(ctx);
}

// The demonstration company's associations and its first driver's history.
void SeedDemoDriving(store::Connection& c, const DemoSeed& seed);

}  // namespace norvale::server::driving
