#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace norvale {

// How the user's region writes numbers. The process-wide current culture is
// read once from the environment and can be replaced (tests, the client's own
// locale detection).
struct Culture {
    std::string name;              // "fr-FR"; empty for the invariant culture
    std::string decimalSeparator;  // "," in French
    std::string groupSeparator;    // U+202F (narrow no-break space) in French
    std::string negativeSign = "-";

    static Culture Invariant();
    static Culture French();
    static Culture English();
    static Culture German();
    // From a POSIX locale name such as "fr_FR.UTF-8", "de_CH", "C"; unknown
    // languages read as invariant.
    static Culture FromLocaleName(std::string_view locale);
    // LC_ALL, then LC_NUMERIC, then LANG.
    static Culture FromEnvironment();

    static Culture Current();
    static void SetCurrent(Culture culture);

    // Fixed number of decimals, optionally with digit grouping: under French
    // settings FormatFixed(642.5, 1, true) is "642,5" and 1234.5 is "1 234,50"
    // with two decimals.
    std::string FormatFixed(double value, int decimals, bool grouping) const;
    // General form, at most 15 significant digits, trailing zeros dropped,
    // scientific notation for very large or small magnitudes: 10018.7 reads
    // "10018,7" in French.
    std::string FormatGeneral(double value) const;
    std::string FormatInteger(std::int64_t value, bool grouping = false) const;

    // Decimal number: surrounding ASCII white space, a leading sign, the
    // culture's decimal separator and an exponent are accepted. Digit grouping
    // only when allowGrouping. "NaN", "Infinity" and "-Infinity" parse to their
    // values; callers that need finite numbers check.
    std::optional<double> ParseDouble(std::string_view text, bool allowGrouping = false) const;
};

// The calendar fields of a UTC instant (tm_wday and tm_yday included), the
// fraction of a second dropped; instants before 1970 round down too.
std::tm UtcTime(std::chrono::system_clock::time_point t);

// The wall-clock time of UTC instants in one time zone. Which zone the machine
// is in is the operating system's business, so the real zone is a platform port
// (platform::MachineTimeZone); code that shows local time takes its zone from
// the caller, and tests pass a fixed one.
class TimeZone {
public:
    virtual ~TimeZone() = default;
    virtual std::tm LocalTime(std::chrono::system_clock::time_point t) const = 0;
};

// A constant offset from UTC without daylight saving time: UTC itself, or a
// test's zone.
class FixedOffsetZone final : public TimeZone {
public:
    explicit FixedOffsetZone(std::chrono::minutes offsetFromUtc = std::chrono::minutes{0}) : offset_(offsetFromUtc) {}
    std::tm LocalTime(std::chrono::system_clock::time_point t) const override { return UtcTime(t + offset_); }

private:
    std::chrono::minutes offset_;
};

// Custom date/time pattern with the tokens yyyy, MM, dd, HH, mm, ss; everything
// else is copied: FormatTime(t, "dd/MM/yyyy  •  HH:mm").
std::string FormatTime(const std::tm& t, std::string_view pattern);

}  // namespace norvale
