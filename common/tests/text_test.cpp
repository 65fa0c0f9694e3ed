#include "common/text.h"

#include <gtest/gtest.h>

namespace norvale {
namespace {

TEST(LowerInvariant, MapsNonAsciiLettersOneToOne) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"\u00c9COLE", "\u00e9cole"},
        {"Vehicles/MAN/Bus.BUS", "vehicles/man/bus.bus"},
        {"\u00c7A \u00c0 \u00d6", "\u00e7a \u00e0 \u00f6"},
        {"\u0130", "i"},  // dotted capital I: invariant maps to plain i, not to a Turkish form
        {"I", "i"},       // and plain I never becomes a dotless i
        {"\u03a3\u039f\u03a3", "\u03c3\u03bf\u03c3"},  // no final-sigma context rule
        {"\u1E9E", "\u00df"},                          // capital sharp s
        {"d\u00e9j\u00e0 101", "d\u00e9j\u00e0 101"},
    };
    for (const auto& c : cases) EXPECT_EQ(LowerInvariant(c.in), c.out) << c.in;
}

TEST(LowerInvariant, TrimLowerNormalisesIdentifiers) { EXPECT_EQ(TrimLower("  \u00c9COLE 12\u00a0"), "\u00e9cole 12"); }

TEST(LowerInvariant, EqualsIgnoreCaseFoldsAsciiAndOtherLetters) {
    EXPECT_TRUE(EqualsIgnoreCase("Disponible", "DISPONIBLE"));
    EXPECT_TRUE(EqualsIgnoreCase("\u00C9T\u00C9", "\u00E9t\u00E9"));
    EXPECT_TRUE(EqualsIgnoreCase("\u00C9t\u00E9", "\u00E9T\u00C9"));
    EXPECT_FALSE(EqualsIgnoreCase("Disponible", "Disponibl"));
    EXPECT_FALSE(EqualsIgnoreCase("\u00C9t\u00E9", "Ete"));
}

}  // namespace
}  // namespace norvale
