#pragma once

#include <string>
#include <string_view>

namespace norvale::platform {

// Letter-case rules of the platform layer: the names it compares (images,
// registry keys and values, answers) are ASCII, so ASCII folding is exact.
std::string AsciiLower(std::string_view text);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace norvale::platform
