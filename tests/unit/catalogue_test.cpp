/*
 * Checks the application in process, against the embedded data tree or an altered copy of it. Most
 * tests open an application and call lookup, which leads from a book and chapter to a store that
 * loads its edition; others drive decodeChapters or a store directly. Expected verses are parsed
 * here from the source tables, so the embedded editions are held against data that took another
 * path. Failures are checked by their exact messages, as these also show which check came first.
 */
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "gzip.h"
#include "json.h"
#include "server.h"
#include "translation_json.h"

namespace {

// The data folder does not exist and both pointers are null, so what these tests see comes from
// the embedded tree alone. The check is an EXPECT because gtest's ASSERT macros return without a
// value and work only in void functions.
std::unique_ptr<application> openEmbedded() {
    auto app = newApplication("/nonexistent", nullptr, nullptr);
    EXPECT_TRUE(app) << (app ? "" : app.error());
    return std::move(app.value());
}

TEST(Catalogue, BuildsTheChapterIndex) {
    auto app = openEmbedded();
    ASSERT_EQ(app->books.size(), 66u);
    EXPECT_EQ(app->refs.size(), 1189u);
    EXPECT_EQ(app->offsets.at("GEN"), 0);
    // An offset is the zero-based position in refs of a book's first chapter. 929 chapters come
    // before Matthew, so MAT 1 is refs[929].
    EXPECT_EQ(app->offsets.at("MAT"), 929);
    EXPECT_EQ(app->refs.back().book, "REV");
    EXPECT_EQ(app->refs.back().chapter, 22);
    EXPECT_EQ(app->bibles.size(), 7u);
}

// Reads in binary so that gzip bytes arrive unchanged. A file that cannot be opened gives an empty
// string, which callers notice when they parse or unpack it.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each embedded edition holds exactly the verses of its verse table, rows without text left out
// where translation-sources.json says so; an edition whose table the build did not find is not
// embedded and cannot be opened.
TEST(EmbeddedScripture, EveryEditionHoldsItsVerseTable) {
    auto app = openEmbedded();
    rapidjson::Document sources;
    sources.Parse(readAll(SOURCES_JSON).c_str());
    ASSERT_FALSE(sources.HasParseError());
    for (const auto& [name, entry] : sources.GetObject()) {
        const std::string code = name.GetString();
        const std::string table = std::string(SCRIPTURE_SOURCES) + "/" + entry["table"].GetString();
        // An edition without a table must be absent from the tree, yet its code stays known:
        // lookup answers that it could not open the translation, not that there is none.
        if (!std::filesystem::exists(table)) {
            EXPECT_FALSE(embeddedTree().contains("scripture/" + code + ".json.gz")) << code;
            auto missing = app->lookup(code, "GEN", 1);
            ASSERT_FALSE(missing) << code;
            EXPECT_EQ(missing.error(), "Could not open this translation") << code;
            continue;
        }
        auto text = gunzip(readAll(table));
        ASSERT_TRUE(text) << table;
        // One list for each entry of refs, in the same order. A chapter without rows keeps an
        // empty list and must be empty in the edition too.
        std::vector<std::vector<verse>> expected(app->refs.size());
        std::istringstream lines(text.value());
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> cols;
            // Splits on tabs and keeps empty columns. The last column has no tab after it, so find
            // gives npos, substr takes the rest, and the loop ends once that column is added.
            // "GEN\t1\t2\tText\t\t" gives six columns, the last two empty.
            for (std::size_t from = 0, tab = 0; tab != std::string::npos; from = tab + 1) {
                tab = line.find('\t', from);
                cols.push_back(line.substr(from, tab == std::string::npos ? tab : tab - from));
            }
            ASSERT_EQ(cols.size(), 6u) << code << ": " << line;
            // A dropped row leaves a gap in the verse numbers instead of an empty verse, unless
            // the edition is marked to keep empty texts.
            if (cols[3].empty() && !entry["keepEmpty"].GetBool()) continue;
            // Turns book and chapter into an index into refs: MAT 3 is 929 + 3 - 1 = 931. Both
            // at() calls throw on an unknown book or an index past the last chapter, so a bad row
            // cannot write outside the list.
            expected.at(app->offsets.at(cols[0]) + std::stoi(cols[1]) - 1).push_back({std::stoll(cols[2]), cols[3]});
        }
        const auto& loaded = app->bibles.at(code)->load();
        ASSERT_TRUE(loaded) << code << ": " << loaded.error();
        const auto& chapters = loaded.value()->chapters();
        ASSERT_EQ(chapters.size(), expected.size()) << code;
        int differing = 0;
        for (std::size_t i = 0; i < chapters.size(); ++i) {
            // The sizes are compared first because std::equal with three iterators would read past
            // the end of a shorter second list.
            bool same = chapters[i].size() == expected[i].size() &&
                        std::equal(chapters[i].begin(), chapters[i].end(), expected[i].begin(),
                                   [](const verse& a, const verse& b) { return a.Number == b.Number && a.Text == b.Text; });
            // Each differing chapter is counted, but just the first three are named, so that one
            // wrong edition does not flood the output.
            if (!same && differing++ < 3) ADD_FAILURE() << code << " " << app->refs[i].book << " " << app->refs[i].chapter << " differs from its table";
        }
        EXPECT_EQ(differing, 0) << code;
    }
}

