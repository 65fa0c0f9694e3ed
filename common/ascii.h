#pragma once

#include <string>
#include <string_view>

namespace norvale {

// ASCII letter case, for names that are ASCII by definition: HTTP header
// names, the "Bearer" word, process image names, registry keys. Bytes outside
// A-Z are left as they are, so UTF-8 passes through unchanged; text a person
// wrote goes through LowerInvariant instead (common/text.h).
constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string AsciiLower(std::string_view text);
bool AsciiEqualsIgnoreCase(std::string_view a, std::string_view b);
bool AsciiStartsWithIgnoreCase(std::string_view text, std::string_view prefix);

}  // namespace norvale
