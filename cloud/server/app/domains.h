#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cloud/server/app/context.h"
#include "cloud/server/http/router.h"
#include "cloud/server/store/schema.h"

namespace norvale::server {

// The one list of the service's domains. A new domain adds its schema track,
// its routes and its demonstration records here, after the domains it uses.

// Every domain's schema, in dependency order.
store::Schema FullSchema();

// Every route of the service.
void RegisterAllRoutes(http::Router& router, Context& ctx);

// What the demonstration seeders share.
struct DemoSeed {
    std::int64_t now = 0;
    // Password hash of each demonstration account that signs in, by identifier.
    std::map<std::string, std::string> passwordHashes;
};
using DemoSeeder = std::function<void(store::Connection&, const DemoSeed&)>;

// Each domain's share of the demonstration company, in dependency order.
std::vector<DemoSeeder> DemoSeeders();

}  // namespace norvale::server