// Whatever the build found: a tree without one edition's file answers for that code as for one
// whose table was missing.
TEST(Lookup, AnEditionMissingFromTheTreeCannotBeOpened) {
    fileTree tree = embeddedTree();
    // The code stays in the catalogue and only its file goes, which is why the answer is a failure
    // to open and not an unknown translation.
    tree.erase("scripture/web.json.gz");
    auto app = newApplication("/nonexistent", nullptr, nullptr, tree);
    ASSERT_TRUE(app);
    auto missing = app.value()->lookup("web", "GEN", 1);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Could not open this translation");
    EXPECT_EQ(app.value()->lookup("web", "GEN", 51).error(), "Chapter not found") << "the chapter is checked first";
    EXPECT_TRUE(app.value()->lookup("kjv", "GEN", 1));
}

// The chapter is checked before the translation, so "xyz" with GEN 0 reports the chapter. Codes
// and book names are matched with their case. GEN 51 matters because Genesis has 50 chapters:
// without a check for the book, 0 + 51 - 1 = 50 would land on the first chapter of Exodus.
TEST(Lookup, ChecksInItsOrder) {
    auto app = openEmbedded();
    struct row {
        const char* code;
        const char* book;
        std::int64_t chapter;
        const char* error;  // nullptr: found
    };
    const row cases[] = {
        {"kjv", "GEN", 1, nullptr},
        {"kjv", "REV", 22, nullptr},
        {"kjv", "GEN", 51, "Chapter not found"},
        {"kjv", "REV", 23, "Chapter not found"},
        {"kjv", "GEN", 0, "Chapter not found"},
        {"kjv", "GEN", -1, "Chapter not found"},
        {"kjv", "GEN", INT64_MAX, "Chapter not found"},
        {"kjv", "gen", 1, "Chapter not found"},
        {"xyz", "GEN", 1, "Translation not found"},
        {"xyz", "GEN", 0, "Chapter not found"},
        {"KJV", "GEN", 1, "Translation not found"},
    };
    for (const auto& c : cases) {
        auto found = app->lookup(c.code, c.book, c.chapter);
        if (c.error) {
            // Must stop the test here, as error() is only meaningful on a failed result.
            ASSERT_FALSE(found) << c.code << " " << c.book << " " << c.chapter;
            EXPECT_EQ(found.error(), c.error) << c.code << " " << c.book << " " << c.chapter;
        } else {
            EXPECT_TRUE(found) << c.code << " " << c.book << " " << c.chapter;
        }
    }
}

