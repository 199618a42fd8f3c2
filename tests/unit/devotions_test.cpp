// The shipped devotional library, checked against the embedded catalogue and WEB text.
#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <utf8proc.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>

#include "server.h"

namespace {

// Entry i stands for day i + 1 of the year, counted from zero, with no entry for February 29.
constexpr std::size_t daysInYear = 365;
constexpr std::size_t plainTitles = 30;
constexpr std::size_t booksDrawnOn = 58;
constexpr std::size_t psalmEntries = 48;
constexpr std::size_t themeCount = 48;
// The title checks leave little slack: 365 entries less 30 plain titles leave 335 themed ones, and
// 48 themes at 7 uses give 336 places. A library that passes therefore uses one theme six times
// and the other 47 exactly seven times.
constexpr std::size_t usesPerTheme = 7;
// Counted in code points, so the dash in a themed title is one character although it takes three
// bytes.
constexpr std::size_t shortestTitle = 14, longestTitle = 47;
// The limits are "about" so many characters: a text may run up to 5% over.
constexpr std::size_t reflectionLimit = 220 * 105 / 100, actionLimit = 100 * 105 / 100, prayerLimit = 65 * 105 / 100;
const std::string themeSeparator = " \u2014 ";

// The field order matters: SetUpTestSuite fills this by aggregate initialisation, so swapping two
// strings here would still compile and put texts under the wrong names.
struct devotion {
    // Holds the book's id, such as "PSA", which findBook turns into a display name.
    std::string book;
    std::int64_t chapter = 0, verse = 0;
    std::string title, reflection, action, prayer;
};

// Decodes UTF-8 so that lengths and end characters are judged by character, not byte. An empty
// result means either an empty string or invalid UTF-8; no partial decoding is ever returned.
std::vector<utf8proc_int32_t> codePoints(const std::string& s) {
    std::vector<utf8proc_int32_t> out;
    auto p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    auto left = static_cast<utf8proc_ssize_t>(s.size());
    while (left > 0) {
        utf8proc_int32_t c;
        auto n = utf8proc_iterate(p, left, &c);
        // utf8proc_iterate gives the number of bytes read, or a negative error code. Stopping here
        // also keeps the pointer from stepping backwards.
        if (n <= 0) return {};
        out.push_back(c);
        p += n;
        left -= n;
    }
    return out;
}

// Goes by Unicode category, so a no-break space (ZS) counts as well as the plain one, and tabs and
// newlines come in through the control characters (CC).
bool blank(utf8proc_int32_t c) {
    auto category = utf8proc_category(c);
    return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP ||
           category == UTF8PROC_CATEGORY_CC;
}

// Looks at single bytes, so it only recognises quotes that have been through straightQuotes.
bool closing(char c) { return c == '"' || c == '\'' || c == ')'; }

// The prose uses curly quotes; the sentence rules below read them as the straight marks they stand for.
std::string straightQuotes(std::string s) {
    static const std::pair<std::string, char> marks[] = {
        {"\u201c", '"'}, {"\u201d", '"'}, {"\u2018", '\''}, {"\u2019", '\''}};
    for (const auto& [curly, straight] : marks) {
        // Each replacement shrinks three bytes to one, so the search goes on from at + 1, just
        // past the new mark.
        for (auto at = s.find(curly); at != std::string::npos; at = s.find(curly, at + 1)) s.replace(at, curly.size(), 1, straight);
    }
    return s;
}

// Sentences end at ".", "!" or "?" (closing quotes may follow) before the end or before a
// space and a capital. Inside a quotation only its last mark can end the sentence, and a
// question quoted inside a sentence ("...?" and then) does not end it.
std::size_t sentences(const std::string& text) {
    const std::string s = straightQuotes(text);
    std::size_t count = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Straight marks look alike at both ends, so each double quote flips the state. This
        // relies on the quotes being paired, which ProseUsesCurlyQuotes checks separately. Single
        // quotes are left out because they may be apostrophes.
        if (s[i] == '"') quoted = !quoted;
        if (s[i] != '.' && s[i] != '!' && s[i] != '?') continue;
        std::size_t j = i + 1;
        // In He said, "Go. Now." the stop after Go is passed over because no double quote follows
        // it, while the one after Now goes on to be counted, giving one sentence.
        if (quoted && (j == s.size() || s[j] != '"')) continue;
        while (j < s.size() && closing(s[j])) ++j;
        if (j == s.size()) {
            ++count;
        } else if (s[j] == ' ' && j + 1 < s.size()) {
            // An opening quote may stand before the capital. For "Why?" he asks. the letter found
            // here is a small h, so the question mark adds nothing and only the last stop counts.
            // In an ellipsis, only the last dot can count, since the others are followed by
            // neither a space nor the end.
            std::size_t k = j + 1;
            while (k < s.size() && (s[k] == '"' || s[k] == '\'')) ++k;
            // The cast is needed because std::isupper is undefined for negative values, which
            // bytes of UTF-8 text can be where char is signed.
            if (k < s.size() && std::isupper(static_cast<unsigned char>(s[k]))) ++count;
        }
    }
    return count;
}

