/*
 * Checks the dynamic record type together with its JSON reader and writer. Most tests read a JSON
 * text into a record and query it through the lenient accessors, which give an empty text, zero or
 * an empty container where a value is absent or of the wrong kind. The optional conversions are
 * tested separately because they do report that difference. The last tests cover malformed text,
 * invalid UTF-8 and the limits on nesting and length. Number texts depend on a culture, so the
 * fixture fixes the current one around each test.
 */
#include "common/record/record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/culture.h"
#include "common/record/record_json.h"

namespace norvale {
namespace {

// Every test starts from a known current culture and leaves the process's as
// it found it.
class RecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved before it is replaced; TearDown also runs after a failed assertion, so the old
        // culture comes back either way.
        saved_ = Culture::Current();
        Culture::SetCurrent(Culture::Invariant());
    }
    void TearDown() override { Culture::SetCurrent(saved_); }

private:
    Culture saved_;
};

const Record kSample = ReadRecord(R"({
    "integer": 42, "negative": -7, "huge": 18446744073709551615, "longer": 123456789012345678901234567890,
    "decimal": 10018.7, "zeros": 12.50, "negdec": -0.5, "tiny": 0.000001,
    "exp": 1.5e3, "smallexp": 1e-5, "expfraction": 2.5E0,
    "yes": true, "no": false, "nothing": null,
    "text": "a,b", "numtext": "12,5", "pointtext": "12.5", "grouped": "1\u202F234,5", "spacegrouped": "1 234,5", "nan": "NaN", "spaced": " 7 ",
    "record": {"a": 1}, "list": [1, 2]
})");

TEST_F(RecordTest, ValWritesEachKindInTheCultureGiven) {
    struct Case {
        const char* key;
        std::string invariant;
        std::string french;
    } cases[] = {
        {"integer", "42", "42"},
        {"negative", "-7", "-7"},
        {"huge", "18446744073709551615", "18446744073709551615"},
        {"longer", "123456789012345678901234567890", "123456789012345678901234567890"},
        {"decimal", "10018.7", "10018,7"},
        {"zeros", "12.50", "12,50"},
        {"negdec", "-0.5", "-0,5"},
        {"tiny", "0.000001", "0,000001"},
        {"exp", "1500", "1500"},
        {"smallexp", "1E-05", "1E-05"},
        {"expfraction", "2.5", "2,5"},
        {"yes", "True", "True"},
        {"no", "False", "False"},
        {"nothing", "", ""},
        {"text", "a,b", "a,b"},
        {"record", "", ""},
        {"list", "", ""},
        {"missing", "", ""},
    };
    // The way a number was written decides its text. 12.50 is an exact decimal and keeps its last
    // zero, and the 30-digit integer keeps all its digits, while 1.5e3 is a floating value and
    // gives "1500". Records, lists, null and missing keys all give an empty text.
    for (const auto& c : cases) {
        EXPECT_EQ(Val(&kSample, c.key, Culture::Invariant()), c.invariant) << c.key;
        EXPECT_EQ(Val(&kSample, c.key, Culture::French()), c.french) << c.key;
    }
}

TEST_F(RecordTest, ValAndNumFollowTheCurrentCulture) {
    Culture::SetCurrent(Culture::French());
    EXPECT_EQ(Val(kSample, "decimal"), "10018,7");
    EXPECT_EQ(Num(kSample, "numtext"), 12.5);
    // "12.5" is a string, so it is parsed in the current culture and refused there; the JSON
    // number "decimal" is not affected by this.
    EXPECT_EQ(Num(kSample, "pointtext"), 0) << "a point is no decimal separator in French";
    Culture::SetCurrent(Culture::Invariant());
    EXPECT_EQ(Val(kSample, "decimal"), "10018.7");
    EXPECT_EQ(Num(kSample, "pointtext"), 12.5);
}