TEST(Lookup, KeepsEachEditionsVerses) {
    auto app = openEmbedded();
    auto genesis = app->lookup("kjv", "GEN", 1);
    ASSERT_TRUE(genesis);
    ASSERT_EQ(genesis.value()->size(), 31u);
    EXPECT_EQ(genesis.value()->front().Number, 1);
    EXPECT_EQ(genesis.value()->back().Number, 31);

    auto matthew = app->lookup("asv", "MAT", 17);
    ASSERT_TRUE(matthew);
    ASSERT_EQ(matthew.value()->size(), 26u);
    // A verse's place in the list is not its number less one. This edition has no verse 21 in the
    // chapter, so index 19 holds verse 20 and index 20 holds verse 22.
    EXPECT_EQ((*matthew.value())[19].Number, 20);
    EXPECT_EQ((*matthew.value())[20].Number, 22);

    auto luke = app->lookup("web", "LUK", 17);
    ASSERT_TRUE(luke);
    // Searches by number, since gaps make the index unreliable. The verse is present with empty
    // text, which differs from one that is left out.
    auto v36 = std::find_if(luke.value()->begin(), luke.value()->end(), [](const verse& v) { return v.Number == 36; });
    ASSERT_NE(v36, luke.value()->end());
    EXPECT_EQ(v36->Text, "");

    EXPECT_EQ(app->lookup("kjv", "GEN", 1).value(), genesis.value()) << "lookups share the stored list";
}

// A tree that holds the real catalogue and kjv, with the given bytes as web.
fileTree treeWithWeb(const std::string& webBytes) {
    fileTree tree = embeddedTree();
    // Keeps the bytes alive until the program ends, so a tree entry that merely refers to them
    // stays valid after the return. Each string sits behind a unique_ptr because a growing vector
    // would otherwise move short strings, whose bytes lie inside the object.
    static std::vector<std::unique_ptr<std::string>> keep;
    keep.push_back(std::make_unique<std::string>(webBytes));
    tree["scripture/web.json.gz"] = *keep.back();
    return tree;
}

TEST(TranslationStore, DamagedFilesFailWhileOthersLoad) {
    const std::string web(embeddedTree().at("scripture/web.json.gz"));
    auto content = gunzip(web);
    ASSERT_TRUE(content);
    std::string badTrailer = web;
    // A gzip member ends with four bytes of CRC-32 and four bytes of length, so size - 5 is the
    // last byte of the checksum. With one bit flipped there, only comparing the checksum can
    // reveal the damage.
    badTrailer[badTrailer.size() - 5] ^= 0x40;  // the CRC-32; the JSON itself stays complete
    std::string half = content.value().substr(0, content.value().size() / 2);
    // Gzip allows several members in a row, which unpack to their joined contents. The cut is made
    // by byte count and may fall in the middle of a verse.
    std::string twoMembers = gzipCompress(half) + gzipCompress(content.value().substr(half.size()));
    // Sound gzip and sound JSON, but two chapters where the catalogue has 1189.
    std::string tooFew = gzipCompress("[[],[]]");
    std::string badText = content.value();
    // The 8 is the length of "text":" with its quotes, so the bad bytes land just inside the first
    // verse's string and the JSON around them stays whole.
    badText.insert(badText.find("\"text\":\"") + 8, "\xc0\xaf");  // an overlong "/"

    const std::pair<const char*, std::string> cases[] = {
        {"damaged trailer", badTrailer},
        {"garbage after the member", web + "garbage, not a member"},
        {"wrong chapter count", tooFew},
        {"not JSON", gzipCompress("{not json")},
        {"invalid UTF-8 in a verse", gzipCompress(badText)},
    };
    for (const auto& [what, bytes] : cases) {
        // Each case gets its own application, because a store remembers its failure and would
        // carry it into the next case.
        fileTree tree = treeWithWeb(bytes);
        auto app = newApplication("/nonexistent", nullptr, nullptr, tree);
        // Opening the application succeeds even with damaged bytes; the damage shows only when a
        // chapter of that edition is asked for.
        ASSERT_TRUE(app);
        auto failed = app.value()->lookup("web", "GEN", 1);
        ASSERT_FALSE(failed) << what;
        EXPECT_EQ(failed.error(), "Could not open this translation") << what;
        EXPECT_FALSE(app.value()->lookup("web", "GEN", 1)) << what << ": a failed store stays failed";
        EXPECT_TRUE(app.value()->lookup("kjv", "GEN", 1)) << what;
    }

    fileTree tree = treeWithWeb(twoMembers);
    auto app = newApplication("/nonexistent", nullptr, nullptr, tree);
    ASSERT_TRUE(app);
    // John lies well past the middle of the text, so this chapter can only come from the second
    // member.
    auto split = app.value()->lookup("web", "JHN", 3);
    ASSERT_TRUE(split) << "content split over two valid members still loads";
    EXPECT_EQ(split.value()->size(), 36u);
}

