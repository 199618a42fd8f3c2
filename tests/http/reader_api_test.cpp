// Chapter, search and the stored reading state over HTTP.
#include <rapidjson/document.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "host.h"
#include "gzip.h"
#include "json.h"
#include "straight_search.h"
#include "text.h"

namespace {

// Sends HTTP requests to a host started anew for each test and compares the status and body with
// expected answers. Those answers come from literals, from the embedded file tree, or from slow
// reference searches that rebuild the expected JSON byte by byte. Search and chapter tests go in
// through get(), state tests through put(). The state tests then read the data folder itself, so
// the order of their requests matters: a save leaves files that the next step relies on. This
// helper turns a JSON body into a document. It uses EXPECT because gtest's ASSERT macros need a
// void function, so after a parse error the caller still goes on with the returned document.
rapidjson::Document parse(const std::string& body) {
    rapidjson::Document doc;
    doc.Parse(body.c_str());
    EXPECT_FALSE(doc.HasParseError()) << body.substr(0, 200);
    return doc;
}

// Sends each query string undecoded, so percent escapes and plus signs reach the host as written.
// A 200 row is checked by its verse count alone, a 404 row by its exact plain-text message.
TEST_F(hostTest, ChapterReadsItsQueryAsStated) {
    struct row {
        const char* query;
        int status;
        const char* error;  // or nullptr when 31 verses of Genesis 1 come back
    };
    // The rows pin how the number is read: "01" and an encoded "+1" both mean 1, while "1.0", an
    // empty value and a number too large for 64 bits are refused. With chapter given twice the
    // first one counts: Genesis 1 has 31 verses and Genesis 5 has 32, so the count tells them
    // apart. Genesis ends at chapter 50, which makes 51 the first number past the end.
    const row cases[] = {
        {"book=GEN&chapter=1&translation=kjv", 200, nullptr},
        {"book=GEN&chapter=01&translation=kjv", 200, nullptr},
        {"book=GEN&chapter=%2B1&translation=kjv", 200, nullptr},
        {"book=GEN&chapter=1&translation=kjv&chapter=5", 200, nullptr},
        {"book=GEN&chapter=1.0&translation=kjv", 404, "Chapter not found\n"},
        {"book=GEN&chapter=&translation=kjv", 404, "Chapter not found\n"},
        {"book=GEN&chapter=+1&translation=kjv", 404, "Chapter not found\n"},  // "+" decodes to a space
        {"book=GEN&translation=kjv", 404, "Chapter not found\n"},
        {"book=GEN&chapter=51&translation=kjv", 404, "Chapter not found\n"},
        {"book=GEN&chapter=99999999999999999999&translation=kjv", 404, "Chapter not found\n"},
        {"book=GEN&chapter=1&translation=xyz", 404, "Translation not found\n"},
        {"book=GEN&chapter=1", 404, "Translation not found\n"},
    };
    for (const auto& c : cases) {
        auto res = get(std::string("/api/chapter?") + c.query);
        // A result is empty when the request itself failed, so this has to stop the test before
        // the pointer is used.
        ASSERT_TRUE(res) << c.query;
        EXPECT_EQ(res->status, c.status) << c.query;
        if (c.error) {
            EXPECT_EQ(res->body, c.error) << c.query;
            EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
        } else {
            auto doc = parse(res->body);
            ASSERT_TRUE(doc.IsArray());
            EXPECT_EQ(doc.Size(), 31u) << c.query;
        }
    }
}

TEST_F(hostTest, ChapterKeepsTheStoredText) {
    auto res = get("/api/chapter?book=JHN&chapter=3&translation=kjv");
    ASSERT_TRUE(res);
    // Looks in the raw body instead of parsed JSON, which also pins the member order and shows
    // that the pilcrow is sent as plain UTF-8, not as an escape.
    EXPECT_NE(res->body.find(R"({"number":16,"text":"¶ For God so loved the world)"), std::string::npos);
    EXPECT_TRUE(res->body.ends_with("}]\n"));
}

TEST_F(hostTest, SearchNormalisesTheQuery) {
    auto plain = get("/api/search?q=love+one+another&translation=kjv");
    // Decodes to two spaces, LOVE, a tab, one, a no-break space and a space, another, and a
    // newline. After trimming, folding case and joining runs of white space it must equal "love
    // one another".
    auto spaced = get("/api/search?q=%20%20LOVE%09one%C2%A0%20another%0A&translation=kjv");
    ASSERT_TRUE(plain && spaced);
    EXPECT_EQ(plain->status, 200);
    EXPECT_EQ(plain->body, spaced->body);
    auto doc = parse(plain->body);
    // Total and hit count agree only while there are no more than 150 matches; beyond that the
    // hits are cut and the total is not.
    EXPECT_EQ(doc["total"].GetInt(), static_cast<int>(doc["hits"].Size()));
    EXPECT_GT(doc["total"].GetInt(), 5);
    EXPECT_STREQ(doc["hits"][0]["book"].GetString(), "JHN");
}

TEST_F(hostTest, SearchRefusesBadInput) {
    // 240 characters is the longest query accepted. Adding "b" makes 241 and is refused, while the
    // last case decodes to 243 characters but comes back to 240 once the outer spaces are trimmed.
    // That case probably matches nothing, and an empty result is still a 200.
    std::string longest(240, 'a');
    const std::pair<std::string, int> cases[] = {
        {"q=%20%09%0A&translation=kjv", 400},
        {"q=&translation=kjv", 400},
        {"q=god&translation=xyz", 400},
        {"q=god", 400},
        {"q=" + longest + "b&translation=kjv", 400},
        {"q=%20" + longest + "%20%20&translation=kjv", 200},
    };
    for (const auto& [query, status] : cases) {
        auto res = get("/api/search?" + query);
        ASSERT_TRUE(res) << query;
        EXPECT_EQ(res->status, status) << query;
        if (status == 400) {
            EXPECT_EQ(res->body, "Choose a translation and enter a search term\n");
        }
    }
}

TEST_F(hostTest, SearchCountsEveryMatchAndReturnsTheFirst150) {
    auto none = get("/api/search?q=xyzzyq&translation=kjv");
    ASSERT_TRUE(none);
    // A search without matches is a success with an empty array, not an error or a null.
    EXPECT_EQ(none->body, "{\"hits\":[],\"total\":0}\n");

    auto many = get("/api/search?q=god&translation=kjv");
    ASSERT_TRUE(many);
    auto doc = parse(many->body);
    // ASSERT, because the loop below indexes hits up to 149 and must not run on a shorter array.
    ASSERT_EQ(doc["hits"].Size(), 150u);
    EXPECT_GT(doc["total"].GetInt(), 3000);
    EXPECT_STREQ(doc["hits"][0]["book"].GetString(), "GEN");
    EXPECT_EQ(doc["hits"][0]["chapter"].GetInt(), 1);
    EXPECT_EQ(doc["hits"][0]["number"].GetInt(), 1);
    // Bible order: chapters never go backwards.
    for (rapidjson::SizeType i = 1; i < 150; ++i) {
        auto& a = doc["hits"][i - 1];
        auto& b = doc["hits"][i];
        bool sameChapter = std::string(a["book"].GetString()) == b["book"].GetString() && a["chapter"] == b["chapter"];
        if (sameChapter) {
            // Strictly less, so a verse returned twice in a row fails as well as one out of order.
            EXPECT_LT(a["number"].GetInt(), b["number"].GetInt());
        }
    }
}

TEST_F(hostTest, SearchIgnoresPilcrowsButAnswersTheStoredText) {
    for (const char* q : {"and+god", "god+said"}) {
        auto res = get(std::string("/api/search?q=") + q + "&translation=kjv");
        ASSERT_TRUE(res);
        auto doc = parse(res->body);
        // The hit has to show the pilcrow although the query has none: matching works on a
        // normalised copy, the answer carries the stored text.
        bool pilcrowHit = false;
        for (const auto& hit : doc["hits"].GetArray())
            if (std::string(hit["text"].GetString()).starts_with("¶ And God")) pilcrowHit = true;
        EXPECT_TRUE(pilcrowHit) << q;
    }
    // Case and spacing are ignored, accents and punctuation are not; substrings match inside words.
    auto beloved = parse(get("/api/search?q=beloved&translation=kjv")->body)["total"].GetInt();
    auto love = parse(get("/api/search?q=LOVE&translation=kjv")->body)["total"].GetInt();
    // Each verse with "beloved" also contains "love", so a substring search must count at least as
    // many. The totals are compared, not the hits, because hits stop at 150.
    EXPECT_GT(love, beloved);
    // The query is "Éternel" with its accent encoded as UTF-8. The next line drops the accent and
    // must find nothing, so accents are significant in matching.
    EXPECT_GT(parse(get("/api/search?q=%C3%89ternel&translation=fra")->body)["total"].GetInt(), 0);
    EXPECT_EQ(parse(get("/api/search?q=Eternel&translation=fra")->body)["total"].GetInt(), 0);
}

TEST_F(hostTest, SearchForAllWords) {
    // Returns the raw body so that two searches can be compared byte for byte, hits, order and
    // total together. The failed status is printed with the body, which holds the host's reason.
    auto body = [&](const std::string& query) {
        auto res = get("/api/search?" + query);
        EXPECT_TRUE(res) << query;
        EXPECT_EQ(res->status, 200) << query << ": " << res->body;
        return res->body;
    };
    auto total = [&](const std::string& query) { return parse(body(query))["total"].GetInt(); };

    EXPECT_EQ(body("q=faith+hope+charity&translation=kjv"), "{\"hits\":[],\"total\":0}\n") << "no verse holds the phrase";
    auto all = parse(body("q=faith+hope+charity&translation=kjv&mode=all"));
    ASSERT_GT(all["total"].GetInt(), 0);
    for (const auto& hit : all["hits"].GetArray()) {
        // Hits carry the stored text with its capitals, so it is normalised before the lower-case
        // words are looked for.
        std::string text = normaliseForSearch(hit["text"].GetString(), true);
        for (const char* word : {"faith", "hope", "charity"}) EXPECT_NE(text.find(word), std::string::npos) << text;
    }
    EXPECT_EQ(body("q=CHARITY%20%20hope%C2%A0faith&translation=kjv&mode=all"), body("q=faith+hope+charity&translation=kjv&mode=all"))
        << "order, case and spacing do not matter";
    EXPECT_EQ(total("q=faith+xyzzyq&translation=kjv&mode=all"), 0) << "every word is required";
    // A repeated word adds no condition to the match, though it does count towards the limit of
    // 12, as the next test shows.
    EXPECT_EQ(body("q=love+love&translation=kjv&mode=all"), body("q=love&translation=kjv&mode=all")) << "a repeated word";
    EXPECT_EQ(body("q=love&translation=kjv&mode=all"), body("q=love&translation=kjv")) << "one word is the phrase";
    // Any verse with the phrase also holds "god", "world" and, inside "loved", "love". The word
    // search therefore covers all the phrase's verses and must find more besides.
    EXPECT_GT(total("q=god+love+world&translation=kjv&mode=all"), total("q=god+so+loved+the+world&translation=kjv"));
    EXPECT_GT(total("q=a+b+c+d+e+f+g+h+i+j+k+l&translation=kjv&mode=all"), 0) << "12 words are allowed";

    // The phrase search stays as it was, with or without mode=phrase.
    for (const char* q : {"love+one+another", "god", "%C2%B6", "and+god+said", "xyzzyq"})
        EXPECT_EQ(body(std::string("q=") + q + "&translation=kjv&mode=phrase"), body(std::string("q=") + q + "&translation=kjv")) << q;
}

// Each case pins one message, and the cases with two faults pin the order of the checks.
TEST_F(hostTest, SearchRefusesBadModesAndTooManyWords) {
    const std::string badMode = "Choose a valid search mode.\n";
    const std::string badSearch = "Choose a translation and enter a search term\n";
    const std::string tooMany = "Enter no more than 12 words.\n";
    // An empty query with mode=words gets the mode message, so the mode is checked before the
    // query. Modes are case-sensitive, and an empty mode is not the same as leaving it out.
    // Thirteen times "a" is refused like thirteen different letters: words are counted before
    // repeats are dropped.
    const std::pair<std::string, std::string> cases[] = {
        {"q=god&translation=kjv&mode=any", badMode},
        {"q=god&translation=kjv&mode=ALL", badMode},
        {"q=god&translation=kjv&mode=", badMode},
        {"q=&translation=kjv&mode=words", badMode},
        {"q=%20&translation=kjv&mode=all", badSearch},
        {"q=god&translation=xyz&mode=all", badSearch},
        {"q=a+b+c+d+e+f+g+h+i+j+k+l+m&translation=kjv&mode=all", tooMany},
        {"q=a+a+a+a+a+a+a+a+a+a+a+a+a&translation=kjv&mode=all", tooMany},
    };
    for (const auto& [query, message] : cases) {
        auto res = get("/api/search?" + query);
        ASSERT_TRUE(res) << query;
        EXPECT_EQ(res->status, 400) << query;
        EXPECT_EQ(res->body, message) << query;
    }
    // The same 13 words without mode=all are one phrase, to which only the length limit applies.
    EXPECT_EQ(get("/api/search?q=a+b+c+d+e+f+g+h+i+j+k+l+m&translation=kjv")->status, 200) << "a phrase has no word limit";
}

// A build whose sources lacked an edition: the code is known, its text cannot be opened.
class hostWithoutWeb : public hostTest {
protected:
    // SetUp calls this through the virtual function, so the host is built on the reduced tree
    // before the test body runs.
    const fileTree& files() override {
        // Static, because the caller gets a reference that has to outlive this call. The tree is
        // copied and trimmed once, on first use, and the shared embedded tree stays as it was.
        static const fileTree tree = [] {
            fileTree t = embeddedTree();
            t.erase("scripture/web.json.gz");
            return t;
        }();
        return tree;
    }
};

TEST_F(hostWithoutWeb, AnEditionLeftOutOfTheBuildCannotBeOpened) {
    // One message with two statuses: the chapter route answers 404, the search route 500. The last
    // path carries valid paging, scope, word and count options to show that they don't change the
    // outcome.
    const std::pair<std::string, int> cases[] = {
        {"/api/chapter?book=GEN&chapter=1&translation=web", 404},
        {"/api/search?q=god&translation=web", 500},
        {"/api/search?q=god&translation=web&mode=all", 500},
        {"/api/search?q=god&translation=web&mode=all&words=whole&scope=nt&offset=150&counts=books", 500},
    };
    for (const auto& [path, status] : cases) {
        auto res = get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, status) << path;
        EXPECT_EQ(res->body, "Could not open this translation\n") << path;
    }
    // One edition that cannot be opened must not affect the others.
    EXPECT_EQ(get("/api/chapter?book=GEN&chapter=1&translation=kjv")->status, 200);
}

// The editions this build holds, in the order they are registered: every code whose table was
// embedded, none that was left out, and told without opening any of them.
std::string presentAnswer(const fileTree& files) {
    // Built by hand so that the comparison covers member order, commas and the final newline. With
    // just kjv and asv present it gives
    // {"translations":[{"code":"kjv","added":false},{"code":"asv","added":false}]}.
    std::string out = "{\"translations\":[";
    bool first = true;
    for (const std::string& code : translationCodes) {
        // Presence is decided by the file's key in the tree, such as scripture/kjv.json.gz; the
        // content is not read.
        if (!files.contains("scripture/" + code + ".json.gz")) continue;
        out += (first ? "{\"code\":\"" : ",{\"code\":\"") + code + "\",\"added\":false}";
        first = false;
    }
    return out + "]}\n";
}

TEST_F(hostTest, TranslationsListTheEditionsTheBuildHolds) {
    auto res = get("/api/translations");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, presentAnswer(files()));
    // Guards against an empty list, which would satisfy the comparison above if the tree held no
    // edition at all.
    EXPECT_NE(res->body.find("\"kjv\""), std::string::npos);
}

