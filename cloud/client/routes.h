#pragma once

#include <span>
#include <string_view>

namespace norvale::cloud {

// How Api treats a call, from its route and whether a body is given.
enum class CallClass {
    SignIn,   // "/api/login" with a body: POST, no bearer
    SignOut,  // "/api/logout" without a body: POST, bearer, empty body
    Write,    // a body and a write route: POST, bearer, JSON body
    Read,     // no body and a read route (or the logbook pattern): GET, bearer
    Refused,  // anything else: nothing is sent
};

// Routes compare exactly, character for character.
CallClass ClassifyCall(std::string_view route, bool hasBody);

// The allow-lists (14 read routes, 21 write routes).
std::span<const std::string_view> ReadRoutes();
std::span<const std::string_view> WriteRoutes();
// "/api/admin/carnet?numero=" followed by 3 to 7 ASCII digits and nothing else.
bool IsLogbookRoute(std::string_view route);

}  // namespace norvale::cloud
