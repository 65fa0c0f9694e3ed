/*
 * Converts between UTF-8 and code points, and builds the measuring, checking and trimming helpers
 * on the same decoder. DecodeOne alone judges what is malformed, and its callers loop on the index
 * it advances, so they agree on where a character ends. Encoding goes through AppendUtf8, which
 * replaces values that are not Unicode scalars.
 */
#include "common/utf8.h"

namespace norvale {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one scalar at text[i], advancing i. A malformed sequence (a stray
// or truncated byte, an overlong form, a surrogate, anything past U+10FFFF)
// gives U+FFFD, sets `malformed` and consumes one byte, so decoding always
// progresses and every invalid byte becomes one replacement character.
char32_t DecodeOne(std::string_view text, std::size_t& i, bool& malformed) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    // Set first and cleared only at the successful end, so each early return below reports a
    // malformed sequence. The ASCII return above leaves the flag alone, so callers start it at
    // false.
    malformed = true;
    int extra = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    // The last byte needed sits at i + extra. For a text of just E2 82 that is 0 + 2, not below
    // the size 2, so E2 is replaced and 82 is read next as a stray byte.
    if (i + static_cast<std::size_t>(extra) >= text.size()) {
        ++i;
        return kReplacement;
    }
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
        if ((b & 0xC0) != 0x80) {
            // Only the lead byte is consumed, so C3 followed by the letter A gives U+FFFD and then
            // a normal A.
            ++i;
            return kReplacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // min is the smallest value that needs this length: C0 AF yields 0x2F, below 0x80, and is
    // refused.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += static_cast<std::size_t>(extra) + 1;
    malformed = false;
    return cp;
}

char32_t DecodeOne(std::string_view text, std::size_t& i) {
    bool malformed = false;
    return DecodeOne(text, i, malformed);
}

}  // namespace

std::u32string DecodeUtf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) out.push_back(DecodeOne(text, i));
    return out;
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        // In hex, U+00E9 gives C0 | 3 = C3, then 80 | 29 = A9.
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string EncodeUtf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) AppendUtf8(out, c);
    return out;
}

std::size_t Utf16Length(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) units += DecodeOne(text, i) >= 0x10000 ? 2 : 1;
    return units;
}

bool IsWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool IsValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        bool malformed = false;
        DecodeOne(text, i, malformed);
        if (malformed) return false;
    }
    return true;
}

// The view points into the caller's text or into storage, so the one it uses must outlive it;
// storage stays untouched when the text is valid.
std::string_view AsValidUtf8(std::string_view text, std::string& storage) {
    if (IsValidUtf8(text)) return text;
    storage = EncodeUtf8(DecodeUtf8(text));
    return storage;
}

std::string Trim(std::string_view text) {
    // Work on byte offsets so valid text between the ends is kept byte for byte.
    std::size_t begin = 0;
    while (begin < text.size()) {
        // Decoding moves the index past the character even when it is not white space, so begin
        // follows only after the test.
        std::size_t next = begin;
        if (!IsWhiteSpace(DecodeOne(text, next))) break;
        begin = next;
    }
    std::size_t end = begin;
    for (std::size_t i = begin; i < text.size();) {
        const char32_t c = DecodeOne(text, i);
        // Inner spaces stay, because end jumps over them at the next visible character. In "  1 0
        // " begin is 2, end goes to 3 and then 5, and "1 0" is left.
        if (!IsWhiteSpace(c)) end = i;
    }
    return std::string(text.substr(begin, end - begin));
}

bool IsBlank(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (!IsWhiteSpace(DecodeOne(text, i))) return false;
    }
    return true;
}

}  // namespace norvale