TEST_F(hostWithoutWeb, TranslationsLeaveOutAnEditionTheBuildLacks) {
    auto res = get("/api/translations");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, presentAnswer(files()));
    EXPECT_EQ(res->body.find("\"web\""), std::string::npos);
    // With web gone, kjv must be followed directly by asv: one comma, no empty entry, order kept.
    EXPECT_NE(res->body.find("\"kjv\",\"added\":false},{\"code\":\"asv\""), std::string::npos) << res->body;
}

// The phrase search as the verse tables themselves answer it: every row's text searched the
// plain way, the first 150 in table order, and the whole count.
TEST_F(hostTest, PhraseSearchAnswersAsTheVerseTablesSay) {
    // Covers mixed case with a double space, a query starting with punctuation, a single letter
    // with far more than 150 matches, accented text, and the pilcrow by itself, which normalising
    // treats specially.
    const char* queries[] = {"love one another", "god", "and god said", "LORD  thy God", "jesus wept", "xyzzyq", ", and", "e",
                             "l'éternel", "ubangiji", "¶"};
    int tables = 0;
    for (const std::string code : {"kjv", "web", "asv", "hau", "fra"}) {
        std::ifstream in(std::string(SCRIPTURE_SOURCES) + "/" + code + "/" + code + ".tsv.gz", std::ios::binary);
        // An edition without a source table is skipped; the check after the loop makes sure that
        // at least one was compared.
        if (!in) continue;
        ++tables;
        auto table = gunzip(std::string((std::istreambuf_iterator<char>(in)), {}));
        ASSERT_TRUE(table) << code;
        // The columns stay strings: chapter and number are pasted into the expected JSON as they
        // stand in the table, without a round trip through integers.
        struct row {
            std::string book, chapter, number, text, normalised;
        };
        std::vector<row> rows;
        std::istringstream lines(table.value());
        for (std::string line; std::getline(lines, line);) {
            row r;
            std::istringstream cols(line);
            std::getline(cols, r.book, '\t');
            std::getline(cols, r.chapter, '\t');
            std::getline(cols, r.number, '\t');
            std::getline(cols, r.text, '\t');
            // The flag is true for verse text here and false for the query below, so the two sides
            // are normalised by different rules.
            r.normalised = straightNormalise(r.text, true);
            rows.push_back(std::move(r));
        }
        for (const std::string query : queries) {
            std::string needle = straightNormalise(query, false);
            std::string hits;
            std::size_t total = 0;
            for (const row& r : rows) {
                if (r.text.empty() || r.normalised.find(needle) == std::string::npos) continue;
                // The count goes up before the cap applies. The 150th match sees 149 and is
                // written; the 151st sees 150 and is skipped, yet the total becomes 151.
                if (total++ >= 150) continue;
                if (!hits.empty()) hits += ',';
                hits += "{\"book\":";
                appendJSONString(hits, r.book);
                hits += ",\"chapter\":" + r.chapter + ",\"number\":" + r.number + ",\"text\":";
                appendJSONString(hits, r.text);
                hits += '}';
            }
            // Comparing whole bodies checks hits, order, escaping, total and the final newline in
            // one step.
            std::string want = "{\"hits\":[" + hits + "],\"total\":" + std::to_string(total) + "}\n";
            auto res = get("/api/search?q=" + testHttp::encodeQueryParam(query) + "&translation=" + code);
            ASSERT_TRUE(res);
            EXPECT_EQ(res->body, want) << code << ": " << query;
        }
    }
    EXPECT_GT(tables, 0) << "no verse table at " << SCRIPTURE_SOURCES;
}