TEST_F(RecordTest, NumConvertsOrGivesZero) {
    struct Case {
        const char* key;
        double french;
    } cases[] = {
        {"integer", 42},
        {"negative", -7},
        {"decimal", 10018.7},
        {"zeros", 12.5},
        {"exp", 1500},
        {"smallexp", 1e-5},
        {"yes", 1},
        {"no", 0},
        {"nothing", 0},
        {"missing", 0},
        {"text", 0},
        {"numtext", 12.5},
        {"grouped", 1234.5},
        {"nan", 0},
        {"spaced", 7},
        {"record", 0},
        {"list", 0},
        {"spacegrouped", 0},
        {"huge", 18446744073709551615.0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(Num(&kSample, c.key, Culture::French()), c.french) << c.key;
}

TEST_F(RecordTest, OptionalConversionsTellNothingFromEmptyAndZero) {
    const Record r = ReadRecord(R"({
        "one": 1, "onepoint": 1.0, "onetext": "1", "spaced": " 2 ", "plus": "+3", "half": 1.5, "halfeven": 2.5,
        "halftext": "2.5", "exp": 1.5e3, "abc": "abc", "yes": true, "nothing": null, "huge": 1e30,
        "unsigned": 18446744073709551615, "list": [1], "record": {"a": 1}, "empty": "", "nan": "NaN",
        "comma": "1,5", "zeros": 12.50
    })");
    const Culture invariant = Culture::Invariant();
    struct Case {
        const char* key;
        // In all three columns no value means that the conversion refused the field, which an
        // empty text or a zero would not tell.
        std::optional<std::string> text;
        std::optional<double> number;
        std::optional<std::int64_t> integer;
    } cases[] = {
        {"one", "1", 1, 1},
        {"onepoint", "1.0", 1, 1},
        {"onetext", "1", 1, 1},
        {"spaced", " 2 ", 2, 2},
        {"plus", "+3", 3, 3},
        {"half", "1.5", 1.5, 2},
        {"halfeven", "2.5", 2.5, 2},
        {"halftext", "2.5", 2.5, 2},
        {"exp", "1500", 1500, 1500},
        {"abc", "abc", std::nullopt, std::nullopt},
        {"yes", "True", std::nullopt, std::nullopt},
        {"nothing", std::nullopt, std::nullopt, std::nullopt},
        {"huge", "1E+30", 1e30, std::nullopt},
        {"unsigned", "18446744073709551615", 18446744073709551615.0, std::nullopt},
        {"list", std::nullopt, std::nullopt, std::nullopt},
        {"record", std::nullopt, std::nullopt, std::nullopt},
        {"empty", "", std::nullopt, std::nullopt},
        {"nan", "NaN", std::nullopt, std::nullopt},
        {"comma", "1,5", std::nullopt, std::nullopt},  // no digit grouping in the invariant culture here
        {"zeros", "12.50", 12.5, 12},
        {"missing", std::nullopt, std::nullopt, std::nullopt},
    };
    // IntegerOf rounds halves to even, so 1.5 and 2.5 both give 2 and 12.50 gives 12. 1e30 and
    // 18446744073709551615 do not fit a signed 64-bit integer and give none, though they still
    // read as numbers. true has a text but no number here, whereas Num gives 1 for it.
    for (const auto& c : cases) {
        EXPECT_EQ(TextOf(Field(r, c.key), invariant), c.text) << c.key;
        EXPECT_EQ(NumberOf(Field(r, c.key), invariant), c.number) << c.key;
        EXPECT_EQ(IntegerOf(Field(r, c.key), invariant), c.integer) << c.key;
    }
    // The same field had no number in the invariant culture: the culture passed in decides, not
    // the stored value.
    EXPECT_EQ(NumberOf(Field(r, "comma"), Culture::French()), 1.5);
    EXPECT_EQ(TextOf(nullptr, invariant), std::nullopt);
}

TEST_F(RecordTest, AbsentRecordsReadAsNothing) {
    const Record* absent = nullptr;
    // A list rather than a record, to show that a value of the wrong kind reads just like an
    // absent record.
    const Value notARecord(List{Value(1)});
    EXPECT_EQ(Val(absent, "integer"), "");
    EXPECT_EQ(Num(absent, "integer"), 0);
    EXPECT_EQ(Field(absent, "integer"), nullptr);
    EXPECT_TRUE(Rows(absent, "list").empty());
    EXPECT_EQ(Val(notARecord, "integer"), "");
    EXPECT_EQ(Field(notARecord, "integer"), nullptr);
}

TEST_F(RecordTest, FieldTellsNullFromMissing) {
    // A key that holds null gives a pointer to a null value, and a missing key gives nullptr, so
    // callers must test the pointer before the value.
    const Value* null = Field(kSample, "nothing");
    ASSERT_NE(null, nullptr);
    EXPECT_TRUE(null->IsNull());
    EXPECT_EQ(Field(kSample, "missing"), nullptr);
    EXPECT_EQ(Field(kSample, "Integer"), nullptr) << "keys compare case-sensitively";
    ASSERT_NE(Field(kSample, "record"), nullptr);
    EXPECT_EQ(Field(kSample, "record")->GetKind(), Value::Kind::Record);
}

TEST_F(RecordTest, ObjGivesTheRecordOrAnEmptyOne) {
    // Obj gives a record in every case, so lookups can be chained without a null test in between.
    EXPECT_EQ(Val(Obj(Field(kSample, "record")), "a"), "1");
    EXPECT_TRUE(Obj(Field(kSample, "list")).empty());
    EXPECT_TRUE(Obj(Field(kSample, "text")).empty());
    EXPECT_TRUE(Obj(nullptr).empty());
    EXPECT_TRUE(Obj(Field(kSample, "missing")).empty());
}

TEST_F(RecordTest, RowsKeepsOnlyRecordsInOrder) {
    const Record answer = ReadRecord(R"({
        "mixed": [{"n": "1"}, 2, "x", {"n": "3"}, null, [{"n": "nested"}], {"n": "5"}],
        "text": "[{\"n\": 1}]", "record": {"n": 1}, "number": 4, "empty": []
    })");
    // Only direct elements count: the record inside the nested list is not lifted out, and the
    // numbers, text and null between the records are skipped without leaving gaps. The "text"
    // field contains JSON, but it is a string and is not parsed.
    const auto rows = Rows(answer, "mixed");
    // Stops the test before the indexing below if a row is lost.
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(Val(rows[0], "n"), "1");
    EXPECT_EQ(Val(rows[1], "n"), "3");
    EXPECT_EQ(Val(rows[2], "n"), "5");
    for (const char* key : {"text", "record", "number", "empty", "missing"})
        EXPECT_TRUE(Rows(answer, key).empty()) << key;
}

