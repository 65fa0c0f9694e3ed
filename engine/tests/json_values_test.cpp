#include "engine/json_values.h"

#include <gtest/gtest.h>

namespace norvale::engine {
namespace {

using json = nlohmann::ordered_json;

TEST(JsonValues, IntegerOfConvertsNumbersAndNumericTexts) {
    const struct {
        json value;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {1, 1},
        {1.0, 1},
        {"1", 1},
        {" 2 ", 2},
        {1.5, 2},
        {2.5, 2},
        {"abc", std::nullopt},
        {true, std::nullopt},
        {nullptr, std::nullopt},
        {1e30, std::nullopt},
        {json::array({1}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(IntegerOf(c.value), c.expected) << c.value.dump();
}

TEST(JsonValues, ScalarTextTurnsScalarsIntoText) {
    const struct {
        json value;
        std::optional<std::string> expected;
    } cases[] = {
        {101, "101"},
        {101.5, "101.5"},
        {101.0, "101"},
        {true, "True"},
        {"Bus 7", "Bus 7"},
        {nullptr, std::nullopt},
        {json::object(), std::nullopt},
        {json::array(), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ScalarText(c.value), c.expected) << c.value.dump();
}

TEST(JsonValues, RowsOfSkipsNullRowsAndReadsAMissingListAsEmpty) {
    EXPECT_EQ(RowsOf(json::parse(R"([{"a":1},null,{"b":2}])")).size(), 2u);
    EXPECT_TRUE(RowsOf(json()).empty());
    EXPECT_EQ(RowsOf(json::parse(R"({"a":1})")).size(), 1u);
}

}  // namespace
}  // namespace norvale::engine
