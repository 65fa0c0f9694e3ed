#include "common/utf8.h"

#include <gtest/gtest.h>

namespace norvale {
namespace {

TEST(Utf8, Utf16LengthCountsSurrogatePairsAsTwo) {
    struct Case {
        const char* text;
        std::size_t units;
    } cases[] = {
        {"", 0},
        {"bus", 3},
        {"\u00e9cole", 5},
        {"\U0001F68C", 2},  // bus emoji, outside the BMP
        {"a\xff"
         "b",
         3},              // an invalid byte is one replacement character
        {"\xe2\x82", 2},  // truncated sequence: each byte replaced
    };
    for (const auto& c : cases) EXPECT_EQ(Utf16Length(c.text), c.units) << c.text;
}

TEST(Utf8, DecodeReplacesMalformedAndEncodeRoundTrips) {
    EXPECT_EQ(DecodeUtf8("a\xc3\xa9"), U"a\u00e9");
    EXPECT_EQ(DecodeUtf8("\xc0\xaf"), U"\uFFFD\uFFFD");            // overlong '/'
    EXPECT_EQ(DecodeUtf8("\xed\xa0\x80"), U"\uFFFD\uFFFD\uFFFD");  // surrogate
    const std::string text = "Vehicles\\MAN \u00c9\U0001F68C";
    EXPECT_EQ(EncodeUtf8(DecodeUtf8(text)), text);
}

TEST(Utf8, TrimRemovesUnicodeWhiteSpaceOnlyAtTheEnds) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"  101  ", "101"},
        {"\t\r\n101\n", "101"},
        {"\u00a0\u2003101\u202f\u3000", "101"},
        {"1 0 1", "1 0 1"},
        {"   ", ""},
        {"", ""},
        {"\u200b101", "\u200b101"},  // zero-width space is not white space
    };
    for (const auto& c : cases) EXPECT_EQ(Trim(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace norvale
