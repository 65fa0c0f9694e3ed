/*
 * Table-driven checks of three JSON helpers: scalars to text, numbers from numbers or numeric
 * text, and parsing of local text with damaged bytes. A value that does not fit gives an empty
 * optional, and the dumped value names the failing row.
 */
#include "engine/json_values.h"

#include <gtest/gtest.h>

namespace norvale::engine {
namespace {

TEST(JsonValues, ScalarTextTurnsScalarsIntoText) {
    const struct {
        nlohmann::json value;
        std::optional<std::string> expected;
    } cases[] = {
        {101, "101"},
        {101.5, "101.5"},
        {101.0, "101"},
        {true, "True"},
        {"Bus 7", "Bus 7"},
        {nullptr, std::nullopt},
        {nlohmann::json::object(), std::nullopt},
        {nlohmann::json::array(), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ScalarText(c.value), c.expected) << c.value.dump();
}

TEST(JsonValues, NumberOfReadsNumbersAndNumericTexts) {
    const struct {
        nlohmann::json value;
        std::optional<double> expected;
    } cases[] = {
        {1, 1.0},           {-2.5, -2.5},          {" 7.25 ", 7.25},     {"1e3", 1000.0},         {"abc", std::nullopt},
        {"", std::nullopt}, {"NaN", std::nullopt}, {true, std::nullopt}, {nullptr, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(NumberOf(c.value), c.expected) << c.value.dump();
}

TEST(JsonValues, ParseLocalJsonRepairsBytesThatAreNotUtf8) {
    // Byte E9 is é in Latin-1 but an unfinished sequence in UTF-8, so it becomes U+FFFD, bytes EF
    // BF BD, and the document still parses.
    const nlohmann::json doc = ParseLocalJson("{\"number\":\"caf\xE9\"}");
    ASSERT_TRUE(doc.is_object());
    EXPECT_EQ(doc["number"], "caf\xEF\xBF\xBD");
    // Text cut short gives a discarded value, not an exception.
    EXPECT_TRUE(ParseLocalJson("{\"number\":").is_discarded());
}

}  // namespace
}  // namespace norvale::engine
