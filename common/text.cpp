/*
 * Folds case by decoding to code points, mapping each one through utf8proc and encoding the result
 * again.
 */
#include "common/text.h"

#include <utf8proc.h>

#include "common/ascii.h"
#include "common/utf8.h"

namespace norvale {

std::string LowerInvariant(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : DecodeUtf8(text)) {
        AppendUtf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    }
    return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    const auto ascii = [](std::string_view s) {
        for (char c : s)
            if (static_cast<unsigned char>(c) >= 0x80) return false;
        return true;
    };
    // Both sides must be ASCII for the shortcut: U+0130 lowers to a plain i, so a non-ASCII text
    // can equal an ASCII one.
    if (ascii(a) && ascii(b)) return AsciiEqualsIgnoreCase(a, b);
    return LowerInvariant(a) == LowerInvariant(b);
}

std::string TrimLower(std::string_view text) { return LowerInvariant(Trim(text)); }

}  // namespace norvale
