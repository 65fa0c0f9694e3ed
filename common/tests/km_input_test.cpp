/*
 * Checks how a typed distance becomes a number: the text is tried in the given culture, then in
 * the invariant one, and the result must be finite and lie between 0 and 100,000,000 inclusive.
 * Anything else gives no value rather than a corrected one. The last test covers the default
 * argument, which follows the process-wide culture.
 */
#include "common/km_input.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace norvale {
namespace {

TEST(KmInput, ReadsTheUserCultureThenTheInvariantOne) {
    const std::string nnbsp = "\u202F";
    struct Case {
        std::string text;
        Culture culture;
        std::optional<double> expected;
    } cases[] = {
        {"0", Culture::French(), 0.0},
        {"100000000", Culture::French(), 100000000.0},
        {"100000000,0001", Culture::French(), std::nullopt},
        {"100000001", Culture::French(), std::nullopt},
        {"-1", Culture::French(), std::nullopt},
        {"-0,5", Culture::French(), std::nullopt},
        {"-0", Culture::French(), 0.0},
        {"12,5", Culture::French(), 12.5},
        {"12.5", Culture::French(), 12.5},
        {"  5000  ", Culture::French(), 5000.0},
        {"+42", Culture::French(), 42.0},
        {"1e3", Culture::French(), 1000.0},
        {"1E3", Culture::Invariant(), 1000.0},
        {"2,5e2", Culture::French(), 250.0},
        {"1e9", Culture::French(), std::nullopt},
        // Digit grouping is refused in both cultures.
        {"1" + nnbsp + "000", Culture::French(), std::nullopt},
        {"1 000", Culture::French(), std::nullopt},
        {"1,000.5", Culture::Invariant(), std::nullopt},
        {"1,000", Culture::English(), std::nullopt},
        {"1.234,5", Culture::German(), std::nullopt},
        // A German reader falls back to the point as decimal separator.
        {"1.5", Culture::German(), 1.5},
        {"NaN", Culture::French(), std::nullopt},
        {"Infinity", Culture::Invariant(), std::nullopt},
        {"-Infinity", Culture::Invariant(), std::nullopt},
        {"", Culture::French(), std::nullopt},
        {"   ", Culture::French(), std::nullopt},
        {"12 km", Culture::French(), std::nullopt},
        {"abc", Culture::French(), std::nullopt},
        {"0x10", Culture::Invariant(), std::nullopt},
    };
    // "12.5" in French fails the first reading and succeeds in the second. "1.234,5" in German
    // fails both, as grouping in the first and for its comma in the second. "-0" passes because
    // negative zero is not below 0, and "1e9" is well-formed but above the limit.
    for (const Case& c : cases) {
        EXPECT_EQ(KmInput(c.text, c.culture), c.expected) << '"' << c.text << "\" in " << c.culture.name;
    }
}

TEST(KmInput, UsesTheCurrentCultureByDefault) {
    const Culture saved = Culture::Current();
    Culture::SetCurrent(Culture::French());
    EXPECT_EQ(KmInput("10018,7"), 10018.7);
    Culture::SetCurrent(Culture::English());
    // The comma is no decimal separator in English or in the invariant culture, so the fallback
    // does not help; reading 100187 here would be a silent error.
    EXPECT_EQ(KmInput("10018,7"), std::nullopt);
    EXPECT_EQ(KmInput("10018.7"), 10018.7);
    // Puts the process-wide culture back for the tests that follow.
    Culture::SetCurrent(saved);
}

}  // namespace
}  // namespace norvale