// Complements sentences(), which counts ends but does not notice words left over: "Go. Then rest"
// counts as one sentence, yet fails here. Trailing white space is not stripped, so it fails too,
// as does a text made up of quotes alone.
bool endsASentence(const std::string& text) {
    const std::string s = straightQuotes(text);
    auto end = s.find_last_not_of("\"')");
    return end != std::string::npos && (s[end] == '.' || s[end] == '!' || s[end] == '?');
}

// Loads the library once for the whole suite. The tests share app_ and library_ and only read
// them, so they can run in any order or alone.
class DevotionalLibrary : public testing::Test {
protected:
    static void SetUpTestSuite() {
        auto opened = newApplication("/nonexistent", nullptr, nullptr);
        ASSERT_TRUE(opened) << opened.error();
        app_ = std::move(opened.value());
        const auto& tree = embeddedTree();
        auto file = tree.find("ui/devotions.json");
        ASSERT_NE(file, tree.end()) << "ui/devotions.json is not embedded";
        rapidjson::Document doc;
        // RapidJSON does not check the encoding of strings by default; with this flag, malformed
        // UTF-8 is a parse error. The size is passed explicitly, so the data needs no terminating
        // zero.
        doc.Parse<rapidjson::kParseValidateEncodingFlag>(file->second.data(), file->second.size());
        ASSERT_FALSE(doc.HasParseError()) << "not valid JSON at offset " << doc.GetErrorOffset();
        ASSERT_TRUE(doc.IsArray()) << "not a JSON array";
        static const char* const members[] = {"book", "chapter", "verse", "title", "reflection", "action", "prayer"};
        std::size_t index = 0;
        // An ASSERT that fails returns from this function at once, and the entries already added
        // stay in library_. The tests must therefore cope with a library shorter than a year.
        for (const auto& entry : doc.GetArray()) {
            std::ostringstream where;
            where << "entry " << index++ << ": ";
            ASSERT_TRUE(entry.IsObject()) << where.str() << "not an object";
            // Must come before the walk below, which advances one member per expected name and
            // would otherwise run past the end of a short object.
            ASSERT_EQ(entry.MemberCount(), std::size(members)) << where.str() << "members are not the seven";
            // RapidJSON keeps members in document order, so walking them beside the expected names
            // checks spelling and order together, and a repeated name is caught as well.
            auto m = entry.MemberBegin();
            for (const char* name : members) {
                ASSERT_STREQ(m->name.GetString(), name) << where.str() << "members out of order";
                bool number = std::string(name) == "chapter" || std::string(name) == "verse";
                // A number written as 3.0 is parsed as a double and fails IsInt64. These type
                // checks are also what allows the GetString and GetInt64 calls below.
                ASSERT_TRUE(number ? m->value.IsInt64() : m->value.IsString())
                    << where.str() << name << " is not " << (number ? "an integer" : "a string");
                ++m;
            }
            // The strings are copied into the devotion, which is necessary because doc and its
            // buffers are gone when this function returns.
            library_.push_back({entry["book"].GetString(), entry["chapter"].GetInt64(), entry["verse"].GetInt64(),
                                entry["title"].GetString(), entry["reflection"].GetString(), entry["action"].GetString(),
                                entry["prayer"].GetString()});
        }
    }
    static void TearDownTestSuite() {
        app_.reset();
    }
    // Without the skip, the tests that loop over library_ would pass on an empty one. It also
    // keeps test bodies from using a null app_, since entries are added only after the application
    // has opened.
    void SetUp() override {
        if (library_.empty()) GTEST_SKIP() << "the library did not load";
    }

