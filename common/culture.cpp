/*
 * Formats and parses numbers by a culture's symbols, and turns instants into calendar fields and
 * text. Finite numbers are first printed by the standard library in a plain form with '.' and '-',
 * which Localise then rewrites; ParseDouble goes the other way, building the plain form for
 * from_chars. The process-wide culture sits in one slot behind a mutex and is filled from the
 * environment on first use unless SetCurrent came earlier.
 */
#include "common/culture.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <system_error>

namespace norvale {

namespace {

// A function-local static is built on first use, so Current also works while other static objects
// are still being initialised.
std::mutex& CurrentMutex() {
    static std::mutex m;
    return m;
}

std::optional<Culture>& CurrentSlot() {
    static std::optional<Culture> slot;
    return slot;
}

// Inserts the group separator every three digits of the integer part.
std::string Group(std::string_view digits, const std::string& separator) {
    std::string out;
    const std::size_t n = digits.size();
    for (std::size_t i = 0; i < n; ++i) {
        // A separator goes in wherever the digits still to come are a multiple of three: with
        // "1234567" that is before index 1 (six left) and index 4 (three left), giving "1,234,567"
        // in English.
        if (i > 0 && (n - i) % 3 == 0) out += separator;
        out.push_back(digits[i]);
    }
    return out;
}

// Rewrites a number printed with '.' and '-' into the culture's symbols.
std::string Localise(std::string_view plain, const Culture& c, bool grouping) {
    std::string out;
    bool negative = false;
    if (!plain.empty() && plain.front() == '-') {
        negative = true;
        plain.remove_prefix(1);
    }
    // The integer part ends at the point or the exponent, so neither decimals nor exponent digits
    // are grouped. An exponent's own sign stays ASCII; only the leading sign takes the culture's
    // symbol.
    const auto stop = plain.find_first_of(".eE");
    std::string_view integer = plain.substr(0, stop);
    std::string_view rest = stop == std::string_view::npos ? std::string_view{} : plain.substr(stop);
    if (negative) out += c.negativeSign;
    out += grouping ? Group(integer, c.groupSeparator) : std::string(integer);
    for (char ch : rest) {
        if (ch == '.')
            out += c.decimalSeparator;
        else
            out.push_back(ch);
    }
    return out;
}

bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string NonFinite(double value) {
    if (std::isnan(value)) return "NaN";
    return value > 0 ? "Infinity" : "-Infinity";
}

}  // namespace

Culture Culture::Invariant() { return {"", ".", ",", "-"}; }
Culture Culture::French() { return {"fr-FR", ",", "\u202F", "-"}; }
Culture Culture::English() { return {"en-US", ".", ",", "-"}; }
Culture Culture::German() { return {"de-DE", ",", ".", "-"}; }

Culture Culture::FromLocaleName(std::string_view locale) {
    // Only the language counts: "de_CH.UTF-8" is cut to "de" and reads as German. A name without
    // any of these marks is taken whole.
    const std::string_view lang = locale.substr(0, locale.find_first_of("_.@-"));
    if (lang == "fr") return French();
    if (lang == "en") return English();
    if (lang == "de") return German();
    return Invariant();
}

Culture Culture::FromEnvironment() {
    for (const char* var : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        const char* value = std::getenv(var);
        // The first non-empty variable decides, even when its language is unknown: LC_ALL=C gives
        // the invariant culture without a look at LANG.
        if (value != nullptr && *value != '\0') return FromLocaleName(value);
    }
    return Invariant();
}

Culture Culture::Current() {
    std::lock_guard lock(CurrentMutex());
    auto& slot = CurrentSlot();
    if (!slot) slot = FromEnvironment();
    // Returns a copy made under the lock, so a later SetCurrent cannot change it in the caller's
    // hands.
    return *slot;
}

void Culture::SetCurrent(Culture culture) {
    std::lock_guard lock(CurrentMutex());
    CurrentSlot() = std::move(culture);
}

std::string Culture::FormatFixed(double value, int decimals, bool grouping) const {
    if (!std::isfinite(value)) return NonFinite(value);
    // The largest double has 309 integer digits; with sign and point that leaves room for 89
    // decimals at any magnitude.
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (ec != std::errc{}) return NonFinite(value);
    std::string_view plain(buffer, static_cast<std::size_t>(end - buffer));
    // "-0.0" would show a sign on a value that rounds to nothing.
    if (plain.front() == '-' && plain.find_first_not_of("-0.") == std::string_view::npos) plain.remove_prefix(1);
    return Localise(plain, *this, grouping);
}

std::string Culture::FormatGeneral(double value) const {
    if (!std::isfinite(value)) return NonFinite(value);
    // Catches negative zero too, which to_chars would print as "-0".
    if (value == 0) return "0";
    char buffer[64];
    // Fifteen digits hide binary rounding noise: 0.1 + 0.2 prints as 0.3. The price is that the
    // text does not always parse back to the identical double.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    if (ec != std::errc{}) return NonFinite(value);
    std::string plain(buffer, end);
    // to_chars writes "1e+15" and "1e-05"; the Windows general form is "1E+15", "1E-05".
    if (auto e = plain.find('e'); e != std::string::npos) plain[e] = 'E';
    return Localise(plain, *this, false);
}

std::string Culture::FormatInteger(std::int64_t value, bool grouping) const {
    // The sign is handled as text, not by negating the value, so the smallest 64-bit integer works
    // too.
    return Localise(std::to_string(value), *this, grouping);
}

// Consumes the text from the front while building its plain form; anything left over at the end
// makes the whole text invalid. The sign is kept apart and applied last.
std::optional<double> Culture::ParseDouble(std::string_view text, bool allowGrouping) const {
    while (!text.empty() && IsAsciiSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsAsciiSpace(text.back())) text.remove_suffix(1);
    if (text.empty()) return std::nullopt;

    std::string plain;
    bool negative = false;
    // negativeSign must not be empty, because every text starts with an empty string and would
    // read as negative.
    if (text.starts_with(negativeSign)) {
        negative = true;
        text.remove_prefix(negativeSign.size());
    } else if (text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text == "NaN") return std::nan("");
    if (text == "Infinity" || text == "\u221E") return negative ? -HUGE_VAL : HUGE_VAL;

    bool digits = false;
    bool inFraction = false;
    while (!text.empty()) {
        const char c = text.front();
        if (c >= '0' && c <= '9') {
            plain.push_back(c);
            digits = true;
            text.remove_prefix(1);
        } else if (!inFraction && text.starts_with(decimalSeparator)) {
            plain.push_back('.');
            inFraction = true;
            // Separators are removed by their full length, as one may take several bytes: U+202F
            // is three in UTF-8.
            text.remove_prefix(decimalSeparator.size());
        } else if (allowGrouping && !inFraction && digits && !groupSeparator.empty() &&
                   text.starts_with(groupSeparator)) {
            // Group separators count only after a digit and before the decimals. Their spacing is
            // not checked: with grouping allowed, English "1,2,3" reads as 123.
            text.remove_prefix(groupSeparator.size());
        } else {
            break;
        }
    }
    // Refuses a lone sign or separator.
    if (!digits) return std::nullopt;
    if (!text.empty() && (text.front() == 'e' || text.front() == 'E')) {
        plain.push_back('e');
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
            plain.push_back(text.front());
            text.remove_prefix(1);
        }
        bool expDigits = false;
        while (!text.empty() && text.front() >= '0' && text.front() <= '9') {
            plain.push_back(text.front());
            text.remove_prefix(1);
            expDigits = true;
        }
        // An exponent mark without digits, as in "1e", makes the text invalid and is not read as
        // 1.
        if (!expDigits) return std::nullopt;
    }
    if (!text.empty()) return std::nullopt;