// Paging, scope and whole words as a straightforward walk says, over every translation the host holds:
// each verse normalised anew and matched character by character, the scope taken book by book
// from the catalogue, the page cut from the list of all matches.
TEST_F(hostTest, PagedScopedAndWholeWordSearchAnswersAsTheStraightWalkSays) {
    // Ten queries, two modes, two word rules, nine scopes and seven offsets make 2520 requests for
    // each translation, so a value added to any list multiplies the running time.
    const char* queries[] = {"love", "LOVE one another", "god", ", and", "e", "l'éternel", "ubangiji", "ƙ", "faith hope charity", "xyzzyq"};
    const char* scopes[] = {nullptr, "ot", "nt", "MAT-JHN", "ROM-PHM", "PSA", "REV", "GEN-REV", "JUD-JUD"};
    // 149 and 150 lie on either side of the first page's end, and the last value does not fit in
    // 64 bits. A null entry leaves the parameter out of the request.
    const char* offsets[] = {nullptr, "0", "1", "149", "150", "450", "99999999999999999999999"};

    // The book ids of a scope, from the catalogue's rows.
    auto scopeBooks = [&](const char* scope) {
        std::vector<std::string> ids;
        bool inside = false;
        std::string s = scope ? scope : "";
        // "MAT-JHN" gives MAT and JHN; a single book such as "PSA" is both first and last, and so
        // a range of one.
        std::string first = s.substr(0, s.find('-')), last = s.find('-') == std::string::npos ? first : s.substr(s.find('-') + 1);
        for (const book& b : app->books) {
            if (!scope || (s == "ot" && b.testament == "old") || (s == "nt" && b.testament == "new")) ids.push_back(b.id);
            else if (s != "ot" && s != "nt") {
                // The order of these three lines makes both ends part of the range: the first book
                // switches it on before the push, the last switches it off after. For "JUD-JUD"
                // the same book does both and is pushed once.
                if (b.id == first) inside = true;
                if (inside) ids.push_back(b.id);
                if (b.id == last) inside = false;
            }
        }
        return ids;
    };
    // The chapter is an index that app->refs shares, which gives book and chapter number. The
    // verse pointer borrows from the loaded edition. The text holds one element per character, so
    // that whole-word checks see letters such as "ƙ" and not their UTF-8 bytes.
    struct straightVerse {
        std::size_t chapter;
        const verse* v;
        std::u32string text;
    };
    int translations = 0;
    for (const auto& [code, store] : app->bibles) {
        const auto& loaded = store->load();
        // An edition that cannot be opened has no verses to compare with, so it is passed over
        // here.
        if (!loaded) continue;
        ++translations;
        std::vector<straightVerse> verses;
        for (std::size_t c = 0; c < loaded.value()->chapters().size(); ++c)
            for (const verse& v : loaded.value()->chapters()[c]) verses.push_back({c, &v, straightCharacters(straightNormalise(v.Text, true))});
        for (const std::string query : queries)
            for (bool allWords : {false, true})
                for (bool whole : {false, true}) {
                    std::string normalised = straightNormalise(query, false);
                    std::vector<std::u32string> needles;
                    // A phrase is a single needle with its spaces. In the all-words mode this is
                    // skipped and the loop below splits the query at white space, one needle a
                    // word.
                    if (!allWords) needles.push_back(straightCharacters(normalised));
                    std::istringstream words(normalised);
                    for (std::string w; allWords && words >> w;) needles.push_back(straightCharacters(w));
                    // Matches are found once for each query, mode and word rule, before scope and
                    // offset come in, so the slow scan is not repeated for the 63 requests that
                    // share them.
                    std::vector<const straightVerse*> matches;
                    for (const auto& sv : verses) {
                        bool all = true;
                        // One occurrence of each needle is enough, in whatever order they stand.
                        // After the first needle that is missing the rest are not searched.
                        for (const auto& needle : needles) all = all && !straightOccurrences(sv.text, needle, whole).empty();
                        if (all) matches.push_back(&sv);
                    }
                    for (const char* scope : scopes) {
                        auto ids = scopeBooks(scope);
                        std::vector<const straightVerse*> scoped;
                        for (const auto* m : matches)
                            if (std::find(ids.begin(), ids.end(), app->refs[m->chapter].book) != ids.end()) scoped.push_back(m);
                        for (const char* offset : offsets) {
                            std::string o = offset ? offset : "0";
                            // Up to 18 digits fit in 64 bits; a longer number would make stoull
                            // throw. SIZE_MAX stands in for it, and since the page loop tests i
                            // against the size first, the page is simply empty while the total
                            // stays whole.
                            std::size_t skip = o.size() > 18 ? SIZE_MAX : std::stoull(o);
                            // Counts are requested with offset "0" alone, so the other offsets,
                            // and the request without one, check that no books member appears
                            // unasked.
                            bool counts = offset && std::string_view(offset) == "0";
                            std::string want = "{\"hits\":[";
                            // The page is cut after the scope is applied, so offsets count matches
                            // within the scope. Offset 149 gives matches 149 to 298, the first of
                            // them also the last one on the page at offset 0.
                            for (std::size_t i = skip; i < scoped.size() && i < skip + 150; ++i) {
                                if (i > skip) want += ',';
                                want += "{\"book\":";
                                appendJSONString(want, app->refs[scoped[i]->chapter].book);
                                want += ",\"chapter\":" + std::to_string(app->refs[scoped[i]->chapter].chapter) +
                                        ",\"number\":" + std::to_string(scoped[i]->v->Number) + ",\"text\":";
                                appendJSONString(want, scoped[i]->v->Text);
                                want += '}';
                            }
                            want += "],\"total\":" + std::to_string(scoped.size());
                            if (counts) {
                                std::string list;
                                for (const std::string& id : ids) {
                                    // Counted over all matches in the scope, not just this page.
                                    // Books come in catalogue order, and those without a match are
                                    // left out.
                                    auto n = std::count_if(scoped.begin(), scoped.end(), [&](const auto* m) { return app->refs[m->chapter].book == id; });
                                    if (n == 0) continue;
                                    if (!list.empty()) list += ',';
                                    list += "{\"book\":\"" + id + "\",\"total\":" + std::to_string(n) + "}";
                                }
                                want += ",\"books\":[" + list + "]";
                            }
                            want += "}\n";
                            std::string path = "/api/search?q=" + testHttp::encodeQueryParam(query) + "&translation=" + code;
                            if (allWords) path += "&mode=all";
                            if (whole) path += "&words=whole";
                            if (scope) path += std::string("&scope=") + scope;
                            if (offset) path += std::string("&offset=") + offset;
                            if (counts) path += "&counts=books";
                            auto res = get(path);
                            ASSERT_TRUE(res) << path;
                            // ASSERT ends the test at the first difference, since one fault could
                            // otherwise print thousands of long bodies.
                            ASSERT_EQ(res->body, want) << path;
                        }
                    }
                }
    }
    EXPECT_GT(translations, 0);
}