    // Prefix for failure messages. The index is zero-based and not checked, so i must be below
    // library_.size().
    static std::string at(std::size_t i) { return "entry " + std::to_string(i) + " (" + library_[i].title + "): "; }

    // Returns null when no book has this id. The pointer leads into app_->books and must not be
    // kept beyond the life of app_.
    static const book* findBook(const std::string& id) {
        auto b = std::find_if(app_->books.begin(), app_->books.end(), [&](const book& x) { return x.id == id; });
        return b == app_->books.end() ? nullptr : &*b;
    }

    static inline std::unique_ptr<application> app_;
    static inline std::vector<devotion> library_;
};

TEST_F(DevotionalLibrary, HoldsOneEntryForEachDayOfTheYear) { EXPECT_EQ(library_.size(), daysInYear); }

TEST_F(DevotionalLibrary, EveryReferenceIsAWebVerseWithText) {
    for (std::size_t i = 0; i < library_.size(); ++i) {
        const auto& d = library_[i];
        auto chapter = app_->lookup("web", d.book, d.chapter);
        if (!chapter) {
            ADD_FAILURE() << at(i) << d.book << " " << d.chapter << ": " << chapter.error();
            continue;
        }
        // Searches by verse number instead of using it as an index, so a number that is not in the
        // chapter ends up at end() and is reported.
        auto v = std::find_if(chapter.value()->begin(), chapter.value()->end(),
                              [&](const verse& x) { return x.Number == d.verse; });
        if (v == chapter.value()->end()) {
            ADD_FAILURE() << at(i) << d.book << " " << d.chapter << ":" << d.verse << " is not a verse of the WEB";
        } else if (v->Text.empty()) {
            ADD_FAILURE() << at(i) << d.book << " " << d.chapter << ":" << d.verse << " has no text in the WEB";
        }
    }
}

// Lists every repeat, not just the first one found, so that one run shows all the entries to be
// changed.
TEST_F(DevotionalLibrary, NoTwoEntriesShareATitleReferenceOrText) {
    struct field {
        const char* name;
        std::string (*of)(const devotion&);
    };
    // The lambdas capture nothing, which lets them convert to the plain function pointer in field.
    // The separators in the reference keep 1:12 and 11:2 apart.
    const field fields[] = {
        {"title", [](const devotion& d) { return d.title; }},
        {"reference", [](const devotion& d) { return d.book + " " + std::to_string(d.chapter) + ":" + std::to_string(d.verse); }},
        {"reflection", [](const devotion& d) { return d.reflection; }},
        {"action", [](const devotion& d) { return d.action; }},
        {"prayer", [](const devotion& d) { return d.prayer; }},
    };
    for (const auto& f : fields) {
        std::map<std::string, std::size_t> first;
        for (std::size_t i = 0; i < library_.size(); ++i) {
            // emplace leaves an existing key alone, so the map keeps the earliest holder. If
            // entries 3, 9 and 12 share a title, 9 and 12 are both reported against 3.
            auto [seen, fresh] = first.emplace(f.of(library_[i]), i);
            if (!fresh) ADD_FAILURE() << at(i) << "same " << f.name << " as entry " << seen->second;
        }
    }
}

TEST_F(DevotionalLibrary, DrawsOnFiftyEightBooksThePsalmsMostOften) {
    std::map<std::string, std::size_t> perBook;
    for (const auto& d : library_) ++perBook[d.book];
    // The size has to be read before perBook["PSA"], because operator[] would insert a missing key
    // and raise the count by one. After the next line the key exists, so using it inside the loop
    // changes nothing.
    EXPECT_EQ(perBook.size(), booksDrawnOn);
    EXPECT_EQ(perBook["PSA"], psalmEntries);
    for (const auto& [id, n] : perBook) {
        if (id != "PSA") {
            EXPECT_LT(n, perBook["PSA"]) << id << " is drawn on as often as the Psalms";
        }
    }
}

