// The fast normaliser and search against the straightforward computation: every verse
// normalised anew, character by character, and searched with std::string_view::find.
#include <gtest/gtest.h>

#include <random>

#include "server.h"
#include "straight_search.h"
#include "text.h"

namespace {

// The total counts each match, while the list stops at the limit, so the two differ once a query
// has more hits than the limit.
struct expected {
    std::size_t total = 0;
    std::vector<std::pair<std::size_t, const verse*>> first;  // chapter index and verse
};

// The pointer leads into the translation's own chapters, so the translation must outlive the list
// built from it.
struct normalisedVerse {
    std::size_t chapter;
    const verse* v;
    std::string text;
};

// Walks chapters, then verses, in the translation's order, so a search over the list yields its
// hits in that order too. Pilcrows are dropped here, as the true argument asks.
std::vector<normalisedVerse> straightTexts(const translation& t) {
    std::vector<normalisedVerse> list;
    for (std::size_t c = 0; c < t.chapters().size(); ++c)
        for (const verse& v : t.chapters()[c]) list.push_back({c, &v, straightNormalise(v.Text, true)});
    return list;
}

// Each word must occur somewhere in the verse as a plain substring, in any order and also inside
// longer words. The words are compared as given, so they have to be in normalised form already.
expected straightSearch(const std::vector<normalisedVerse>& texts, const std::vector<std::string>& words, std::size_t limit) {
    expected e;
    for (const auto& [chapter, v, text] : texts) {
        bool all = true;
        for (const auto& w : words) all = all && text.find(w) != std::string::npos;
        if (!all) continue;
        ++e.total;
        // The total was raised before this test, so hits past the limit are still counted. With
        // limit 150 and 400 matches, the total is 400 and the list holds 150.
        if (e.first.size() < limit) e.first.emplace_back(chapter, v);
    }
    return e;
}

// A store that fails to load is passed over, so callers see what is there. The shared pointers in
// the list keep each translation alive while a test holds verse pointers into it.
std::vector<std::shared_ptr<const translation>> presentTranslations(application& app) {
    std::vector<std::shared_ptr<const translation>> list;
    for (const auto& [code, store] : app.bibles)
        if (const auto& loaded = store->load()) list.push_back(loaded.value());
    return list;
}

// Texts built from the pieces where a fast path could go wrong: 16-byte blocks, runs of white
// space across them, characters that change length when lower-cased, broken UTF-8.
std::string randomText(std::mt19937& rng) {
    // The last odd pieces are a byte that cannot start a character, a three-byte sequence cut
    // after two, and an encoded surrogate. No piece starts with a continuation byte, so joining
    // pieces never completes a broken one.
    static const char* pieces[] = {"a", "B", "word ", "LONGER TEXT here", "  ", "\t", "\n\r", "\u00a0", "\u3000", "\u2028",
                                   "\u0085", "¶", "¶ ", "É", "\u023a", "İ", "Σ", "\xff", "\xe2\x82", "\xed\xa0\x80", ".", ","};
    // A count of 0 is possible, so the empty text is tried as well.
    std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1), count(0, 40);
    std::string s;
    for (std::size_t n = count(rng); n > 0; --n) s += pieces[piece(rng)];
    return s;
}

TEST(SearchNormalisation, AgreesWithTheCharacterRuleOnEveryVerseAndOnOddText) {
    auto app = std::move(newApplication("/nonexistent", nullptr, nullptr).value());
    auto present = presentTranslations(*app);
    // Without at least one translation the loop over the verses would pass having compared
    // nothing.
    ASSERT_GE(present.size(), 1u);
    for (const auto& t : present)
        for (const auto& chapter : t->chapters())
            for (const verse& v : chapter) {
                ASSERT_EQ(normaliseForSearch(v.Text, true), straightNormalise(v.Text, true)) << v.Text;
                ASSERT_EQ(normaliseForSearch(v.Text), straightNormalise(v.Text, false)) << v.Text;
            }
    // The fixed seed makes a failing text come up again on the next run.
    std::mt19937 rng(15);
    for (int i = 0; i < 20000; ++i) {
        std::string s = randomText(rng);
        for (bool drop : {false, true}) {
            std::string fast = normaliseForSearch(s, drop);
            ASSERT_EQ(fast, straightNormalise(s, drop)) << s;
            // Output can be longer than input: the single byte 0xff becomes U+FFFD, which takes
            // three bytes. The bound has to hold for whole texts made of such pieces.
            ASSERT_LE(fast.size(), s.size() * maxNormalisedGrowth) << s;
        }
    }
}

