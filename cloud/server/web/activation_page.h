#pragma once

#include <string>
#include <string_view>

#include "cloud/server/app/context.h"
#include "cloud/server/http/router.h"

namespace norvale::server::web {

// GET /activation?jeton=… shows the small French page on which the holder of
// an e-mailed link sets a password; POST /activation (a plain HTML form)
// sets it. The only HTML the service serves.
void RegisterActivationPage(http::Router& router, Context& ctx);

// &, <, >, " and ' as character references.
std::string HtmlEscape(std::string_view text);

}  // namespace norvale::server::web