TEST_F(DevotionalLibrary, TitlesArePlainPhrasesThenThemesWithTheirChapter) {
    std::map<std::string, std::vector<std::size_t>> themes;
    for (std::size_t i = 0; i < library_.size(); ++i) {
        const auto& d = library_[i];
        auto length = codePoints(d.title).size();
        if (length < shortestTitle || length > longestTitle) {
            ADD_FAILURE() << at(i) << "title has " << length << " characters, not " << shortestTitle << " to " << longestTitle;
        }
        auto separator = d.title.find(themeSeparator);
        // Entries 0 to 29 may not contain the separator, and they leave the loop here so that they
        // never count as themes.
        if (i < plainTitles) {
            if (separator != std::string::npos) ADD_FAILURE() << at(i) << "one of the first titles is not a plain phrase";
            continue;
        }
        const book* b = findBook(d.book);
        // For an unknown book the id stands in for the name, so the expected ending can still be
        // printed; the unknown reference itself is reported by EveryReferenceIsAWebVerseWithText.
        std::string tail = themeSeparator + (b ? b->name : d.book) + " " + std::to_string(d.chapter);
        // The npos test must come first, as substr would throw on it. Position 0 would mean an
        // empty theme. Everything from the first separator on has to equal the tail, so a verse
        // number or a second separator after it fails.
        if (separator == std::string::npos || separator == 0 || d.title.substr(separator) != tail) {
            ADD_FAILURE() << at(i) << "title is not a theme followed by \"" << tail << "\"";
            continue;
        }
        themes[d.title.substr(0, separator)].push_back(i);
    }
    // A partly loaded library would naturally use fewer themes, so the number of themes is
    // compared only when all the days are there.
    if (library_.size() == daysInYear) {
        std::ostringstream counts;
        for (const auto& [theme, uses] : themes) counts << "\n  " << theme << ": " << uses.size();
        EXPECT_EQ(themes.size(), themeCount) << "themes in use:" << counts.str();
    }
    for (const auto& [theme, uses] : themes) {
        // Begins at the eighth use, index 7. A theme used nine times gives two failures, for
        // uses[7] and uses[8], the latest entries in the year.
        for (std::size_t n = usesPerTheme; n < uses.size(); ++n) {
            ADD_FAILURE() << at(uses[n]) << "theme \"" << theme << "\" used more than " << usesPerTheme << " times";
        }
    }
}

TEST_F(DevotionalLibrary, TextsKeepTheirSentencesAndLengths) {
    struct part {
        const char* name;
        std::string devotion::*text;
        std::size_t fewest, most, limit;
    };
    // A fewest of 0 marks the title as no sentence: it gets only the checks for emptiness and
    // white space. The other limits come to 231, 105 and 68 characters, the last being 68.25 cut
    // down by integer division.
    const part parts[] = {
        {"title", &devotion::title, 0, SIZE_MAX, SIZE_MAX},
        {"reflection", &devotion::reflection, 1, 3, reflectionLimit},
        {"action", &devotion::action, 1, 1, actionLimit},
        {"prayer", &devotion::prayer, 1, 1, prayerLimit},
    };
    for (std::size_t i = 0; i < library_.size(); ++i) {
        for (const auto& p : parts) {
            const std::string& text = library_[i].*p.text;
            auto chars = codePoints(text);
            if (chars.empty()) {
                ADD_FAILURE() << at(i) << p.name << " is empty or not UTF-8";
                continue;
            }
            if (blank(chars.front()) || blank(chars.back())) ADD_FAILURE() << at(i) << p.name << " has white space at an end";
            if (p.fewest == 0) continue;
            if (chars.size() > p.limit) ADD_FAILURE() << at(i) << p.name << " has " << chars.size() << " characters, over " << p.limit;
            auto n = sentences(text);
            // Tested ahead of the count so that a text lacking its final mark gets this one
            // message and not a misleading number of sentences.
            if (!endsASentence(text)) {
                ADD_FAILURE() << at(i) << p.name << " does not end a sentence";
            } else if (n < p.fewest || n > p.most) {
                ADD_FAILURE() << at(i) << p.name << " has " << n << " sentences";
            }
        }
    }
}

