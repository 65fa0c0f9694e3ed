#pragma once

#include <string>
#include <vector>

#include "cloud/server/app/domains.h"

namespace norvale::server::accounts {

// The demonstration company's accounts: the Direction account "direction", a
// delegated administrator "admin-demo", the active driver "conducteur01" and
// the driver "conducteur02" whose invitation is still pending.
std::vector<std::string> DemoSignInIdentifiers();
void SeedDemoAccounts(store::Connection& c, const DemoSeed& seed);

}  // namespace norvale::server::accounts
