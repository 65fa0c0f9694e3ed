/*
 * Pins how the UTF-8 helpers treat malformed input, white space and characters outside the BMP.
 * One rule runs through the cases: an invalid byte counts as one U+FFFD, whether the text is
 * measured, decoded, repaired or tested for blankness.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

namespace norvale {
namespace {

// The literal with the invalid byte is split in two because a hex escape takes in every hex digit
// that follows, so the b would join \xff.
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
    // C0 AF carries the value 0x2F, which fits in one byte, so the lead byte is refused; AF is
    // then read alone and refused too.
    EXPECT_EQ(DecodeUtf8("\xc0\xaf"), U"\uFFFD\uFFFD");            // overlong '/'
    // The three bytes add up to 0xD800; once ED is refused, A0 and 80 are stray continuation
    // bytes.
    EXPECT_EQ(DecodeUtf8("\xed\xa0\x80"), U"\uFFFD\uFFFD\uFFFD");  // surrogate
    const std::string text = "Vehicles\\MAN \u00c9\U0001F68C";
    // Holds only for well-formed text: a malformed byte would come back as the three bytes of
    // U+FFFD.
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

TEST(Utf8, ValidationAndRepairAgreeWithTheDecoder) {
    struct Case {
        std::string bytes;
        bool valid;
        std::string repaired;
    } cases[] = {
        {"", true, ""},
        {"d\xC3\xA9j\xC3\xA0 \xE2\x80\x99 \xF0\x9F\x98\x80", true, "d\xC3\xA9j\xC3\xA0 \xE2\x80\x99 \xF0\x9F\x98\x80"},
        {"\xEF\xBF\xBD", true, "\xEF\xBF\xBD"},                                           // U+FFFD itself is valid text
        {"caf\xE9", false, "caf\xEF\xBF\xBD"},                                            // Latin-1
        {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong '/'
        {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // a surrogate
        {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
        {"\xE2\x82", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // cut short
        {"a\x80", false, "a\xEF\xBF\xBD"},                                                // a stray continuation byte
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.bytes;
        // Fresh for each case and declared before the view, because the view may point into it.
        std::string storage;
        const std::string_view view = AsValidUtf8(c.bytes, storage);
        EXPECT_EQ(view, c.repaired) << c.bytes;
        // Valid text is handed back as it is, without a copy.
        EXPECT_EQ(view.data() == c.bytes.data(), c.valid) << c.bytes;
    }
}

TEST(Utf8, BlankMeansNothingButWhiteSpace) {
    for (const char* text : {"", " ", "\t\r\n", "\v\f", "\u00a0\u2003\u3000"}) EXPECT_TRUE(IsBlank(text)) << text;
    // The byte FF decodes to U+FFFD, which is not white space, so a malformed byte counts as
    // content.
    for (const char* text : {"x", " 0 ", "\u200b", "\xFF"}) EXPECT_FALSE(IsBlank(text)) << text;
}

}  // namespace
}  // namespace norvale