TEST_F(RecordTest, DBuildsInArgumentOrderAndKeepsTheLastOfARepeatedKey) {
    // The second "b" replaces the value of the first but keeps its place, so the order is b, a, c
    // and b holds 3.
    const Record r = D("b", 1, "a", "deux", "b", 3, "c", nullptr);
    ASSERT_EQ(r.size(), 3U);
    auto it = r.begin();
    EXPECT_EQ(it->first, "b");
    EXPECT_EQ(*it->second.AsInteger(), 3);
    ++it;
    EXPECT_EQ(it->first, "a");
    ++it;
    EXPECT_EQ(it->first, "c");
    // A nullptr argument becomes a null value under its key; the key is not left out.
    EXPECT_TRUE(it->second.IsNull());
}

TEST_F(RecordTest, WriteJsonKeepsInsertionOrderAndEscapes) {
    const Record body = D("identifiant", "zoé", "mot_de_passe", "a\"b\\c\n\x01", "km", 12.5, "n", 3, "ok", true, "rien",
                          nullptr, "liste", List{Value(1), Value("x")}, "sous", D("z", 1, "a", 2));
    EXPECT_EQ(WriteJson(body), R"({"identifiant":"zoé","mot_de_passe":"a\"b\\c\n\u0001","km":12.5,"n":3,"ok":true,)"
                               R"("rien":null,"liste":[1,"x"],"sous":{"z":1,"a":2}})");
    // What was read is written back unchanged, decimals digit for digit.
    const std::string text = R"({"d":12.50,"e":1500.0,"f":1e+20,"big":123456789012345678901234567890,"s":"€"})";
    // 12.50 and 1500.0 come back with their zeros because they are held as exact decimals. 1e+20
    // has an exponent and passes through a double, whose written form here happens to match the
    // input.
    EXPECT_EQ(WriteJson(ReadRecord(text)),
              R"({"d":12.50,"e":1500.0,"f":1e+20,"big":123456789012345678901234567890,"s":"€"})");
}

TEST_F(RecordTest, ReadRecordGivesAnEmptyRecordForAnythingButAnObject) {
    // All of these are valid or blank JSON, so they give an empty record without an exception;
    // malformed text is the business of the next test.
    for (const char* text : {"", "  \r\n", "[1,2]", "[{\"a\":1}]", "\"texte\"", "12", "null", "true"})
        EXPECT_TRUE(ReadRecord(text).empty()) << text;
}

