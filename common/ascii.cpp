/*
 * Extends the header's one-character lowering to whole strings, as a copy or as comparisons that
 * allocate nothing.
 */
#include "common/ascii.h"

#include <algorithm>

namespace norvale {

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return AsciiLower(c); });
    return out;
}

bool AsciiEqualsIgnoreCase(std::string_view a, std::string_view b) {
    // The size check must come first: std::equal is given no end for b and could read past it.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

bool AsciiStartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && AsciiEqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace norvale
