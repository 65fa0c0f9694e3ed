#pragma once

#include <string>
#include <string_view>

namespace norvale {

// Lower-cases UTF-8 text with Unicode's simple, culture-independent case
// mapping (one code point to one code point, as an invariant ToLower does):
// "ÉCOLE" reads "école" on every machine, whatever its language.
std::string LowerInvariant(std::string_view text);

// Equal once both are lower-cased that way: "DISPONIBLE" equals "disponible"
// and "ÉTÉ" equals "été". Pure ASCII texts are compared without decoding.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// Trimmed, then lower-cased: the normal form of identifiers read from outside.
std::string TrimLower(std::string_view text);

}  // namespace norvale