TEST_F(hostTest, WholeWordsLeaveOutLongerWords) {
    // Gives the stored texts of the first page only, at most 150 verses.
    auto hits = [&](const std::string& query) {
        std::vector<std::string> texts;
        auto doc = parse(get("/api/search?translation=kjv&" + query)->body);
        for (const auto& hit : doc["hits"].GetArray()) texts.push_back(hit["text"].GetString());
        return texts;
    };
    // The plain search must show words that merely contain "love", "clovenfooted" among them;
    // without that, the whole-word checks below would prove nothing.
    bool beloved = false, clovenfooted = false;
    for (const auto& text : hits("q=love&offset=0")) beloved = beloved || text.find("beloved") != std::string::npos;
    for (const auto& text : hits("q=love&scope=LEV")) clovenfooted = clovenfooted || text.find("clovenfooted") != std::string::npos;
    EXPECT_TRUE(beloved && clovenfooted) << "the plain search matches inside words";
    for (const char* scope : {"LEV", "SNG", "1JN"})
        for (const auto& text : hits(std::string("q=love&words=whole&scope=") + scope)) {
            std::string t = normaliseForSearch(text, true);
            bool word = false;
            // Looks for one "love" with no letter or digit on either side. In "beloved" the "e"
            // before it rules it out, while "love," passes. A verse with both words passes too, as
            // the loop goes on until it finds a match. At the end of the text t[at + 4] is the
            // string's terminating null, and the cast keeps UTF-8 bytes from reaching isalnum as
            // negative values.
            for (std::size_t at = t.find("love"); at != std::string::npos && !word; at = t.find("love", at + 1))
                word = (at == 0 || !std::isalnum(static_cast<unsigned char>(t[at - 1]))) && !std::isalnum(static_cast<unsigned char>(t[at + 4]));
            EXPECT_TRUE(word) << scope << ": " << text;
        }
    auto doc = parse(get("/api/search?q=love&translation=kjv&words=whole&scope=SNG")->body);
    bool punctuated = false;
    for (const auto& hit : doc["hits"].GetArray()) {
        std::string t = hit["text"].GetString();
        punctuated = punctuated || t.find("love,") != std::string::npos || t.find("love;") != std::string::npos;
    }
    EXPECT_TRUE(punctuated) << "\"love,\" and \"love;\" are the word";
}