// What the page shows above each devotion is the whole WEB verse, so the verse itself must read as
// whole sentences: a capital or an opening quote first, sentence punctuation last (closing quotes,
// with the space WEB sets between nested ones, may follow it). The Song's speaker labels ("Beloved",
// "Lover", "Friends") stand in the WEB text before the words and must not be read as part of them.
TEST_F(DevotionalLibrary, EveryVerseShownIsWholeSentences) {
    // Kept as code points because a curly quote is three bytes in UTF-8 and could not be compared
    // with a single char.
    const std::vector<utf8proc_int32_t> opening = {0x201c, 0x2018}, closingMarks = {0x201d, 0x2019, ' '};
    const std::string speakers[] = {"Beloved ", "Lover ", "Friends "};
    for (std::size_t i = 0; i < library_.size(); ++i) {
        const auto& d = library_[i];
        auto chapter = app_->lookup("web", d.book, d.chapter);
        if (!chapter) continue;  // reported by EveryReferenceIsAWebVerseWithText
        auto v = std::find_if(chapter.value()->begin(), chapter.value()->end(), [&](const verse& x) { return x.Number == d.verse; });
        if (v == chapter.value()->end() || v->Text.empty()) continue;
        auto chars = codePoints(v->Text);
        auto first = chars.front();
        if (utf8proc_category(first) != UTF8PROC_CATEGORY_LU && std::count(opening.begin(), opening.end(), first) == 0) {
            ADD_FAILURE() << at(i) << "the verse starts mid-sentence: " << v->Text;
        }
        // Steps back over the closing marks. A verse ending in a stop, a single quote, a space and
        // a double quote moves end back by three, leaving the stop at chars[end - 1]. A verse made
        // only of such marks reaches 0, which the next test must rule out before indexing.
        auto end = chars.size();
        while (end > 0 && std::count(closingMarks.begin(), closingMarks.end(), chars[end - 1]) > 0) --end;
        if (end == 0 || (chars[end - 1] != '.' && chars[end - 1] != '?' && chars[end - 1] != '!')) {
            ADD_FAILURE() << at(i) << "the verse stops mid-sentence: " << v->Text;
        }
        if (d.book == "SNG") {
            for (const auto& label : speakers) {
                // rfind with position 0 tests only the start of the text. The space in each label
                // matters: a verse that addresses someone as "Beloved," does not match. The
                // capital-letter test above cannot catch labels, since they begin with capitals
                // themselves.
                if (v->Text.rfind(label, 0) == 0) ADD_FAILURE() << at(i) << "the verse opens with the speaker label " << label;
            }
        }
    }
}