// Accepted rows show that a null chapter counts as empty, unknown plain fields are skipped, and
// whatever follows the closed list is ignored, even invalid UTF-8. Refused rows show that bad
// UTF-8 fails wherever it stands inside the list, in a text, a key or a skipped value, as do a
// lone surrogate, a missing bracket, a nested unknown field and a wrong shape.
TEST(TranslationFile, DecodesVersesAndRefusesWhatIsNotAList) {
    struct row {
        std::string json;
        bool ok;
        std::vector<std::size_t> verses;  // per chapter, when ok
        std::string firstText;
    };
    const row cases[] = {
        {R"([[{"number":1,"text":"a\"b\u00e9\ud83d\ude00"}],null,[]])", true, {1, 0, 0}, "a\"b\u00e9\U0001F600"},
        {" [ [ {\"number\" : 1 , \"note\" : true, \"text\" : \"caf\xc3\xa9\"} ] ]\n", true, {1}, "caf\u00e9"},
        {R"([[{"number":1,"text":"a"}]] and then anything)" "\xff", true, {1}, "a"},
        {"[[{\"number\":1,\"text\":\"bad \xff\"}]]", false, {}, ""},
        {"[[{\"number\":1,\"te\xe2\x82xt\":\"a\"}]]", false, {}, ""},
        {"[[{\"number\":1,\"text\":\"a\",\"note\":\"\xed\xa0\x80\"}]]", false, {}, ""},
        {R"([[{"number":1,"text":"\ud800"}]])", false, {}, ""},
        {R"([[{"number":1,"text":"a"}])", false, {}, ""},
        {R"([[{"number":1,"text":"a","more":[1]}]])", false, {}, ""},
        {R"([{"number":1,"text":"a"}])", false, {}, ""},
        {R"([[[1]]])", false, {}, ""},
        {R"({"number":1})", false, {}, ""},
    };
    for (const auto& c : cases) {
        // The decoder works on its own copy, so the messages still print the row as written.
        std::string json = c.json;
        auto chapters = decodeChapters(json);
        ASSERT_EQ(chapters.has_value(), c.ok) << c.json;
        if (!c.ok) continue;
        ASSERT_EQ(chapters->size(), c.verses.size()) << c.json;
        for (std::size_t i = 0; i < c.verses.size(); ++i) EXPECT_EQ((*chapters)[i].size(), c.verses[i]) << c.json;
        // An accepted row needs at least one verse in its first chapter, because these lines index
        // it without asking.
        EXPECT_EQ((*chapters)[0][0].Number, 1);
        EXPECT_EQ((*chapters)[0][0].Text, c.firstText) << c.json;
    }
}

