#pragma once

#include <string>

namespace norvale::cloud {

// One signed-in account. Lives in memory only: never written to disk, to the
// registry or to a log.
struct Session {
    std::string Token;  // the bearer token, 64 characters from 0-9 and a-f
    std::string Name;   // the account identifier shown in the window
    std::string Role;   // "conducteur" (driver) or "administrateur"
};

}  // namespace norvale::cloud
