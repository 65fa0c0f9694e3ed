#include "common/ascii.h"

#include <gtest/gtest.h>

namespace norvale {
namespace {

TEST(Ascii, FoldsOnlyAsciiLetters) {
    EXPECT_EQ(AsciiLower("Content-Length: 12"), "content-length: 12");
    // UTF-8 bytes pass through: "É" is no ASCII letter.
    EXPECT_EQ(AsciiLower("\u00c9COLE"), "\u00c9cole");
    EXPECT_EQ(AsciiLower("[@`{"), "[@`{");  // the neighbours of A-Z and a-z
    EXPECT_EQ(AsciiLower('Z'), 'z');
}

TEST(Ascii, ComparesAndMatchesPrefixesCaseIgnored) {
    const struct {
        const char* a;
        const char* b;
        bool equal;
        bool prefix;  // a starts with b
    } cases[] = {
        {"openOMSI", "OPENomsi", true, true},
        {"Content-Type: text", "content-type:", false, true},
        {"Content", "content-type:", false, false},
        {"\u00c9t\u00e9", "\u00e9t\u00e9", false, false},  // not ASCII: bytes differ
        {"", "", true, true},
        {"abc", "", false, true},
        {"a[", "A{", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AsciiEqualsIgnoreCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(AsciiStartsWithIgnoreCase(c.a, c.b), c.prefix) << c.a << " / " << c.b;
    }
}

}  // namespace
}  // namespace norvale