// Large files are decoded in pieces cut at "],[": texts that hold the same bytes, and cuts that
// fall inside them, still give exactly the verses of one pass.
TEST(TranslationFile, DecodesLargeFilesInPiecesLikeOnePass) {
    std::vector<std::vector<verse>> want(800);
    std::string json = "[";
    for (std::size_t c = 0; c < want.size(); ++c) {
        json += c ? ",[" : "[";
        for (std::int64_t v = 1; v <= 12; ++v) {
            // The text imitates the end of one chapter and the start of the next, so a cut at
            // "],[" can fall inside a string where it separates nothing. The padding runs from 40
            // to 89 characters and then starts again, which keeps moving these false boundaries.
            std::string text = "verse " + std::to_string(v) + " of " + std::to_string(c) + "\"}],[{\"number\":9,\"text\":\"],[ ],[" +
                               std::string(static_cast<std::size_t>(40 + c % 50), 'x') + "\u00e9";
            want[c].push_back({v, text});
            json += (v > 1 ? ",{\"number\":" : "{\"number\":") + std::to_string(v) + ",\"text\":";
            // The quotes inside the text must be escaped here; unescaped, they would end the
            // string and make the imitated boundary a real one.
            appendJSONString(json, text);
            json += "}";
        }
        json += "]";
    }
    json += "]";
    // Guards the test itself: the text must exceed 1 MiB (1048576 bytes), or it may be too small
    // to be decoded in pieces.
    ASSERT_GT(json.size(), 1u << 20);
    // The leading space moves every offset by one, the extra bracket follows a list that is
    // already closed, and the last variant lacks the closing bracket and must be refused as a
    // whole.
    const std::pair<std::string, bool> variants[] = {
        {json, true}, {" " + json, true}, {json + " ]", true}, {json.substr(0, json.size() - 1), false}};
    for (const auto& [variant, ok] : variants) {
        std::string copy = variant;
        auto chapters = decodeChapters(copy);
        if (!ok) {
            EXPECT_FALSE(chapters) << "cut short";
            continue;
        }
        ASSERT_TRUE(chapters);
        ASSERT_EQ(chapters->size(), want.size());
        for (std::size_t c = 0; c < want.size(); ++c) {
            // ASSERT stops at the first mismatch; otherwise one shifted piece could report
            // thousands of verses.
            ASSERT_EQ((*chapters)[c].size(), want[c].size()) << c;
            for (std::size_t v = 0; v < want[c].size(); ++v) {
                ASSERT_EQ((*chapters)[c][v].Number, want[c][v].Number);
                ASSERT_EQ((*chapters)[c][v].Text, want[c][v].Text);
            }
        }
    }
}

// Found by fuzzing: the 16-byte string scan read past the end of a text that had no room after it
// (under the address sanitizer, a heap overflow in the first chapter request), wherever the last
// string ended.
TEST(TranslationFile, ReadsNothingPastTheEndOfTheText) {
    // Lengths 0 to 31 cover each remainder of 16 twice, so the closing quote falls at every
    // position within a 16-byte block.
    for (std::size_t length = 0; length < 32; ++length) {
        std::string json = R"([[{"number":1,"text":")" + std::string(length, 'a') + R"("}]])";
        // Asks the string to give up spare capacity, so that a read past the text also leaves the
        // allocation, where the address sanitizer can see it.
        json.shrink_to_fit();
        auto chapters = decodeChapters(json);
        ASSERT_TRUE(chapters) << length;
        EXPECT_EQ((*chapters)[0][0].Text, std::string(length, 'a'));
    }
}

TEST(TranslationStore, ConcurrentFirstCallersShareOneLoad) {
    std::atomic<int> runs{0};
    // The loader counts its runs and sleeps for 50 ms, which gives the other threads time to call
    // load while the first is still inside it. The three empty chapters are enough, as only the
    // identity of the result matters.
    scripture store([&runs]() -> result<std::shared_ptr<const translation>> {
        ++runs;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return std::shared_ptr<const translation>(std::make_shared<translation>(std::vector<std::vector<verse>>(3)));
    });
    std::vector<std::thread> callers;
    std::vector<const translation*> seen(8);
    // Each thread writes its own slot of a vector sized beforehand, so no lock is needed. i is
    // captured by value because the loop goes on changing it.
    for (int i = 0; i < 8; ++i) callers.emplace_back([&, i] { seen[i] = store.load().value().get(); });
    for (auto& t : callers) t.join();
    EXPECT_EQ(runs, 1);
    // Equal addresses prove that all callers got the same object and not equal copies.
    for (auto* s : seen) EXPECT_EQ(s, seen[0]);
}

TEST(Catalogue, UnreadableCatalogueIsAnError) {
    // In turn: no JSON, an object where a list is expected, and a chapter count given as a string.
    // The check after the loop covers a tree with no catalogue.
    for (const char* bytes : {"not json", "{\"id\":\"GEN\"}", "[{\"id\":\"GEN\",\"chapters\":\"50\"}]"}) {
        fileTree tree = {{"scripture/books.json", bytes}};
        EXPECT_FALSE(newApplication("/x", nullptr, nullptr, tree)) << bytes;
    }
    EXPECT_FALSE(newApplication("/x", nullptr, nullptr, fileTree{}));
}

}  // namespace