// The WEB verse above the prose uses curly quotes and apostrophes, and so does the prose; every
// opening double quote is closed before the next one opens.
TEST_F(DevotionalLibrary, ProseUsesCurlyQuotes) {
    const std::string open = "\u201c", close = "\u201d";
    for (std::size_t i = 0; i < library_.size(); ++i) {
        const auto& d = library_[i];
        for (const std::string* text : {&d.title, &d.reflection, &d.action, &d.prayer}) {
            if (text->find_first_of("\"'") != std::string::npos) ADD_FAILURE() << at(i) << "straight quote in: " << *text;
            bool inside = false;
            // Going byte by byte is enough, because the encoding of a curly quote can match only
            // where a character starts. Single quotes are not paired, as the closing one doubles
            // as the apostrophe.
            for (std::size_t k = 0; k < text->size(); ++k) {
                bool opens = text->compare(k, open.size(), open) == 0, closes = text->compare(k, close.size(), close) == 0;
                if ((opens && inside) || (closes && !inside)) ADD_FAILURE() << at(i) << "unpaired quotes in: " << *text;
                // The state follows the latest quote even after a failure. With two opening quotes
                // and one closing quote, the second opening is reported once and the closing one
                // then pairs with it.
                if (opens || closes) inside = opens;
            }
            if (inside) ADD_FAILURE() << at(i) << "a quote left open in: " << *text;
        }
    }
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool hasWord(const std::string& text, const std::string& word) {
    auto s = lower(text);
    for (auto at = s.find(word); at != std::string::npos; at = s.find(word, at + 1)) {
        bool before = at == 0 || !std::isalpha(static_cast<unsigned char>(s[at - 1]));
        auto after = at + word.size();
        if (before && (after == s.size() || !std::isalpha(static_cast<unsigned char>(s[after])))) return true;
    }
    return false;
}

// "Today" wears thin when most days' step says it.
TEST_F(DevotionalLibrary, AtMostFortyActionsSayToday) {
    constexpr std::size_t mostToday = 40;
    std::size_t today = 0;
    // Counts actions, not occurrences: an action that says the word twice adds one.
    for (const auto& d : library_) today += hasWord(d.action, "today") ? 1 : 0;
    EXPECT_LE(today, mostToday);
}

// Readers live in the tropics and on both sides of the equator: no date may assume a season.
TEST_F(DevotionalLibrary, NamesNoSeasonOfOneHemisphere) {
    // Plurals and compounds are spelled out because hasWord matches whole words only. "Spring" and
    // "fall" by themselves are not in the list, so a text about a spring of water passes.
    const std::string seasons[] = {"summer", "summers", "summertime", "midsummer", "winter", "winters", "wintertime",
                                   "wintry", "midwinter", "autumn", "autumns", "autumnal", "springtime"};
    for (std::size_t i = 0; i < library_.size(); ++i) {
        const auto& d = library_[i];
        for (const std::string* text : {&d.title, &d.reflection, &d.action, &d.prayer}) {
            for (const auto& season : seasons) {
                if (hasWord(*text, season)) ADD_FAILURE() << at(i) << "names \"" << season << "\": " << *text;
            }
        }
    }
}

// The moving feasts: Palm Sunday to Easter Monday, the Ascension and Pentecost, each named by its
// entry's reference and its distance in days from Easter. The entries stand on the days they have
// when Easter falls on April 1 (day 91 of a year of 365), so that in such a year nothing moves.
TEST_F(DevotionalLibrary, MovingFeastsStandOnTheirDaysForEasterOnAprilFirst) {
    // Zero-based index into library_: 31 + 28 + 31 days come before April 1. Adding the distance
    // gives the entry, so Palm Sunday at -7 is entry 83 (March 25) and Pentecost at 49 is entry
    // 139 (May 20).
    constexpr std::int64_t aprilFirst = 90;
    const std::set<std::int64_t> distances = {-7, -6, -5, -4, -3, -2, -1, 0, 1, 39, 49};
    const auto& tree = embeddedTree();
    auto file = tree.find("ui/moving-feasts.json");
    ASSERT_NE(file, tree.end()) << "ui/moving-feasts.json is not embedded";
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseValidateEncodingFlag>(file->second.data(), file->second.size());
    ASSERT_FALSE(doc.HasParseError()) << "not valid JSON at offset " << doc.GetErrorOffset();
    ASSERT_TRUE(doc.IsArray()) << "not a JSON array";
    static const char* const members[] = {"book", "chapter", "verse", "easter"};
    std::set<std::int64_t> seen;
    for (const auto& row : doc.GetArray()) {
        ASSERT_TRUE(row.IsObject() && row.MemberCount() == std::size(members)) << "a row is not an object of four members";
        auto m = row.MemberBegin();
        for (const char* name : members) {
            ASSERT_STREQ(m->name.GetString(), name) << "members out of order";
            ASSERT_TRUE(std::string(name) == "book" ? m->value.IsString() : m->value.IsInt64()) << name << " has the wrong type";
            ++m;
        }
        std::string book = row["book"].GetString();
        auto chapter = row["chapter"].GetInt64(), number = row["verse"].GetInt64(), easter = row["easter"].GetInt64();
        std::ostringstream where;
        where << book << " " << chapter << ":" << number << " (Easter " << std::showpos << easter << std::noshowpos << "): ";
        EXPECT_TRUE(distances.count(easter)) << where.str() << "not a moving feast";
        // The insert has to run for each row, since seen is compared with the full set at the end;
        // second is false when the distance was already there.
        EXPECT_TRUE(seen.insert(easter).second) << where.str() << "a second entry for this day";
        auto day = aprilFirst + easter;
        // The sign is tested before the cast, which would turn a negative day into a huge index.
        // Days beyond a partly loaded library are passed over too.
        if (day < 0 || static_cast<std::size_t>(day) >= library_.size()) continue;
        const auto& d = library_[static_cast<std::size_t>(day)];
        EXPECT_TRUE(d.book == book && d.chapter == chapter && d.verse == number)
            << where.str() << "entry " << day << " is " << d.book << " " << d.chapter << ":" << d.verse;
        // The comparison above only shows that the two files agree; this ties Pentecost to its
        // passage even if both were changed together.
        if (easter == 49) {
            EXPECT_TRUE(book == "ACT" && chapter == 2 && number >= 1 && number <= 4) << where.str() << "Pentecost is not Acts 2:1-4";
        }
    }
    // Catches a feast with no row, which the checks inside the loop cannot see.
    EXPECT_EQ(seen, distances);
}

}  // namespace
