/*
 * Checks two text rules with fixed examples: the search normaliser, which lower-cases and joins
 * white space, and the clean-up for speech, which drops pilcrows and trims the ends.
 */
#include <gtest/gtest.h>

#include "text.h"

namespace {

TEST(SearchNormalisation, CollapsesUnicodeSpaceAndLowerCases) {
    // U+200B is kept because it does not count as white space here.
    const std::pair<std::string, std::string> cases[] = {
        {"  LOVE   one\tanother \n", "love one another"},
        {"a\u00a0b\u2006c\u3000d\u2028e\u0085f", "a b c d e f"},
        {"\u200bzero-width stays", "\u200bzero-width stays"},
        {"ÉCOLE ƘASA ΣΟΦΙΑ", "école ƙasa σοφια"},
        {"İ", "i"},
        {" \t\r\n ", ""},
        {"bad\xff byte", "bad\ufffd byte"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(normaliseForSearch(in), want) << in;
}

TEST(SearchNormalisation, DropsPilcrowsOnlyWhenAsked) {
    EXPECT_EQ(normaliseForSearch("¶ And God said", true), "and god said");
    // Both spaces around the dropped pilcrow become one.
    EXPECT_EQ(normaliseForSearch("word ¶ word", true), "word word");
    EXPECT_EQ(normaliseForSearch("¶ And", false), "¶ and");
}

TEST(SpokenText, DropsPilcrowsAndTrimsUnicodeSpace) {
    // Inner white space stays as written, so a pilcrow between two spaces leaves both behind.
    const std::pair<std::string, std::string> cases[] = {
        {"¶ In the beginning", "In the beginning"},
        {"\u00a0\u3000 word ¶ word\u2029 \n", "word  word"},
        {"¶", ""},
        {"", ""},
        {"inner\u00a0space stays", "inner\u00a0space stays"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(trimmedWithoutPilcrows(in), want) << in;
}

}  // namespace
