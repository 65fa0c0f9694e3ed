/*
 * Holds the checks applied to text received from users and the date formats the server writes.
 * Length is measured in UTF-16 units, while control characters and white space are looked for in
 * decoded code points, so multi-byte characters are judged whole. The date functions share one
 * zone object that follows the machine's local time.
 */
#include "cloud/server/app/text_rules.h"

#include <time.h>

#include <chrono>

#include "common/culture.h"
#include "common/utf8.h"

namespace norvale::server {

namespace {

// The server, a Linux program that shares only common with the rest, writes
// dates in its machine's zone through the C library (TZ, else /etc/localtime).
class ServerZone final : public TimeZone {
public:
    std::tm LocalTime(std::chrono::system_clock::time_point t) const override {
        const std::time_t raw = std::chrono::system_clock::to_time_t(t);
        // POSIX does not require localtime_r to load the zone settings itself, so tzset comes
        // first.
        tzset();
        std::tm out{};
        // localtime_r returns null when the year does not fit in the structure; the date is then
        // written in UTC.
        if (localtime_r(&raw, &out) == nullptr) return UtcTime(t);
        return out;
    }
};

std::string ServerDate(std::int64_t unixSeconds, std::string_view pattern) {
    static const ServerZone zone;
    return FormatTime(zone.LocalTime(std::chrono::system_clock::time_point{std::chrono::seconds{unixSeconds}}),
                      pattern);
}

}  // namespace

std::string Trimmed(std::string_view text) { return Trim(text); }

// A character outside the basic plane, such as most emoji, counts as 2, so four of them already
// reach the password minimum of 8.
std::size_t TextLength(std::string_view text) { return Utf16Length(text); }

bool HasControlCharacters(std::string_view text) {
    for (const char32_t c : DecodeUtf8(text)) {
        // Covers the C0 controls, DEL and the C1 range, plus the Unicode line and paragraph
        // separators, which also break a line.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) return true;
    }
    return false;
}

bool IsFreeText(std::string_view text) {
    for (const char32_t c : DecodeUtf8(text)) {
        // Line breaks and tabs are ordinary in a multi-line comment. U+2028 and U+2029 also pass
        // here, unlike in HasControlCharacters.
        if (c == '\n' || c == '\r' || c == '\t') continue;
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    }
    return true;
}

bool IsIdentifier(std::string_view text) {
    // Counting bytes is enough, because the loop accepts only one-byte ASCII characters.
    if (text.size() < 3 || text.size() > 32) return false;
    for (const char c : text) {
        const bool ok =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool IsEmailAddress(std::string_view text) {
    if (text.size() < 3 || text.size() > 254 || HasControlCharacters(text)) return false;
    const auto at = text.find('@');
    // Needs at least one character on each side of a single "@": "a@b" is accepted, "@b" and "a@"
    // are not. No dot is required in the domain.
    if (at == 0 || at == std::string_view::npos || at + 1 == text.size()) return false;
    if (text.find('@', at + 1) != std::string_view::npos) return false;
    for (const char c : text) {
        // These delimiters are ASCII, and no byte of a multi-byte UTF-8 character can equal one,
        // so a byte-wise scan is exact.
        if (c == ' ' || c == '<' || c == '>' || c == ',' || c == ';' || c == '"' || c == '(' || c == ')' || c == '[' ||
            c == ']' || c == '\\' || c == ':') {
            return false;
        }
    }
    for (const char32_t c : DecodeUtf8(text)) {
        if (IsWhiteSpace(c)) return false;
    }
    return true;
}

bool IsAcceptablePassword(std::string_view password) {
    const auto n = TextLength(password);
    return n >= 8 && n <= 128;
}

std::string FrenchDateTime(std::int64_t unixSeconds) { return ServerDate(unixSeconds, "dd/MM/yyyy HH:mm"); }

std::string FrenchDateTimeSeconds(std::int64_t unixSeconds) { return ServerDate(unixSeconds, "dd/MM/yyyy HH:mm:ss"); }

std::string IsoDate(std::int64_t unixSeconds) { return ServerDate(unixSeconds, "yyyy-MM-dd"); }

bool IsCalendarDate(std::string_view text) {
    // The exact size is checked first, which keeps every index used below in range.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    int fields[3] = {0, 0, 0};
    const std::size_t starts[3] = {0, 5, 8};
    const std::size_t lengths[3] = {4, 2, 2};
    for (int f = 0; f < 3; ++f) {
        for (std::size_t i = starts[f]; i < starts[f] + lengths[f]; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            fields[f] = fields[f] * 10 + (text[i] - '0');
        }
    }
    const auto date =
        std::chrono::year_month_day{std::chrono::year{fields[0]}, std::chrono::month{static_cast<unsigned>(fields[1])},
                                    std::chrono::day{static_cast<unsigned>(fields[2])}};
    // std::chrono accepts year 0, hence the separate test. "2023-02-29" passes the digit loop as
    // 2023, 2, 29 and is refused by ok().
    return fields[0] >= 1 && date.ok();
}

}  // namespace norvale::server