TEST_F(RecordTest, ReadJsonRefusesWhatIsNotJson) {
    // Several of these are accepted by laxer readers: single quotes, NaN and a leading zero. "{}
    // x" shows that the reader must consume the whole text, and 1e999 is correct JSON whose value
    // overflows a double.
    for (const char* text : {"<html>", "{\"a\":", "{} x", "{'a':1}", "{\"a\":NaN}", "{\"a\":1e999}", "{\"a\":01}"})
        EXPECT_THROW(ReadJson(text), JsonReadError) << text;
}

TEST_F(RecordTest, ReadJsonTakesBytesAsUtf8) {
    // A byte-order mark is skipped; invalid bytes read as U+FFFD.
    EXPECT_EQ(Val(ReadRecord("\xEF\xBB\xBF{\"a\":\"b\"}"), "a"), "b");
    struct Case {
        const char* bytes;
        const char* read;
    } cases[] = {
        {"caf\xE9", "caf\xEF\xBF\xBD"},                            // Latin-1
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong '/'
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
        {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // cut short
        {"d\xC3\xA9j\xC3\xA0 \xE2\x80\x99 \xF0\x9F\x98\x80", "d\xC3\xA9j\xC3\xA0 \xE2\x80\x99 \xF0\x9F\x98\x80"},
    };
    // In these rows each invalid byte gives its own U+FFFD, so the three bytes of an encoded
    // surrogate give three and the two of a cut sequence give two. The last row is valid text of
    // two, three and four bytes per character and must stay unchanged.
    for (const auto& c : cases) {
        EXPECT_EQ(Val(ReadRecord(std::string("{\"a\":\"") + c.bytes + "\"}"), "a"), c.read) << c.bytes;
        // The writer gets the raw bytes without going through the reader, so it has to make the
        // same replacements itself for its output to be valid UTF-8.
        EXPECT_EQ(WriteJson(D("a", c.bytes)), std::string("{\"a\":\"") + c.read + "\"}") << c.bytes;
    }
    // A repeated key keeps its last value.
    EXPECT_EQ(Val(ReadRecord(R"({"a":1,"a":2})"), "a"), "2");
}

TEST_F(RecordTest, ReadJsonLimitsNesting) {
    // A depth of 3 gives "[[[]]]", which is valid JSON at any depth, so only the limit can refuse
    // it.
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_NO_THROW(ReadJson(nested(kMaxJsonDepth)));
    EXPECT_THROW(ReadJson(nested(kMaxJsonDepth + 1)), JsonReadError);
    // The depth has to be checked on the way down: a recursive reader that looked at it afterwards
    // could exhaust the stack on a million brackets.
    EXPECT_THROW(ReadJson(nested(1'000'000)), JsonReadError);
}

TEST_F(RecordTest, ReadJsonLimitsLengthInCharacters) {
    // {"a":"…"} around a fill: 8 characters of frame.
    auto quoted = [](std::size_t asciiFill, const std::string& tail) {
        // The frame is six characters before the fill and two after it, so a fill of
        // kMaxJsonLength - 8 lands exactly on the limit.
        return "{\"a\":\"" + std::string(asciiFill, 'x') + tail + "\"}";
    };
    const std::string atLimit = quoted(kMaxJsonLength - 8, "");
    // Confirms that arithmetic first; if the frame changed, the checks below would no longer test
    // the boundary.
    ASSERT_EQ(atLimit.size(), kMaxJsonLength);
    EXPECT_EQ(Val(ReadRecord(atLimit), "a").size(), kMaxJsonLength - 8);
    // One character over. With a fill one shorter than at the limit, the tail decides: "é" adds
    // one unit and reaches 8,000,000, while the emoji adds two and makes 8,000,001.
    EXPECT_THROW(ReadJson(quoted(kMaxJsonLength - 7, "")), JsonReadError);
    // "é" is two bytes but one character: over the limit in bytes only.
    EXPECT_NO_THROW(ReadJson(quoted(kMaxJsonLength - 9, "é")));
    // "😀" is one code point but two characters (a surrogate pair).
    EXPECT_THROW(ReadJson(quoted(kMaxJsonLength - 9, "😀")), JsonReadError);
}

}  // namespace
}  // namespace norvale