TEST_F(hostTest, SearchRefusesBadOffsetsScopesAndWordRules) {
    const std::string badOffset = "Choose a valid result offset.\n";
    const std::string badScope = "Choose a valid part of the Bible.\n";
    const std::string badMode = "Choose a valid search mode.\n";
    const std::string badCounts = "Choose valid result counts.\n";
    const std::string badSearch = "Choose a translation and enter a search term\n";
    // Offsets take ASCII digits alone: an encoded plus sign is refused here, though the chapter
    // number accepts it. Scopes are case-sensitive, must run forwards and take a plain hyphen, so
    // the en dash in one case fails. The last case has good values beside one bad one, which must
    // still be named.
    const std::pair<std::string, std::string> cases[] = {
        {"offset=", badOffset},
        {"offset=-1", badOffset},
        {"offset=%2B1", badOffset},
        {"offset=+1", badOffset},
        {"offset=1.5", badOffset},
        {"offset=1e3", badOffset},
        {"offset=0x10", badOffset},
        {"offset=ten", badOffset},
        {"offset=%D9%A1", badOffset},  // an Arabic-Indic one
        {"scope=", badScope},
        {"scope=OT", badScope},
        {"scope=all", badScope},
        {"scope=mat", badScope},
        {"scope=JHN-MAT", badScope},
        {"scope=MAT-", badScope},
        {"scope=-JHN", badScope},
        {"scope=MAT-JHN-ACT", badScope},
        {"scope=MAT+JHN", badScope},
        {"scope=MAT%E2%80%93JHN", badScope},
        {"scope=XYZ", badScope},
        {"scope=nt&offset=x", badOffset},
        {"words=", badMode},
        {"words=any", badMode},
        {"words=WHOLE", badMode},
        {"counts=", badCounts},
        {"counts=book", badCounts},
        {"mode=all&words=whole&scope=nt&offset=-1", badOffset},
    };
    for (const auto& [parameters, message] : cases) {
        auto res = get("/api/search?q=love&translation=kjv&" + parameters);
        ASSERT_TRUE(res) << parameters;
        EXPECT_EQ(res->status, 400) << parameters;
        EXPECT_EQ(res->body, message) << parameters;
    }
    EXPECT_EQ(get("/api/search?q=%20&translation=kjv&offset=x&scope=y")->body, badSearch) << "the query is checked first";
    // Leading zeros are allowed: 00450 is 450. All options may be combined in one request.
    EXPECT_EQ(get("/api/search?q=love&translation=kjv&offset=00450&scope=GEN-REV&words=whole&counts=books")->status, 200);
}

