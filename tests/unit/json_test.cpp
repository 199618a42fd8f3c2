/*
 * Checks the JSON writer and parser against literal texts, byte for byte. Strings go through
 * appendJSONString and whole documents through compactJSON, while parseObject splits an object
 * into members whose values stay compact JSON text and writeObject joins them again in name order.
 * validJSON answers only whether a text is well formed. Many cases pin what is kept as written,
 * such as number spelling and escapes, against what is rewritten, such as characters special to
 * HTML.
 */
#include <gtest/gtest.h>

#include "json.h"

namespace {

TEST(JsonWriter, EscapesStringsHtmlSafe) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", R"("plain")"},
        {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
        {"quote\" back\\slash", R"("quote\" back\\slash")"},
        {"line\nfeed\ttab\x01", R"("line\nfeed\ttab\u0001")"},
        {"sep\u2028par\u2029", R"("sep\u2028par\u2029")"},
        {"é ¶ ƙ", "\"é ¶ ƙ\""},
        {"bad\xff", R"("bad\ufffd")"},
    };
    for (const auto& [in, want] : cases) {
        std::string out;
        appendJSONString(out, in);
        EXPECT_EQ(out, want) << in;
    }
}

TEST(JsonWriter, CompactionKeepsTokensAsTheyCame) {
    EXPECT_EQ(compactJSON(" { \"a\" : [ 1.50e3 , \"x y\" , \"\\u0041\" ] , \"b\":\t\"<&>\" }\n"),
              R"({"a":[1.50e3,"x y","\u0041"],"b":"\u003c\u0026\u003e"})");
    // The escaped quote does not end the string, so the < after it is still inside and gets
    // escaped.
    EXPECT_EQ(compactJSON("\"a\\\"<\""), R"("a\"\u003c")");
    EXPECT_EQ(compactJSON("\"\u2028\""), R"("\u2028")");
}

// The first value decides: if it is not a finished object the answer is notAnObject, and only
// after a good object can the rest be trailingData. With complete false, a good object is still
// refused because more of the body followed.
TEST(JsonObject, DecidesBetweenTheTwoRefusals) {
    struct row {
        const char* body;
        bool complete;
        bool ok;
        objectError error;
    };
    const row cases[] = {
        {R"({"a":1})", true, true, {}},
        {"{\"a\":1} \r\n\t ", true, true, {}},
        {"[1,2]", true, false, objectError::notAnObject},
        {R"("text")", true, false, objectError::notAnObject},
        {"null", true, false, objectError::notAnObject},
        {"", true, false, objectError::notAnObject},
        {R"({"a":)", true, false, objectError::notAnObject},
        {R"({"a":1,})", true, false, objectError::notAnObject},
        {R"({"a":1} {"b":2})", true, false, objectError::trailingData},
        {R"({"a":1}x)", true, false, objectError::trailingData},
        {R"({"a":1})", false, false, objectError::trailingData},  // body went on past the limit
        {R"({"a":1)", false, false, objectError::notAnObject},
    };
    for (const auto& c : cases) {
        auto parsed = parseObject(c.body, c.complete);
        EXPECT_EQ(parsed.ok, c.ok) << c.body;
        // Successful rows carry a placeholder error, which is not compared.
        if (!c.ok) {
            EXPECT_EQ(parsed.error, c.error) << c.body;
        }
    }
}

TEST(JsonObject, MembersAreSortedCompactAndLastValueWins) {
    auto parsed = parseObject(R"( {"b" : 1, "a": {"z":1, "y" : [2, "<"]}, "b": "again", "\u0063": true, "":null} )", true);
    ASSERT_TRUE(parsed.ok);
    EXPECT_EQ(writeObject(parsed.members), R"({"":null,"a":{"z":1,"y":[2,"\u003c"]},"b":"again","c":true})");
}

