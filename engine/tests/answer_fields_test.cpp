/*
 * Checks how fields of an answer record are read as integers, numbers, texts and rows. The tests
 * share one constant record whose keys each stand for one shape of value, and "missing" is
 * deliberately not among them. Unsuitable values must give an empty result rather than an error.
 */
#include "engine/answer_fields.h"

#include <gtest/gtest.h>

#include "common/record/record_json.h"

namespace norvale::engine {
namespace {

const Record kAnswer = ReadRecord(R"({
    "one": 1, "onepoint": 1.0, "onetext": "1", "spaced": " 2 ", "half": 1.5, "halfeven": 2.5, "abc": "abc",
    "yes": true, "nothing": null, "huge": 1e30, "list": [1], "record": {"a": 1}, "bus": "Bus 7", "km": 101.5,
    "rows": [{"a": 1}, null, {"b": 2}], "mixed": [{"a": 1}, 5], "lone": {"a": 1}, "empty": []
})");

// Integers round halves to the even neighbour: 1.5 and 2.5 both give 2. 1e30 stays a number but
// does not fit 64 bits, so it has no integer.
TEST(AnswerFields, IntegersAndNumbersFromNumbersAndNumericTexts) {
    const struct {
        const char* key;
        std::optional<std::int64_t> integer;
        std::optional<double> number;
    } cases[] = {
        {"one", 1, 1.0},
        {"onepoint", 1, 1.0},
        {"onetext", 1, 1.0},
        {"spaced", 2, 2.0},
        {"half", 2, 1.5},
        {"halfeven", 2, 2.5},
        {"abc", std::nullopt, std::nullopt},
        {"yes", std::nullopt, std::nullopt},
        {"nothing", std::nullopt, std::nullopt},
        {"huge", std::nullopt, 1e30},
        {"list", std::nullopt, std::nullopt},
        {"missing", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FieldInteger(kAnswer, c.key), c.integer) << c.key;
        EXPECT_EQ(FieldNumber(kAnswer, c.key), c.number) << c.key;
    }
}

// French writes a decimal comma, so "101.5" proves that the current culture is not used. The saved
// culture is put back at the end, as the setting would otherwise reach later tests.
TEST(AnswerFields, TextOfScalarsInTheInvariantCultureWhateverTheUsers) {
    const Culture saved = Culture::Current();
    Culture::SetCurrent(Culture::French());
    const struct {
        const char* key;
        const char* text;
    } cases[] = {
        {"one", "1"},    {"km", "101.5"}, {"onepoint", "1.0"}, {"yes", "True"}, {"bus", "Bus 7"},
        {"nothing", ""}, {"record", ""},  {"list", ""},        {"missing", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(FieldText(kAnswer, c.key), c.text) << c.key;
    Culture::SetCurrent(saved);
}

TEST(AnswerFields, RowsSkipNullRowsAndCountALoneValueAsOne) {
    EXPECT_EQ(FieldRows(kAnswer, "rows").size(), 2u);
    // Index 1 is the third element of the list, because the null before it is skipped.
    EXPECT_EQ(FieldInteger(FieldRows(kAnswer, "rows")[1], "b"), 2);
    EXPECT_EQ(FieldRows(kAnswer, "mixed").size(), 2u) << "a row that is no record still counts";
    EXPECT_EQ(FieldRows(kAnswer, "lone").size(), 1u);
    EXPECT_TRUE(FieldRows(kAnswer, "nothing").empty());
    EXPECT_TRUE(FieldRows(kAnswer, "missing").empty());
    EXPECT_TRUE(FieldRows(kAnswer, "empty").empty());
}

}  // namespace
}  // namespace norvale::engine