TEST_F(hostTest, StateStartsEmptyAndKeepsRawSortedMembers) {
    auto empty = get("/api/state");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->status, 200);
    EXPECT_EQ(empty->body, "{}\n");

    // The first escape is sent as six characters, the U+2028 after it as the real character. White
    // space after the object is accepted.
    auto saved = put("/api/state", "{\"b\":1,\"a\":{\"z\":1,\"y\":2},\"c\":\"<i>\\u00e9\u2028\",\"n\":1.50e3}\n \r\n");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->status, 204);
    EXPECT_TRUE(saved->body.empty());
    EXPECT_FALSE(saved->has_header("Content-Length")) << "a 204 carries no length";
    // Only the top-level members are sorted; the inner object keeps z before y. Numbers stay as
    // typed, so 1.50e3 does not become 1500. Angle brackets and the raw U+2028 come out as
    // escapes. In a raw string literal these escapes are literal backslash sequences.
    const std::string expected = R"({"a":{"z":1,"y":2},"b":1,"c":"\u003ci\u003e\u00e9\u2028","n":1.50e3})";
    EXPECT_EQ(stored(), expected + "\n");
    EXPECT_EQ(get("/api/state")->body, expected + "\n");

    put("/api/state", R"({"only":true})");
    EXPECT_EQ(stored(), "{\"only\":true}\n") << "a PUT replaces the whole document";
    for (const auto& entry : std::filesystem::directory_iterator(dataDir))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".reading-")) << "no temporary file is left";
}

