#pragma once

#include <string>
#include <string_view>

#include "platform/platform_constants.h"

namespace norvale::openomsi {

// The tools' messages name the double-click wrapper the user should run next;
// its name ends the way this platform's wrappers do (".cmd", ".sh").
inline std::string Wrapper(std::string_view name) { return std::string(name) + std::string(platform::kWrapperSuffix); }

}  // namespace norvale::openomsi
