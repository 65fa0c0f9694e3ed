#pragma once

#include <optional>
#include <string_view>

#include "common/culture.h"

namespace norvale {

// The highest kilometre reading a form accepts.
inline constexpr double kMaxKilometres = 100000000.0;

// A kilometre reading typed into a form: a decimal number (surrounding white
// space, a leading sign, a decimal separator and an exponent allowed, digit
// grouping refused), read first in the user's culture and then with the
// invariant one, so that under French settings both "12,5" and "12.5" read as
// twelve and a half. Only finite values from 0 to kMaxKilometres pass.
std::optional<double> KmInput(std::string_view text, const Culture& user = Culture::Current());

}  // namespace norvale