TEST(FindText, AnswersLikeStringFind) {
    std::mt19937 rng(14);
    // With three letters, near matches and overlapping repeats come up often, which random text
    // over a full alphabet would seldom give. A needle length of 0 covers the empty needle.
    std::uniform_int_distribution<int> letter(0, 2), length(0, 150), needleLength(0, 20);
    for (int i = 0; i < 50000; ++i) {
        std::string text, needle;
        for (int n = length(rng); n > 0; --n) text += static_cast<char>('a' + letter(rng));
        for (int n = needleLength(rng); n > 0; --n) needle += static_cast<char>('a' + letter(rng));
        // The start runs from 0 to one past the end of the text. For "abc" the remainder by 5
        // gives 0 to 4: at 3 an empty needle is still found, at 4 nothing is.
        std::size_t from = text.empty() ? 0 : static_cast<std::size_t>(rng() % (text.size() + 2));
        ASSERT_EQ(findText(text, needle, from), std::string_view(text).find(needle, from)) << text << " / " << needle << " @" << from;
    }
}

// Whole words in text built from letters, digits and marks next to the pieces that part them.
TEST(FindWord, AgreesWithTheCharacterRule) {
    static const char* pieces[] = {"love", "lo", "ve", "b", "d", " ", ",", ";", "'", "\u2019", "3", "\u0663", "\u0301", "\u0323",
                                   "\u00e9", "\u0199", "\u05d0", "\u4e00", "\u02bc", "_", "-", "\u00b2", "\xff", "\n", "."};
    static const char* needles[] = {"love", "lo", "ve", "o", "love,", ", ", "\u00e9", "\u0301", "b", "3"};
    std::mt19937 rng(22);
    std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1), needle(0, std::size(needles) - 1), count(0, 24);
    for (int i = 0; i < 50000; ++i) {
        std::string text;
        // Turns a character index into a byte offset, since the straight search works on
        // characters and findWord on bytes.
        std::vector<std::size_t> starts;  // the byte where each character begins
        for (std::size_t n = count(rng); n > 0; --n) text += pieces[piece(rng)];
        std::u32string characters;
        for (std::size_t at = 0; at < text.size();) {
            starts.push_back(at);
            utf8proc_int32_t c;
            auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()) + at, static_cast<utf8proc_ssize_t>(text.size() - at), &c);
            // A broken byte counts as one character, U+FFFD, and the walk moves on by one byte, so
            // it always advances.
            if (n <= 0) c = 0xFFFD, n = 1;
            characters += static_cast<char32_t>(c);
            at += static_cast<std::size_t>(n);
        }
        // The end of the text is an entry too. It lets a search start there, and it keeps the list
        // non-empty for an empty text, so the remainder below never divides by zero.
        starts.push_back(text.size());
        std::string word = needles[needle(rng)];
        // The start is drawn as a character index, so findWord is called at a character boundary,
        // not in the middle of one.
        std::size_t fromCharacter = rng() % starts.size();
        std::size_t want = std::string_view::npos;
        // The first listed occurrence at or after the start is the wanted one. In "é love" the
        // word is at character 2, and starts turns that into byte 3, as é takes two bytes.
        for (std::size_t at : straightOccurrences(characters, straightCharacters(word), true))
            if (at >= fromCharacter) {
                want = starts[at];
                break;
            }
        ASSERT_EQ(findWord(text, word, starts[fromCharacter]), want) << text << " / " << word << " @" << fromCharacter;
    }
}

TEST(Search, AgreesWithTheStraightforwardWalkOnEveryTranslation) {
    // The phrases range from one letter to a long clause, with punctuation and accents among them.
    // The lists try the same words in two orders and one word twice, neither of which may change
    // the outcome.
    const std::vector<std::vector<std::string>> queries = {
        {"love one another"}, {"god"}, {"a"}, {"and god said"}, {"in the beginning god created"}, {"jesus wept"},
        {"xyzzyq"}, {", and"}, {"l'éternel"}, {"ƙ"}, {"the lord thy god which brought thee out of the land of egypt"},
        {"faith", "hope", "charity"}, {"god", "love", "world"}, {"world", "love", "god"}, {"love", "love"},
        {"e", "a"}, {"the", "lord", "god", "israel", "david"}, {"dieu", "éternel"}, {"faith", "xyzzyq"}};
    auto app = std::move(newApplication("/nonexistent", nullptr, nullptr).value());
    for (const auto& t : presentTranslations(*app)) {
        auto texts = straightTexts(*t);
        for (const auto& words : queries) {
            auto want = straightSearch(texts, words, 150);
            std::vector<translation::match> hits;
            // The views point into the strings of words, which stay in place for the whole pass.
            std::size_t total = t->searchAll(std::vector<std::string_view>(words.begin(), words.end()), 150, hits);
            ASSERT_EQ(total, want.total) << words[0];
            ASSERT_EQ(hits.size(), want.first.size()) << words[0];
            for (std::size_t i = 0; i < hits.size(); ++i) {
                ASSERT_EQ(hits[i].chapter, want.first[i].first) << words[0];
                // Pointers are compared, not texts, so a hit must be the translation's own verse
                // and not a copy of it.
                ASSERT_EQ(hits[i].found, want.first[i].second) << words[0];
            }
            // A single phrase also goes through search, whose total must agree. Its hits are not
            // compared here.
            if (words.size() == 1) {
                std::vector<translation::match> phrase;
                EXPECT_EQ(t->search(words[0], 150, phrase), want.total);
            }
        }
    }
}

}  // namespace
