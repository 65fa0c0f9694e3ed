/*
 * Checks that new identifiers are well-formed and distinct, and that both text forms parse back to
 * the same value. New values are random, so the tests check patterns and round trips, with a fixed
 * text for letter case.
 */
#include "common/guid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace norvale {
namespace {

TEST(Guid, TextFormsDescribeTheSameValue) {
    const Guid g = Guid::New();
    const std::string hyphenated = g.Hyphenated();
    const std::string compact = g.Compact();

    // The fixed 4 is the version digit of a random UUID, and the [89ab] position carries its
    // variant bits.
    EXPECT_TRUE(
        std::regex_match(hyphenated, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << hyphenated;
    EXPECT_TRUE(std::regex_match(compact, std::regex("[0-9a-f]{32}"))) << compact;
    std::string withoutDashes = hyphenated;
    std::erase(withoutDashes, '-');
    EXPECT_EQ(withoutDashes, compact);
}

TEST(Guid, NewValuesDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) seen.insert(Guid::New().Compact());
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(Guid, ParseRoundTripsBothFormsAndRejectsMalformed) {
    const Guid g = Guid::New();
    EXPECT_EQ(Guid::Parse(g.Hyphenated()), g);
    EXPECT_EQ(Guid::Parse(g.Compact()), g);

    auto upper = Guid::Parse("0123ABCD-4567-89EF-0123-456789ABCDEF");
    ASSERT_TRUE(upper.has_value());
    EXPECT_EQ(upper->Hyphenated(), "0123abcd-4567-89ef-0123-456789abcdef");

    // Besides the empty text, the rows are one digit short, have a hyphen out of place at the
    // right total length, contain a letter that is not hexadecimal, and hold 31 digits without
    // hyphens.
    for (const char* bad : {"", "0123abcd-4567-89ef-0123-456789abcde", "0123abcd45-67-89ef-0123-456789abcdef",
                            "0123abcd-4567-89ef-0123-456789abcdeg", "0123abcd456789ef0123456789abcde"}) {
        EXPECT_FALSE(Guid::Parse(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace norvale
