#include "common/km_input.h"

#include <cmath>

namespace norvale {

std::optional<double> KmInput(std::string_view text, const Culture& user) {
    std::optional<double> value = user.ParseDouble(text, false);
    if (!value) value = Culture::Invariant().ParseDouble(text, false);
    if (!value || !std::isfinite(*value) || *value < 0 || *value > kMaxKilometres) return std::nullopt;
    // "-0" is a reading of zero, not a negative one.
    return *value == 0 ? 0.0 : *value;
}

}  // namespace norvale