    double value = 0;
    auto [ptr, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Overflow reads as an infinity, underflow as zero, as on Windows.
        const bool tiny = plain.find("e-") != std::string::npos;
        value = tiny ? 0.0 : HUGE_VAL;
    } else if (ec != std::errc{} || ptr != plain.data() + plain.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::tm UtcTime(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto second = floor<seconds>(t);
    // Both steps round down, so the time of day is never negative: half a second before 1970
    // becomes 23:59:59 on 31 December 1969.
    const sys_days day = floor<days>(second);
    const year_month_day date{day};
    const hh_mm_ss time{second - day};
    std::tm out{};
    // std::tm counts years from 1900 and months from 0; FormatTime adds both back.
    out.tm_year = static_cast<int>(date.year()) - 1900;
    out.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
    out.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
    out.tm_hour = static_cast<int>(time.hours().count());
    out.tm_min = static_cast<int>(time.minutes().count());
    out.tm_sec = static_cast<int>(time.seconds().count());
    out.tm_wday = static_cast<int>(weekday{day}.c_encoding());
    // Days since 1 January, which is itself day 0; 1 February gives 31.
    out.tm_yday = static_cast<int>((day - sys_days{date.year() / January / 1}).count());
    out.tm_isdst = 0;
    return out;
}

std::string FormatTime(const std::tm& t, std::string_view pattern) {
    auto two = [](int v) {
        std::string s = std::to_string(v);
        return s.size() < 2 ? "0" + s : s;
    };
    std::string out;
    for (std::size_t i = 0; i < pattern.size();) {
        // Tokens are matched from left to right and by case, MM being the month and mm the minute.
        // There is no quoting, so a token inside literal text is replaced as well.
        const std::string_view rest = pattern.substr(i);
        if (rest.starts_with("yyyy")) {
            std::string y = std::to_string(t.tm_year + 1900);
            // Pads year 987 to "0987". The size test keeps the unsigned subtraction from wrapping
            // round for a year of five digits.
            out += std::string(y.size() < 4 ? 4 - y.size() : 0, '0') + y;
            i += 4;
        } else if (rest.starts_with("MM")) {
            out += two(t.tm_mon + 1);
            i += 2;
        } else if (rest.starts_with("dd")) {
            out += two(t.tm_mday);
            i += 2;
        } else if (rest.starts_with("HH")) {
            out += two(t.tm_hour);
            i += 2;
        } else if (rest.starts_with("mm")) {
            out += two(t.tm_min);
            i += 2;
        } else if (rest.starts_with("ss")) {
            out += two(t.tm_sec);
            i += 2;
        } else {
            out.push_back(pattern[i]);
            ++i;
        }
    }
    return out;
}

}  // namespace norvale
