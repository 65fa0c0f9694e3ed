#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "cloud/server/http/message.h"

namespace norvale::server {

// A free-text member (a comment, a reason), trimmed the way the client trims
// it: Refusal 400 with `erreur` unless it then holds `min` to `max`
// characters (counted as the client counts them) of free text.
std::string FreeTextField(const http::Json& body, std::string_view key, std::size_t min, std::size_t max,
                          std::string_view erreur);

}  // namespace norvale::server