// A note cut inside an emoji leaves half a surrogate pair, which JSON.stringify writes as an escape.
TEST(JsonObject, LoneSurrogateEscapesAreKeptAsTheyCame) {
    auto parsed = parseObject(R"({"note":"cut \ud83d","low":"\udc00x","pair":"\ud83d\ude00","pairs":"\uD83D\uDE00\ud83d"})", true);
    ASSERT_TRUE(parsed.ok);
    EXPECT_EQ(parsed.members["note"], R"("cut \ud83d")");
    EXPECT_EQ(parsed.members["pairs"], R"("\uD83D\uDE00\ud83d")");
    // In the second string the backslash is itself escaped, so ud800 is plain text there.
    EXPECT_TRUE(validJSON(R"(["\ud800", "\\ud800"])"));
    // A name of its own, not the empty name it would otherwise overwrite.
    auto named = parseObject(R"({"":1,"\ud83d":2})", true);
    ASSERT_TRUE(named.ok);
    EXPECT_EQ(writeObject(named.members), "{\"\":1,\"\xef\xbf\xbd\":2}");
    EXPECT_FALSE(validJSON(R"(["\ud8"])"));
    // The colon follows 9 and g follows f in ASCII, so these catch a hex check that is off by one.
    // The last row hides the bad digit in the second half of a pair.
    for (const char* bad : {R"(["\ud:00"])", R"(["\udg00"])", R"(["\uDZ12"])", R"(["\ud8:0"])", R"(["\ud83d\udg00"])"})
        EXPECT_FALSE(validJSON(bad)) << bad;
}

// A name is decided before the members are sorted: any lone surrogate is one U+FFFD.
TEST(JsonObject, LoneSurrogatesInNamesBecomeOneReplacementCharacter) {
    // In the first row both names become U+FFFD, so they are one name and the later null wins. In
    // the third a proper pair is one character starting with byte f0, which sorts after the ef of
    // the two replacements made from the reversed pair.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"\ud83d":0,"\udc00":null})", "{\"\xef\xbf\xbd\":null}"},
        {R"({"\udc00x":1,"\ud83dx":2,"a":3})", "{\"a\":3,\"\xef\xbf\xbdx\":2}"},
        {R"({"\ud83d\ude00":1,"\ude00\ud83d":2})", "{\"\xef\xbf\xbd\xef\xbf\xbd\":2,\"\xf0\x9f\x98\x80\":1}"},
    };
    for (const auto& [in, want] : cases) {
        auto parsed = parseObject(in, true);
        ASSERT_TRUE(parsed.ok) << in;
        EXPECT_EQ(writeObject(parsed.members), want) << in;
    }
}

// Valid JSON whatever the range of a double; a malformed number stays malformed.
TEST(JsonObject, NumbersAreCheckedForFormNotRange) {
    auto parsed = parseObject(R"({"big":1e400,"small":-1.5E-999,"long":)" + std::string(400, '9') + "}", true);
    ASSERT_TRUE(parsed.ok);
    EXPECT_EQ(parsed.members["big"], "1e400");
    EXPECT_EQ(parsed.members["long"], std::string(400, '9'));
    for (const char* bad : {"[1-2]", "[7-1]", "[1+2]", "[0-0]", "[1e400-1]", "[-1-1]", "[true-1]", "[\"a\"-1]", "[01]", "[-01]", "[1.]", "[.5]", "[1e]", "[1e+]", "[-]", "[1e5e5]", "[1.5.2]", "[+1]", "[1 2]", "[1e400 2]"})
        EXPECT_FALSE(validJSON(bad)) << bad;
    // The last text has number-like characters after an escaped quote, still inside the string,
    // where the number rules must not apply.
    for (const char* good : {"[0]", "[-0]", "[0.5e-7]", "[1E+2]", "[\"1e400 \\\" 01\"]"}) EXPECT_TRUE(validJSON(good)) << good;
}

// Found by fuzzing: the UTF-8 check read past the end of a text cut inside a character (under
// the address sanitizer, a heap overflow), and a NUL byte ended the text for the parser.
TEST(JsonObject, CutOrNulTerminatedTextIsRefusedWithoutReadingPastIt) {
    // Lengths are given because a string built from a bare literal would stop at the NUL. The
    // literal is split before 14, or \0 and the digits would be read as one octal escape.
    for (std::string bad : {std::string("\"\xe1"), std::string("\">>q!}\xe1"), std::string("{\"a\":\"\xf0\x9f"), std::string("\":\"\0\0" "14", 7),
                            std::string("{\"a\":1}\0", 8)}) {
        EXPECT_FALSE(validJSON(bad)) << bad;
        EXPECT_FALSE(parseObject(bad, true).ok) << bad;
    }
}

TEST(JsonObject, DeepNestingIsHandledWithoutRecursion) {
    // 200000 levels would be likely to exhaust the stack of a parser that calls itself once per
    // level. The unclosed half alone must be refused.
    std::string deep = "{\"a\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
    EXPECT_TRUE(parseObject(deep, true).ok);
    EXPECT_FALSE(validJSON(std::string(200000, '[')));
}

}  // namespace