TEST_F(hostTest, StatePutRefusesAnythingButOneObject) {
    const std::string notObject = "Reading data must be a valid JSON object under 4 MB\n";
    const std::string notSingle = "Reading data must contain only one JSON object\n";
    const std::size_t limit = 4194304;
    // The text around the padding takes 8 bytes, 6 before and 2 after, so the body is exactly
    // 4194304 bytes long.
    std::string fits = "{\"a\":\"" + std::string(limit - 8, 'x') + "\"}";
    // The message depends on whether a complete object was read first. A wrong type, bad syntax or
    // an object still open at the limit gets the first message; a finished object followed by
    // anything but white space gets the second. In the last case only spaces follow, but they run
    // past the limit, and that is refused as well.
    const std::tuple<const char*, std::string, std::string> cases[] = {
        {"array", "[1,2]", notObject},
        {"string", "\"text\"", notObject},
        {"null", "null", notObject},
        {"empty body", "", notObject},
        {"malformed", "{\"a\":", notObject},
        {"a difference, not a number", "{\"a\":1-2}", notObject},
        {"an escape with a non-hex digit", "{\"a\":\"\\ud:00\"}", notObject},
        {"two objects", "{\"a\":1} {\"b\":2}", notSingle},
        {"trailing garbage", "{\"a\":1}]", notSingle},
        {"object not ending within the limit", "{\"a\":\"" + std::string(limit, 'x') + "\"}", notObject},
        {"complete object, then past the limit", "{\"a\":1}" + std::string(limit, ' '), notSingle},
    };
    for (const auto& [what, body, message] : cases) {
        auto res = put("/api/state", body);
        ASSERT_TRUE(res) << what;
        EXPECT_EQ(res->status, 400) << what;
        EXPECT_EQ(res->body, message) << what;
        // This works only while no save has succeeded in this test, which is why the body that
        // fits is sent after the loop.
        EXPECT_FALSE(std::filesystem::exists(dataDir / "reading.json")) << what << ": nothing is written";
    }
    ASSERT_EQ(fits.size(), limit);
    auto res = put("/api/state", fits);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 204) << "exactly at the limit";
}

TEST_F(hostTest, DamagedStateFileIsReportedAndThenReplaced) {
    std::filesystem::create_directories(dataDir);
    for (const char* content : {"", "{\"a\":", "not json", "{\"a\":7-1}", "{\"a\":\"\\ud:00\"}"}) {
        // The unnamed stream is closed at the end of this statement, so the content is on disk
        // before the request goes out.
        std::ofstream(dataDir / "reading.json", std::ios::trunc) << content;
        auto res = get("/api/state");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 500) << content;
        EXPECT_EQ(res->body, "Saved reading data could not be opened\n");
        EXPECT_EQ(stored(), content) << "the file is left for the user to recover";
    }
    // A save does not need the old content to be readable, so a damaged file doesn't block it.
    EXPECT_EQ(put("/api/state", R"({"a":1})")->status, 204);
    EXPECT_EQ(get("/api/state")->body, "{\"a\":1}\n");
}

