/*
 * Assembles the service from its domains: the database schema, the HTTP routes and the
 * demonstration records are each gathered by calling the domains in turn. The three lists need not
 * match, since some parts add only tables, and the activation page adds only routes. Schema and
 * seeders keep dependency order, so a part goes after those it relies on.
 */
#include "cloud/server/app/domains.h"

#include "cloud/server/auth/sign_in_throttle.h"
#include "cloud/server/domains/accounts/account_demo.h"
#include "cloud/server/domains/accounts/account_records.h"
#include "cloud/server/domains/accounts/accounts.h"
#include "cloud/server/domains/driving/driving.h"
#include "cloud/server/domains/fleet/fleet.h"
#include "cloud/server/domains/fleet/fleet_demo.h"
#include "cloud/server/domains/fleet/vehicles.h"
#include "cloud/server/domains/logbook/logbook.h"
#include "cloud/server/domains/releases/releases.h"
#include "cloud/server/domains/reports/reports.h"
#include "cloud/server/domains/workshop/workshop.h"
#include "cloud/server/mail/outbox.h"
#include "cloud/server/notify/discord_queue.h"
#include "cloud/server/ops/health_routes.h"
#include "cloud/server/web/activation_page.h"

namespace norvale::server {

// Accounts come first. The throttle, the mail outbox and the Discord queue have tables here but no
// entry among the routes below.
store::Schema FullSchema() {
    store::Schema schema;
    accounts::AddAccountSchema(schema);
    auth::AddThrottleSchema(schema);
    mail::AddOutboxSchema(schema);
    fleet::AddFleetSchema(schema);
    driving::AddDrivingSchema(schema);
    releases::AddReleaseSchema(schema);
    workshop::AddWorkshopSchema(schema);
    reports::AddReportSchema(schema);
    logbook::AddLogbookSchema(schema);
    notify::AddDiscordQueueSchema(schema);
    ops::AddHealthSchema(schema);
    return schema;
}

// Every part receives the same router and context. The order differs from the schema's: releases
// come after the logbook here, but before the workshop there.
void RegisterAllRoutes(http::Router& router, Context& ctx) {
    accounts::RegisterAccountRoutes(router, ctx);
    fleet::RegisterFleetRoutes(router, ctx);
    driving::RegisterDrivingRoutes(router, ctx);
    workshop::RegisterWorkshopRoutes(router, ctx);
    reports::RegisterReportRoutes(router, ctx);
    logbook::RegisterLogbookRoutes(router, ctx);
    releases::RegisterReleaseRoutes(router, ctx);
    web::RegisterActivationPage(router, ctx);
    ops::RegisterHealthRoutes(router, ctx);
}

// The caller runs these in sequence on one connection, so a seeder can rely on the rows of those
// before it. Releases have no seeder.
std::vector<DemoSeeder> DemoSeeders() {
    return {accounts::SeedDemoAccounts, fleet::SeedDemoFleet,     driving::SeedDemoDriving,
            workshop::SeedDemoWorkshop, reports::SeedDemoReports, logbook::SeedDemoLogbook};
}

}  // namespace norvale::server
