/*
 * Folds ASCII letters one char at a time through one shared helper, whatever the locale, both for
 * lower-case copies and for comparisons that need no copy.
 */
#include "platform/ascii_text.h"

#include <algorithm>

namespace norvale::platform {

namespace {
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), Lower);
    return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    // The sizes come first because this std::equal reads b for the length of a.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

}  // namespace norvale::platform
