// A source's verses in the reader's own shape: USFM and OSIS markup to verse text, the laying on
// the catalogue's chapters, and the rules for codes, languages and credits.
#include <gtest/gtest.h>

#include "server.h"
#include "translation_import.h"

namespace {

// Each text is read and then laid on a small catalogue, so the test sees the verses as a reader
// would get them.
TEST(USFM, KeepsVerseTextOnly) {
    struct example {
        const char* usfm;
        std::vector<std::pair<std::int64_t, std::string>> verses;  // of MAT 1
    };
    // Word attributes after the bar, notes, cross-references, headings and alternative verse
    // numbers vanish, while poetry and paragraph lines join the verse with one space. A bridge 1-2
    // is filed under 1, parts 3a and 3b become one verse 3, and a verse without text is left out.
    const example cases[] = {
        {"\\id MAT\n\\c 1\n\\p\n\\v 1 In the \\w beginning|strong=\"G746\" x-morph=\"N\"\\w* was\n\\v 2 it.", {{1, "In the beginning was"}, {2, "it."}}},
        {"\\id MAT\n\\c 1\n\\v 1 Text\\f + \\fr 1:1 \\ft A note.\\f* goes on\\x - \\xo 1:1 \\xt Jn 1:1\\x*.", {{1, "Text goes on."}}},
        {"\\id MAT\n\\c 1\n\\s1 A heading\n\\d A title\n\\q1\n\\v 1 Line one\n\\q2 line two\n\\b\n\\m more", {{1, "Line one line two more"}}},
        {"\\id MAT\n\\c 1\n\\v 1-2 Bridged \\nd Lord\\nd* \\add added\\add*\n\\v 3a First\n\\v 3b second", {{1, "Bridged Lord added"}, {3, "First second"}}},
        {"\\id MAT\n\\c 1\n\\v 1 Word\\w |strong=\"H853\"\\w* next\\va 2\\va* \\vp 1a\\vp*end", {{1, "Word next end"}}},
        {"\\id MAT\n\\c 1 \\p \\v 1 On the chapter's line \\v 2 too", {{1, "On the chapter's line"}, {2, "too"}}},
        {"\xEF\xBB\xBF\\id mat\n\\c 1\n\\v 1 Lower-case id\n\\v 2\n\\v 3 After an empty one", {{1, "Lower-case id"}, {3, "After an empty one"}}},
    };
    // With Matthew as the only book, the first laid chapter is Matthew 1.
    std::vector<book> books = {{"MAT", "Matthew", 2, "new"}};
    for (const auto& c : cases) {
        translationSource source;
        // The book code comes back in capitals, also for the file that begins with a byte order
        // mark and a lower-case id.
        EXPECT_EQ(readUSFM(c.usfm, source), "MAT") << c.usfm;
        auto laid = layOnCatalogue(source, books);
        std::vector<std::pair<std::int64_t, std::string>> got;
        for (const verse& v : laid.chapters[0]) got.emplace_back(v.Number, v.Text);
        EXPECT_EQ(got, c.verses) << c.usfm;
    }
}

TEST(OSIS, KeepsVerseTextOnly) {
    // Notes and titles go with their content, other tags go and leave their text, and entities are
    // decoded. A space is put between added words and the word touching them, as in "And the". A
    // stray \nd and an unpaired closing tag vanish, but a pilcrow stays.
    const std::pair<const char*, const char*> cases[] = {
        {R"(<w lemma="strong:H1">In</w> the <note type="x-study">a note</note>beginning.)", "In the beginning."},
        {R"(<title type="psalm">A Psalm.</title> <l level="1"/>The <divineName>LORD</divineName> &amp; me<l eID="x"/>)", "The LORD & me"},
        {R"(fear <transChange type="added"><w>of God</w></transChange> <transChange type="added"><w>And</w></transChange><w>the</w> end)", "fear of God And the end"},
        {R"(<w>word</w><transChange type="added">added</transChange>)", "word added"},
        {R"(by my name \nd <w>JEHOVAH</w></divineName> was)", "by my name JEHOVAH was"},
        {"<q marker=\"\">\xC2\xB6 For God</q>\n so", "\xC2\xB6 For God so"},
    };
    for (const auto& [osis, text] : cases) EXPECT_EQ(osisPlainText(osis), text) << osis;
}

TEST(Laying, BooksOutsideTheCatalogueAreCountedAndChaptersPastItsCountLeftOut) {
    // The catalogue gives three chapters in a row: index 0 is Genesis 1, index 1 Genesis 2 and
    // index 2 Malachi 1.
    std::vector<book> books = {{"GEN", "Genesis", 2, "old"}, {"MAL", "Malachi", 1, "old"}};
    translationSource source;
    // The verses of Genesis 2 come in the wrong order on purpose and must come out sorted. Verse 0
    // and the chapter past Malachi's count must disappear.
    source.verses = {{"GEN", 2, 3, "c"}, {"GEN", 2, 1, "a"}, {"TOB", 1, 1, "x"}, {"MAL", 2, 1, "past"}, {"GEN", 1, 0, "zero"}, {"BAR", 1, 1, "y"}};
    auto laid = layOnCatalogue(source, books);
    ASSERT_EQ(laid.chapters.size(), 3u);
    EXPECT_TRUE(laid.chapters[0].empty());
    ASSERT_EQ(laid.chapters[1].size(), 2u);
    EXPECT_EQ(laid.chapters[1][0].Number, 1);
    EXPECT_EQ(laid.chapters[1][1].Number, 3);
    EXPECT_TRUE(laid.chapters[2].empty());
    // Malachi does not count as a book, because its one verse lay past the last chapter.
    EXPECT_EQ(laid.books, 1);
    // Counts the books Tobit and Baruch, not verses. The dropped Malachi verse and verse 0 are not
    // in it.
    EXPECT_EQ(laid.leftOut, 2);
    EXPECT_EQ(laid.verses, 2);
}

TEST(Codes, SlotsModuleNamesAndUniqueness) {
    // The embedded and added lists are the codes already in use, and they act differently: an
    // embedded one leads to another name, an added one can end in codeTaken.
    struct example {
        std::string name, language, slot;
        std::vector<std::string> embedded, added;
        std::string code;  // or the failure
    };
    const std::vector<std::string> built = {"kjv", "web", "asv", "hau", "fra"};
    // A language with its own slot takes that code, as ig takes ibo. If ibo was added before, the
    // choice fails; if it is embedded, the module's name in small letters is used. ASV meets the
    // embedded asv and becomes asv-2, and fails when asv-2 was added too. The name A gives addeda,
    // since one letter is no valid code.
    const example cases[] = {
        {"ibo2020eb", "ig", "", built, {}, "ibo"},
        {"whatever", "ibo", "", built, {}, "ibo"},
        {"yor2017eb", "yo", "", built, {}, "yor"},
        {"noname", "", "yor", built, {}, "yor"},
        {"ibo2020eb", "ig", "", built, {"ibo"}, codeTaken},
        {"ibo2020eb", "ig", "", {"kjv", "ibo"}, {}, "ibo2020eb"},
        {"spaRV1909eb", "es", "", built, {}, "sparv1909eb"},
        {"ASV", "en", "", built, {}, "asv-2"},
        {"ASV", "en", "", built, {"asv-2"}, codeTaken},
        {"web", "en", "", {"kjv"}, {}, "web-2"},
        {"A", "", "", built, {}, "addeda"},
        {"Some Module_Name!", "", "", built, {}, "somemodulename"},
    };
    for (const auto& c : cases) {
        translationSource source;
        source.name = c.name;
        source.language = c.language;
        auto code = chooseCode(source, c.slot, translationCodes, c.embedded, c.added);
        // One field holds either outcome, so a failure is compared by its error text.
        EXPECT_EQ(code ? code.value() : code.error(), c.code) << c.name;
        if (code) {
            EXPECT_TRUE(validTranslationCode(code.value())) << code.value();
        }
    }
}

TEST(Codes, VoicesAndAttribution) {
    // Two-letter codes, three-letter codes and an English name lead to the same two-letter voice,
    // and a region such as BR is dropped. English and an empty language give an empty string.
    const std::pair<const char*, const char*> voices[] = {{"es", "es"}, {"spa", "es"}, {"Spanish", "es"}, {"ibo", "ig"}, {"yor", "yo"},
                                                         {"en", ""},   {"eng", ""},   {"pt-BR", "pt"},   {"fra", "fr"}, {"", ""}};
    for (const auto& [language, voice] : voices) EXPECT_EQ(voiceLanguageOf(language), voice) << language;
    const std::pair<const char*, bool> licences[] = {{"CC BY-SA 4.0", true}, {"Creative Commons: BY-NC-ND 4.0", true},
                                                     {"Creative Commons Attribution 4.0", true}, {"Public Domain", false},
                                                     {"Copyrighted; Free non-commercial distribution", false}, {"", false}};
    for (const auto& [licence, asked] : licences) EXPECT_EQ(attributionAsked(licence), asked) << licence;
}

TEST(Names, EBibleFileNamesAndDownloadNames) {
    translationSource ebible;
    // What follows the number and book code in the file name is the translation's name:
    // 02-GENfraLSG gives fraLSG, and its first three letters give the language.
    nameFromFiles(ebible, {"fraLSG_usfm/02-GENfraLSG.usfm", "fraLSG_usfm/41-MATfraLSG.usfm"}, "fraLSG_usfm");
    EXPECT_EQ(ebible.name, "fraLSG");
    EXPECT_EQ(ebible.language, "fra");
    translationSource download;
    // Here nothing follows the book code, so name, title and language have to come from the
    // download's own name.
    nameFromFiles(download, {"french_louis_segond_1910/01-GEN.usfm"}, "french_louis_segond_1910");
    EXPECT_EQ(download.name, "frels1910");
    EXPECT_EQ(download.title, "French Louis Segond 1910");
    EXPECT_EQ(download.language, "fra");
    translationSource credited;
    creditFromPage("<p>Copyright &copy; 2020 Biblica, Inc. Released under <a href=\"http://creativecommons.org/licenses/by-sa/4.0/\">CC</a></p>", credited);
    EXPECT_EQ(credited.copyright, "© 2020 Biblica, Inc.");
    EXPECT_EQ(credited.licence, "CC BY-SA 4.0");
}

TEST(AddedTranslations, DescriptionsRoundTripAndCodesAreSafeNames) {
    // The angle brackets in the title make sure that markup signs survive the writing and reading.
    addedTranslation t{"sparv1909eb", "Reina <Valera>", "es", "es", "PUBLIC DOMAIN", "Public Domain", false, "SWORD", "spaRV1909eb", 66, 0, 31084};
    auto back = readDescription(describeAdded(t));
    ASSERT_TRUE(back);
    // The two descriptions are compared instead of the structs, so the check covers the fields
    // that the description holds.
    EXPECT_EQ(describeAdded(back.value()), describeAdded(t));
    // Refused are the empty code, a single letter, capitals, spaces, path signs, a hyphen at
    // either end and a code of 25 characters.
    for (const char* bad : {"", "a", "../x", "A1", "-ab", "ab-", "a b", "abcdefghijklmnopqrstuvwxy"}) EXPECT_FALSE(validTranslationCode(bad)) << bad;
    for (const char* good : {"ibo", "asv-2", "sparv1909eb"}) EXPECT_TRUE(validTranslationCode(good)) << good;
}

}  // namespace