TEST_F(hostTest, SaveMakesAMissingDataFolderAgainAndFailsCleanly) {
    EXPECT_EQ(put("/api/state", R"({"a":1})")->status, 204);
    // Removed while the host is running: the next save has to create the folder itself and cannot
    // rely on the one made earlier.
    std::filesystem::remove_all(dataDir);
    EXPECT_EQ(put("/api/state", R"({"a":2})")->status, 204);
    EXPECT_EQ(stored(), "{\"a\":2}\n");
    // The new folder must be open to its owner and nobody else, mode 0700, which the test compares
    // exactly.
    EXPECT_EQ(std::filesystem::status(dataDir).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);

    // reading.json as a folder cannot be replaced: the save fails and leaves no temporary file.
    std::filesystem::remove(dataDir / "reading.json");
    // The inner folder keeps reading.json from being empty, so a file cannot be renamed over it.
    std::filesystem::create_directories(dataDir / "reading.json" / "x");
    auto res = put("/api/state", R"({"a":3})");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(res->body, "Could not save reading data\n");
    for (const auto& entry : std::filesystem::directory_iterator(dataDir))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".reading-"));
}

TEST_F(hostTest, AStartClearsTheTemporaryFilesOfAKilledSave) {
    EXPECT_EQ(put("/api/state", R"({"a":1})")->status, 204);
    for (const char* name : {".reading-1234.tmp", ".reading-99.tmp"}) std::ofstream(dataDir / name) << "{\"a\":";
    // A second start on the same application, while the first server is still held by the fixture.
    // The clearing belongs to start(), so no request is needed to set it off.
    auto again = app->start();
    ASSERT_TRUE(again);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dataDir)) left.push_back(entry.path().filename().string());
    // Comparing the whole listing shows both that the temporary files are gone and that the saved
    // state was left alone.
    EXPECT_EQ(left, std::vector<std::string>{"reading.json"});
    EXPECT_EQ(stored(), "{\"a\":1}\n");
}

// Saves run one at a time: however many arrive together, at no moment do two of them have a
// temporary file next to reading.json (the folder's own record of creations and renames says so).
TEST_F(hostTest, ConcurrentSavesNeverInterleave) {
    // Creates the data folder, which has to exist before it can be watched. It runs before the
    // watch is added, so this save is not among those counted below.
    ASSERT_EQ(put("/api/state", "{}")->status, 204);
    // Non-blocking, so that the read loop ends when the queue is empty instead of waiting for more
    // events.
    int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, dataDir.c_str(), IN_CREATE | IN_MOVED_FROM | IN_DELETE), 0);
    std::vector<std::string> bodies;
    // About 1 MB each, under the limit but long enough to write for saves to have a chance to
    // overlap. The members are already in sorted order, so the stored file should equal the body
    // plus a newline, and the letter and number tell the writers apart.
    for (int i = 0; i < 8; ++i) bodies.push_back("{\"pad\":\"" + std::string(1000000, 'a' + i) + "\",\"writer\":" + std::to_string(i) + "}");
    std::vector<std::thread> writers;
    for (const auto& body : bodies)
        writers.emplace_back([this, &body] {
            EXPECT_EQ(put("/api/state", body)->status, 204);
            EXPECT_EQ(get("/api/state")->status, 200) << "a read never sees a half-written file";
        });
    // All saves have finished after this, so the queue holds their complete record before it is
    // read.
    for (auto& t : writers) t.join();

    int open = 0, mostOpen = 0, saves = 0;
    // Aligned because the events are read in place as structs. Each is a header followed by a name
    // of varying length, and the loop steps by both.
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
        for (char* at = buffer; at < buffer + n; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len) {
            const auto* event = reinterpret_cast<inotify_event*>(at);
            // Events without a name and those for reading.json itself say nothing about temporary
            // files.
            if (event->len == 0 || !std::string_view(event->name).starts_with(".reading-")) continue;
            // Creation raises the count; a rename away or a deletion lowers it. Saves in turn give
            // 1, 0, 1, 0 and a peak of 1, whereas two creations in a row would give a peak of 2.
            if (event->mask & IN_CREATE) mostOpen = std::max(mostOpen, ++open), ++saves;
            if (event->mask & (IN_MOVED_FROM | IN_DELETE)) --open;
        }
    ::close(watch);
    EXPECT_EQ(saves, 8);
    EXPECT_EQ(mostOpen, 1);
    // Each temporary file was renamed or deleted in the end.
    EXPECT_EQ(open, 0);
    auto stored = this->stored();
    // The last character, the newline added on saving, is cut off. What remains must be one
    // writer's body in full, whichever came last, and not a mixture.
    EXPECT_NE(std::find(bodies.begin(), bodies.end(), stored.substr(0, stored.size() - 1)), bodies.end());
}

}  // namespace
