#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "common/cloud_error.h"

namespace norvale::cloud {

// The failure of an Api exchange. Status() is the answer's HTTP status, or 0
// when no answer arrived. The message is fixed at construction:
//   0                 "Cloud indisponible ou délai dépassé." (detail ignored)
//   other, no detail  "Réponse Cloud : HTTP <status>."
//   other, detail     "Réponse Cloud : HTTP <status>. <detail>"
class ApiError : public CloudError {
public:
    explicit ApiError(int status, std::string_view detail = {});

    static std::string MessageFor(int status, std::string_view detail);
};

// The call was refused before anything left the machine: the route is not on
// the allow-list of its class. Message "Route non autorisée.". No exchange
// took place, so it is no CloudError.
class RouteRefusedError : public std::runtime_error {
public:
    RouteRefusedError();
};

}  // namespace norvale::cloud
