/*
 * Checks number formatting and parsing for several cultures, the choice and replacement of the
 * current culture, and the conversion of time points into calendar fields and text. Most tests
 * walk a table and name the failing row in the message. Cultures are passed explicitly except
 * where the process-wide current one is itself under test; that test has to put the old one back.
 * Times are fixed Unix seconds, so the results depend neither on the machine's zone nor on the day
 * of the run.
 */
#include "common/culture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace norvale {
namespace {

// The narrow no-break space that groups thousands in French. It is joined as a separate string
// because a hex digit written straight after some escapes would be read as part of them.
const std::string nnbsp = "\u202F";

TEST(Culture, FormatsFixedAndGeneralNumbers) {
    struct Case {
        const char* name;
        Culture culture;
        double value;
        // Selects the method under test: a negative count calls FormatGeneral, which ignores the
        // grouping column, and any other calls FormatFixed.
        int decimals;  // -1: general form
        bool grouping;
        std::string expected;
    } cases[] = {
        {"fr general", Culture::French(), 10018.7, -1, false, "10018,7"},
        {"fr one decimal grouped", Culture::French(), 642.5, 1, true, "642,5"},
        {"fr grouped thousands", Culture::French(), 1234567.891, 2, true, "1" + nnbsp + "234" + nnbsp + "567,89"},
        {"fr two decimals", Culture::French(), 10018.7, 2, true, "10" + nnbsp + "018,70"},
        {"fr negative", Culture::French(), -1234.5, 1, true, "-1" + nnbsp + "234,5"},
        {"fr negative zero hides sign", Culture::French(), -0.04, 1, true, "0,0"},
        {"fr integer-valued general", Culture::French(), 42.0, -1, false, "42"},
        {"invariant general", Culture::Invariant(), 10018.7, -1, false, "10018.7"},
        {"invariant 15 digits", Culture::Invariant(), 0.1 + 0.2, -1, false, "0.3"},
        {"invariant large", Culture::Invariant(), 1e15, -1, false, "1E+15"},
        {"invariant small", Culture::Invariant(), 0.00001, -1, false, "1E-05"},
        {"invariant fixed grouped", Culture::Invariant(), 1234.5, 1, true, "1,234.5"},
        {"german grouped", Culture::German(), 1234.5, 2, true, "1.234,50"},
        {"exactly three digits", Culture::French(), 999, 0, true, "999"},
    };
    // Two rows turn on rounding. -0.04 to one decimal rounds to zero and must lose its sign,
    // giving "0,0" rather than "-0,0". 0.1 + 0.2 is 0.30000000000000004 as a double, and 15
    // significant digits bring it back to "0.3".
    for (const auto& c : cases) {
        const std::string got =
            c.decimals < 0 ? c.culture.FormatGeneral(c.value) : c.culture.FormatFixed(c.value, c.decimals, c.grouping);
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(Culture, ParsesDecimalNumbers) {
    struct Case {
        const char* name;
        Culture culture;
        const char* text;
        bool grouping;
        // No value means the text was refused. Overflow is not a refusal: "1e999" gives infinity,
        // so callers that need a finite number must test for it themselves.
        std::optional<double> expected;
    } cases[] = {
        {"fr comma", Culture::French(), "12,5", false, 12.5},
        {"fr point refused", Culture::French(), "12.5", false, std::nullopt},
        {"invariant point", Culture::Invariant(), " 12.5 ", false, 12.5},
        {"exponent", Culture::Invariant(), "1e3", false, 1000.0},
        {"signed exponent", Culture::French(), "-2,5E-1", false, -0.25},
        {"plus sign", Culture::Invariant(), "+7", false, 7.0},
        {"grouping refused", Culture::French(),
         "1"
         "\u202F"
         "000",
         false, std::nullopt},
        {"grouping accepted", Culture::French(),
         "1"
         "\u202F"
         "000,5",
         true, 1000.5},
        {"invariant grouping refused", Culture::Invariant(), "1,000", false, std::nullopt},
        {"empty", Culture::Invariant(), "   ", false, std::nullopt},
        {"trailing text", Culture::Invariant(), "12km", false, std::nullopt},
        {"two separators", Culture::French(), "1,2,3", false, std::nullopt},
        {"lone exponent", Culture::Invariant(), "1e", false, std::nullopt},
        {"no digits", Culture::Invariant(), ".", false, std::nullopt},
        {"fraction only", Culture::Invariant(), ".5", false, 0.5},
        {"overflow", Culture::Invariant(), "1e999", false, HUGE_VAL},
    };
    // A separator counts only in its own culture: "12.5" is refused in French instead of being
    // read as 125. Grouping has to be asked for, so "1,000" in the invariant culture is refused
    // rather than read as 1 or 1000.
    for (const auto& c : cases) {
        EXPECT_EQ(c.culture.ParseDouble(c.text, c.grouping), c.expected) << c.name;
    }
    // NaN never equals itself, so it cannot sit in the table above and is tested with isnan.
    const auto nan = Culture::Invariant().ParseDouble("NaN");
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));
    EXPECT_EQ(Culture::Invariant().ParseDouble("-Infinity"), -HUGE_VAL);
}

TEST(Culture, ChosenFromLocaleNamesAndInjectable) {
    EXPECT_EQ(Culture::FromLocaleName("fr_FR.UTF-8").decimalSeparator, ",");
    // A French locale of another country gets the fr-FR culture, while "C" and "POSIX" give the
    // invariant one, whose name is empty.
    EXPECT_EQ(Culture::FromLocaleName("fr_BE").name, "fr-FR");
    EXPECT_EQ(Culture::FromLocaleName("C.UTF-8").decimalSeparator, ".");
    EXPECT_EQ(Culture::FromLocaleName("POSIX").name, "");

    // The current culture is shared by the whole process. The checks below are EXPECTs, which
    // carry on after a failure, so the restoring call at the end is still reached.
    const Culture saved = Culture::Current();
    Culture::SetCurrent(Culture::French());
    EXPECT_EQ(Culture::Current().FormatGeneral(10018.7), "10018,7");
    Culture::SetCurrent(Culture::Invariant());
    EXPECT_EQ(Culture::Current().FormatGeneral(10018.7), "10018.7");
    Culture::SetCurrent(saved);
}

TEST(FormatTime, WritesTwoDigitFieldsAndFourDigitYear) {
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so these fields mean 5 January 2026,
    // 07:03:09.
    t.tm_year = 2026 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 5;
    t.tm_hour = 7;
    t.tm_min = 3;
    t.tm_sec = 9;
    // Case matters in the pattern: MM is the month and mm the minutes. Characters that are no
    // field, such as the bullet and the double spaces, are copied as they stand.
    EXPECT_EQ(FormatTime(t, "dd/MM/yyyy  \u2022  HH:mm"), "05/01/2026  \u2022  07:03");
    EXPECT_EQ(FormatTime(t, "dd/MM HH:mm:ss"), "05/01 07:03:09");
    EXPECT_EQ(FormatTime(t, "yyyy-MM-dd"), "2026-01-05");
}

TEST(FormatTime, UtcConversion) {
    const auto t = std::chrono::system_clock::time_point{std::chrono::seconds{1'767'225'600}};  // 2026-01-01 00:00 UTC
    EXPECT_EQ(FormatTime(UtcTime(t), "yyyy-MM-dd HH:mm:ss"), "2026-01-01 00:00:00");
}

TEST(UtcTime, GivesEveryCalendarFieldAndRoundsDown) {
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    const struct {
        const char* name;
        std::chrono::system_clock::duration sinceEpoch;
        const char* text;
        // Counted as std::tm does: weekdays from Sunday = 0, days of the year from 0.
        int weekday;
        int dayOfYear;
    } cases[] = {
        {"epoch", seconds{0}, "1970-01-01 00:00:00", 4, 0},
        {"fraction dropped", seconds{1'767'225'600} + milliseconds{999}, "2026-01-01 00:00:00", 4, 0},
        {"leap day", seconds{1'709'251'199}, "2024-02-29 23:59:59", 4, 59},
        {"last day of a leap year", seconds{1'735'603'200}, "2024-12-31 00:00:00", 2, 365},
        {"before 1970", milliseconds{-500}, "1969-12-31 23:59:59", 3, 364},
        {"after 2038", seconds{4'107'542'400}, "2100-03-01 00:00:00", 1, 59},
    };
    // Day 59 is 29 February in 2024 but 1 March in 2100, since 2100 is no leap year. Half a second
    // before the epoch must round down to 23:59:59 on 31 December 1969; truncation towards zero
    // would give 1970.
    for (const auto& c : cases) {
        const std::tm t = UtcTime(std::chrono::system_clock::time_point{c.sinceEpoch});
        EXPECT_EQ(FormatTime(t, "yyyy-MM-dd HH:mm:ss"), c.text) << c.name;
        EXPECT_EQ(t.tm_wday, c.weekday) << c.name;
        EXPECT_EQ(t.tm_yday, c.dayOfYear) << c.name;
        EXPECT_EQ(t.tm_isdst, 0) << c.name;
    }
}

TEST(FixedOffsetZone, ShiftsTheWallClockAcrossDateBoundaries) {
    using std::chrono::hours;
    using std::chrono::minutes;
    const auto newYear = std::chrono::system_clock::time_point{std::chrono::seconds{1'767'225'600}};
    EXPECT_EQ(FormatTime(FixedOffsetZone().LocalTime(newYear), "yyyy-MM-dd HH:mm"), "2026-01-01 00:00");
    // 90 minutes before midnight is 22:30 UTC on 31 December; two hours ahead, that is already
    // 00:30 on 1 January.
    EXPECT_EQ(FormatTime(FixedOffsetZone(hours{2}).LocalTime(newYear - minutes{90}), "yyyy-MM-dd HH:mm"),
              "2026-01-01 00:30");
    // The minus covers the whole sum, so the offset is -3:30 and midnight falls back to 20:30 on
    // the previous day.
    EXPECT_EQ(FormatTime(FixedOffsetZone(-(hours{3} + minutes{30})).LocalTime(newYear), "yyyy-MM-dd HH:mm"),
              "2025-12-31 20:30");
}

}  // namespace
}  // namespace norvale
