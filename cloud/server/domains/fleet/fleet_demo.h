#pragma once

#include "cloud/server/app/domains.h"

namespace norvale::cloud::fleet {

// The demonstration fleet: vehicles 101 to 105.
void SeedDemoFleet(store::Connection& c, const DemoSeed& seed);

}  // namespace norvale::cloud::fleet
