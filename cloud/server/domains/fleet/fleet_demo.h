#pragma once

#include "cloud/server/app/domains.h"

namespace norvale::server::fleet {

// The demonstration fleet: vehicles 101 to 105.
void SeedDemoFleet(store::Connection& c, const DemoSeed& seed);

}  // namespace norvale::server::fleet
