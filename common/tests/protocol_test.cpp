/*
 * Pins down the small rules both ends of the protocol must share: rounding of distances, the shape
 * of a session token, the masking of bearer values in text, and the stored status words. Each test
 * compares literal inputs with literal results, so a change in a rule shows up as a failing row.
 */
#include "common/protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace norvale::protocol {
namespace {

TEST(Protocol, RoundHalfEvenScalesThenRoundsHalvesToEven) {
    const struct {
        double value;
        int decimals;
        double expected;
    } cases[] = {
        {2.5, 0, 2.0},    {3.5, 0, 4.0},          {-2.5, 0, -2.0},     {0.125, 2, 0.12},
        {0.375, 2, 0.38}, {1.234567, 5, 1.23457}, {0.4 + 0.4, 5, 0.8}, {0.452, 5, 0.452},
    };
    // Scaling comes first: 0.125 to two decimals becomes 12.5, whose even neighbour is 12, giving
    // 0.12; 0.375 becomes 37.5 and goes up to 38.
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(RoundHalfEven(c.value, c.decimals), c.expected) << c.value;
    // Values that are not finite pass through unchanged, so rounding does not hide them.
    EXPECT_TRUE(std::isnan(RoundHalfEven(std::nan(""), 5)));
    EXPECT_EQ(RoundHalfEven(INFINITY, 5), INFINITY);
}

// The engine rounds every report with RoundKm and the Cloud echoes and sums
// what it was sent: a rule that rounded halves away from zero on one side
// would disagree exactly on these values.
TEST(Protocol, RoundKmTakesHalvesToTheEvenFifthDecimal) {
    const struct {
        double km;
        double expected;
        double awayFromZero;  // what std::round would have given
    } cases[] = {
        {0.000025, 0.00002, 0.00003}, {0.000045, 0.00004, 0.00005},    {0.400005, 0.4, 0.40001},
        {1.000025, 1.00002, 1.00003}, {-0.000025, -0.00002, -0.00003}, {0.000005, 0.0, 0.00001},
        {0.000015, 0.00002, 0.00002}, {0.123455, 0.12346, 0.12346},    {1.23456789, 1.23457, 1.23457},
        {0.7000009, 0.7, 0.7},        {0.452, 0.452, 0.452},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(RoundKm(c.km), c.expected) << c.km;
        // Checks the table itself: where the two columns differ, the scaled value really is a tie.
        // 0.000025 scales to 2.5, which goes to 2 here but to 3 with std::round; 0.000015 scales
        // to 1.5, and both rules give 2.
        EXPECT_DOUBLE_EQ(std::round(c.km * 100'000.0) / 100'000.0, c.awayFromZero) << c.km;
    }
}

TEST(Protocol, SessionTokenIs64HexDigitsInLowerCaseUnlessEitherIsAllowed) {
    const std::string good(64, 'a');
    struct Case {
        std::string token;
        bool lower;
        bool either;
    } cases[] = {
        {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", true, true},
        {good, true, true},
        {std::string(63, 'a'), false, false},
        {std::string(65, 'a'), false, false},
        {"0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef", false, true},
        {std::string(63, 'a') + "g", false, false},
        {std::string(63, 'A') + "G", false, false},
        {good + "\n", false, false},
        {good.substr(0, 63) + "\n", false, false},
        {"", false, false},
    };
    // Length and alphabet are checked separately. A newline fails both as a 65th character and as
    // the 64th, and allowing either letter case still refuses G.
    for (const auto& c : cases) {
        EXPECT_EQ(IsSessionToken(c.token), c.lower) << c.token;
        EXPECT_EQ(IsSessionToken(c.token, TokenLetters::EitherCase), c.either) << c.token;
    }
}

TEST(Protocol, MaskBearerHidesEveryBearerValue) {
    struct Case {
        const char* text;
        const char* masked;
    } cases[] = {
        {"Bearer abc", "Bearer [MASQUE]"},
        {"header: bearer 0123 suite", "header: Bearer [MASQUE] suite"},
        {"{\"Authorization\":\"BEARER\tabc\"}", "{\"Authorization\":\"Bearer [MASQUE]"},
        {"x Bearer a, y Bearer b", "x Bearer [MASQUE] y Bearer [MASQUE]"},
        {"Bearer\r\nabc def", "Bearer [MASQUE] def"},
        {"Bearer", "Bearer"},
        {"Bearer   ", "Bearer   "},
        {"Bearerabc", "Bearerabc"},
        {"BearerBearer x", "BearerBearer [MASQUE]"},
        {"", ""},
    };
    // The value runs to the next whitespace, so a comma or the closing quote and brace of JSON
    // disappear with it. The word matches in any letter case, even inside "BearerBearer", but
    // needs whitespace and a value after it; otherwise the text stays as it is.
    for (const auto& c : cases) EXPECT_EQ(MaskBearer(c.text), c.masked) << c.text;
}

TEST(Protocol, StatusWordsAreTheFourTheCloudStores) {
    // An ASSERT, because the lines below index the array and must not run on a shorter one.
    ASSERT_EQ(std::size(status::kAll), 4U);
    EXPECT_EQ(status::kAll[0], "En service");
    EXPECT_EQ(status::kAll[1], "En pause");
    EXPECT_EQ(status::kAll[2], "A verifier");
    EXPECT_EQ(status::kAll[3], "Disponible");
}

}  // namespace
}  // namespace norvale::protocol
