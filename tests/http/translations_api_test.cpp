// Translations added from files, with the real sources: `lectorna --add-translation` and the
// api/translations routes of `lectorna --serve` (its child reads the sources), compared verse by
// verse with the embedded editions, the broken inputs each refused with its sentence and nothing
// stored, and the window's process kept free of libsword and libarchive.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "client.h"
#include "served.h"
#include "server.h"

namespace fs = std::filesystem;

namespace {

const fs::path sources = SCRIPTURE_SOURCES;
const fs::path frenchTarball = sources / "fra" / "french_louis_segond_1910_usfm.tar.gz";
const fs::path asvZip = sources / "asv" / "ASV.zip";
const fs::path kjvModule = sources / "kjv" / "sword";
const fs::path igboFixture = fs::path(FIXTURES) / "igbo";

// Makes one shell word of a path. A single quote inside the text would end it early, so the paths
// used here must not contain one.
std::string quoted(const std::string& s) { return "'" + s + "'"; }

std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives each test an empty home of its own. Translations enter it through add(), which runs the
// command line, or through serve() and client(), which use the routes; stored() and reader() then
// look at what was left on disk.
class addedTranslations : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name together keep tests apart when they run at the same
        // time in different processes.
        home = fs::temp_directory_path() / ("lectorna-added-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home);
        fs::create_directories(home);
        scratch = home / "scratch";
        fs::create_directories(scratch);
    }
    void TearDown() override {
        // Only tests that called serve() have a reader. It is ended and waited for before its home
        // is removed, so that it cannot write there afterwards.
        if (served > 0) {
            ::kill(served, SIGTERM);
            ::waitpid(served, nullptr, 0);
        }
        fs::remove_all(home);
    }

    fs::path dataDir() const { return home / "Orvane" / "Lectorna" / "Data"; }
    fs::path folder() const { return dataDir() / "Translations"; }

    // The status stays -1 unless the command exits normally, so a crash cannot pass for one of the
    // expected exit codes 0 and 1.
    struct outcome {
        int status = -1;
        std::string output;  // standard output and error
    };
    // Runs the real command in a shell. SWORD_PATH names a folder that is not created, which keeps
    // the machine's own module path out of the result, and standard error is merged so that the
    // sentences can be compared whole.
    outcome add(const fs::path& path) const {
        std::string command = "XDG_DATA_HOME=" + quoted(home.string()) + " SWORD_PATH=" + quoted((home / "no-sword").string()) + " " + LECTORNA +
                              " --add-translation " + quoted(path.string()) + " 2>&1";
        outcome o;
        FILE* pipe = ::popen(command.c_str(), "r");
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) o.output.append(buffer, n);
        int status = ::pclose(pipe);
        o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return o;
    }

    // Everything left in the Translations folder, temporary names included.
    std::vector<std::string> stored() const {
        std::vector<std::string> names;
        std::error_code error;
        // With the error code, a folder that does not exist yet gives an empty list instead of an
        // exception; before the first translation is added that is the normal case.
        for (const auto& e : fs::directory_iterator(folder(), error)) names.push_back(e.path().filename().string());
        return names;
    }

    // Opens the same data folder in this process, so it sees what is on disk at the moment of the
    // call. Call it after the additions. On failure it records the error and returns null.
    std::unique_ptr<application> reader() const {
        auto app = newApplication(dataDir().string(), nullptr, nullptr);
        EXPECT_TRUE(app);
        return app ? std::move(app.value()) : nullptr;
    }

    // `lectorna --serve` on this home; its base path, and its port.
    void serve() {
        auto host = serveFrom(home);
        // The process id is kept before the port is asserted, so TearDown() still ends a reader
        // that failed to come up properly.
        served = host.pid;
        port = host.port;
        prefix = host.prefix;
        ASSERT_GT(port, 0);
    }
    testHttp::Client client() const {
        testHttp::Client c("127.0.0.1", port);
        // An addition answers only after a child has read the whole source, which can take much
        // longer than an ordinary request.
        c.set_read_timeout(60, 0);
        return c;
    }

    fs::path home, scratch;
    pid_t served = -1;
    int port = 0;
    std::string prefix;
};

// Compares two loaded translations chapter by chapter, by verse number and text. Both chapter
// lists run parallel to app.refs, which is why one index serves all three.
void expectSameText(const application& app, const std::string& added, const std::string& embedded) {
    const auto& mine = app.bible(added)->load();
    const auto& theirs = app.bible(embedded)->load();
    ASSERT_TRUE(mine) << added;
    ASSERT_TRUE(theirs) << embedded;
    const auto& a = mine.value()->chapters();
    const auto& b = theirs.value()->chapters();
    // Equal counts are required before the loop, because b is indexed with the positions of a.
    ASSERT_EQ(a.size(), b.size());
    std::size_t differing = 0;
    for (std::size_t c = 0; c < a.size(); ++c) {
        bool same = a[c].size() == b[c].size();
        // The loop is entered only when both chapters have the same number of verses, and it stops
        // at the first difference, so b is not read past its end.
        for (std::size_t v = 0; same && v < a[c].size(); ++v) same = a[c][v].Number == b[c][v].Number && a[c][v].Text == b[c][v].Text;
        // Names the first three differing chapters only, to keep the log short, while the final
        // check still counts all of them.
        if (!same && ++differing <= 3) ADD_FAILURE() << added << " differs from " << embedded << " in " << app.refs[c].book << " " << app.refs[c].chapter;
    }
    EXPECT_EQ(differing, 0u);
}

TEST_F(addedTranslations, RealSourcesMatchTheEmbeddedEditionsVerseByVerseAndStayAcrossRestarts) {
    struct example {
        fs::path source;
        std::string code, embedded, voice;
    };
    // The three sources cover a tarball, a zip and a SWORD module folder. The zip gets the code
    // "asv-2" because "asv" already belongs to the embedded edition it is compared with. An empty
    // voice is expected for the English ones.
    const example cases[] = {
        {frenchTarball, "frels1910", "fra", "fr"},
        {asvZip, "asv-2", "asv", ""},
        {kjvModule, "engkjv2006eb", "kjv", ""},
    };
    for (const auto& c : cases) {
        auto o = add(c.source);
        EXPECT_EQ(o.status, 0) << o.output;
        EXPECT_NE(o.output.find(" as " + c.code + ": 66 books"), std::string::npos) << o.output;
    }
    // A reader started afterwards finds them, as a restart does.
    auto app = reader();
    ASSERT_TRUE(app);
    for (const auto& c : cases) {
        expectSameText(*app, c.code, c.embedded);
        EXPECT_EQ(app->voiceLanguage(c.code), c.voice) << c.code;
    }
    // Added again, the same code is refused and the first stays whole.
    auto again = add(asvZip);
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.output, "A translation with this code is already added.\n");
    // Each translation leaves two entries in the folder, so three give six. A seventh would be a
    // remnant of the refused second attempt.
    EXPECT_EQ(stored().size(), 6u);
}

TEST_F(addedTranslations, AnIgboSourceFillsTheIgboSlot) {
    auto o = add(igboFixture);
    ASSERT_EQ(o.status, 0) << o.output;
    // The code is plain "ibo", without a number added, since this addition fills a place that the
    // reader already has.
    EXPECT_NE(o.output.find(" as ibo: 2 books, 4 verses. 1 books outside the 66 were left out."), std::string::npos) << o.output;
    auto app = reader();
    auto genesis = app->lookup("ibo", "GEN", 1);
    ASSERT_TRUE(genesis) << genesis.error();
    ASSERT_EQ(genesis.value()->size(), 2u);
    EXPECT_EQ((*genesis.value())[0].Text, "Nke a bụ amaokwu mbụ.");
    EXPECT_EQ((*genesis.value())[1].Text, "Nke a bụ amaokwu nke abụọ, na ahịrị ọzọ.");
    auto psalm = app->lookup("ibo", "PSA", 23);
    ASSERT_TRUE(psalm);
    EXPECT_EQ((*psalm.value())[0].Text, "Amaokwu abụ Onyenwe mbụ. Ahịrị nke abụọ.");
    // Chapters the source lacks answer as missing verses do.
    auto exodus = app->lookup("ibo", "EXO", 1);
    ASSERT_TRUE(exodus);
    // The lookup succeeds with an empty list; an error would mean that the chapter or translation
    // is unknown.
    EXPECT_TRUE(exodus.value()->empty());
    EXPECT_EQ(app->voiceLanguage("ibo"), "ig");
    // Once filled, the place is taken, and a second source for it is refused like any other
    // repeated code.
    EXPECT_EQ(add(igboFixture).output, "A translation with this code is already added.\n");
}

TEST_F(addedTranslations, BrokenInputsAnswerTheirSentenceAndLeaveNothing) {
    // The temporary stream is closed at the end of its statement, so the file is complete before a
    // later command or add() reads it.
    auto write = [&](const std::string& name, const std::string& content) {
        std::ofstream(scratch / name, std::ios::binary) << content;
        return scratch / name;
    };
    // Runs a shell command inside the scratch folder. The assertion returns only from this lambda:
    // a failed command is recorded, but the test goes on.
    auto run = [&](const std::string& command) { ASSERT_EQ(std::system(("cd " + quoted(scratch.string()) + " && " + command).c_str()), 0) << command; };
    // Archives made with Python's zipfile, the second with an entry that climbs out of its folder.
    run("python3 -c \"import zipfile; z = zipfile.ZipFile('pictures.zip', 'w'); z.writestr('a.ppm', 'P6 1 1 255 abc'); "
        "z.writestr('b.ppm', 'P6 1 1 255 abc'); z.close()\"");
    run("cp pictures.zip slip.zip && python3 -c \"import zipfile; z = zipfile.ZipFile('slip.zip', 'a'); z.writestr('../../outside.usfm', 'x'); z.close()\"");
    std::string asv = fileText(asvZip);
    // A zip keeps its directory of entries at the end, so the first half alone has lost it.
    write("truncated.zip", asv.substr(0, asv.size() / 2));
    // The copy is made writable first, since the sources may be read-only. A CipherKey line in the
    // module's configuration is what marks it as locked.
    run("cp -r " + quoted(kjvModule.string()) + " locked && chmod -R u+w locked && echo CipherKey=Secret >> locked/mods.d/engKJV2006eb.conf");
    // The module's index files stay whole while the New Testament text is cut to 100000 bytes, so
    // the damage shows only when verses beyond that point are read.
    run("cp -r " + quoted(kjvModule.string()) + " cut && chmod -R u+w cut && truncate -s 100000 cut/modules/texts/ztext/engKJV2006eb/nt.bzz");
    // Has a book and a chapter but no verse marker, so the book holds no text and does not count.
    write("empty.usfm", "\\id MAT\n\\h Matthew\n\\c 1\n\\p\n");
    // The file is sparse and takes almost no disk space, but its reported size of 70 MB is over
    // the limit of 64.
    run("truncate -s 70M large.zip");
    const std::pair<const char*, const char*> cases[] = {
        {"pictures.zip", "This file holds no Bible books."},
        {"truncated.zip", "This file is damaged and cannot be read."},
        {"locked", "This module is locked by its publisher and cannot be added."},
        {"cut", "This file is damaged and cannot be read."},
        {"empty.usfm", "This file holds no Bible books."},
        {"large.zip", "This file is larger than 64 MB."},
        {"slip.zip", "This file names a place outside its own folder and cannot be added."},
        {"missing.zip", "This file or folder cannot be opened."},
    };
    for (const auto& [name, sentence] : cases) {
        auto o = add(scratch / name);
        EXPECT_EQ(o.status, 1) << name;
        EXPECT_EQ(o.output, std::string(sentence) + "\n") << name;
        // Checked after each input, so a leftover is blamed on the input that caused it. Temporary
        // names count as well.
        EXPECT_TRUE(stored().empty()) << name << ": " << (stored().empty() ? "" : stored().front());
    }
    // Two levels up from a folder inside scratch is home, and with the dots dropped the entry
    // would land in scratch itself; neither file may exist.
    EXPECT_FALSE(fs::exists(home / "outside.usfm"));
    EXPECT_FALSE(fs::exists(scratch / "outside.usfm"));
}

TEST_F(addedTranslations, TheRoutesAddServeSearchListAndRemoveWithoutLibswordInTheReader) {
    serve();
    auto c = client();
    // The French download, uploaded as the page does.
    auto put = c.Put(prefix + "api/translations?name=french_louis_segond_1910_usfm.tar.gz", {}, fileText(frenchTarball), "application/octet-stream");
    ASSERT_TRUE(put);
    ASSERT_EQ(put->status, 200) << put->body;
    EXPECT_NE(put->body.find(R"("code":"frels1910","added":true,"label":"French Louis Segond 1910")"), std::string::npos) << put->body;
    auto mine = c.Get(prefix + "api/chapter?book=JHN&chapter=3&translation=frels1910");
    auto theirs = c.Get(prefix + "api/chapter?book=JHN&chapter=3&translation=fra");
    ASSERT_TRUE(mine && theirs);
    EXPECT_EQ(mine->status, 200);
    // Apart from the translation's code in the query, the requests are the same, so the whole
    // bodies must be equal, not only the verses.
    EXPECT_EQ(mine->body, theirs->body);
    // The first query gives words in the order of the verse; the second gives them in another
    // order with mode=all. Both contain an accented letter, sent as %C3%A9.
    for (const char* query : {"q=Dieu+a+tant+aim%C3%A9", "q=aim%C3%A9+Dieu+monde&mode=all"}) {
        auto found = c.Get(prefix + "api/search?translation=frels1910&" + query);
        auto embedded = c.Get(prefix + "api/search?translation=fra&" + query);
        ASSERT_TRUE(found && embedded);
        EXPECT_EQ(found->status, 200) << query;
        EXPECT_EQ(found->body, embedded->body) << query;
    }
    // The upload has another name this time but the same contents. It is still refused, so the
    // code does not depend on the name in the query.
    auto again = c.Put(prefix + "api/translations?name=french.tar.gz", {}, fileText(frenchTarball), "application/octet-stream");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 400);
    EXPECT_EQ(again->body, "A translation with this code is already added.\n");

    // Debian's Reina-Valera 1909 is installed, and listed until it is added.
    auto installed = c.Get(prefix + "api/translations/installed");
    ASSERT_TRUE(installed);
    EXPECT_NE(installed->body.find(R"({"module":"spaRV1909eb","label":"Reina Valera 1909","language":"es"})"), std::string::npos) << installed->body;
    auto spanish = c.Post(prefix + "api/translations/installed", R"({"module":"spaRV1909eb"})", "application/json");
    ASSERT_TRUE(spanish);
    ASSERT_EQ(spanish->status, 200) << spanish->body;
    EXPECT_NE(spanish->body.find(R"("code":"sparv1909eb")"), std::string::npos);
    auto john = c.Get(prefix + "api/chapter?book=JHN&chapter=3&translation=sparv1909eb");
    ASSERT_TRUE(john);
    EXPECT_NE(john->body.find(R"({"number":16,"text":"Porque de tal manera amó Dios al mundo, que ha dado á su Hijo unigénito,)"), std::string::npos);
    installed = c.Get(prefix + "api/translations/installed");
    // Adding the module takes it off the list of installed ones; its code is the module's name in
    // lower case.
    EXPECT_EQ(installed->body.find("spaRV1909eb"), std::string::npos);
    auto list = c.Get(prefix + "api/translations");
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->body.starts_with(R"({"translations":[{"code":"kjv","added":false},)")) << list->body;
    EXPECT_NE(list->body.find(R"("code":"sparv1909eb","added":true,"label":"Reina Valera 1909","language":"es","voice":"es")"), std::string::npos);

    // The reader's own process read neither library: the children did.
    std::string maps = fileText("/proc/" + std::to_string(served) + "/maps");
    EXPECT_EQ(maps.find("libsword"), std::string::npos);
    EXPECT_EQ(maps.find("libarchive"), std::string::npos);
    EXPECT_EQ(maps.find("lectorna-sources"), std::string::npos);

    // Over the limit, refused before anything is stored.
    auto large = c.Put(prefix + "api/translations?name=large.zip", {}, std::string((64u << 20) + 1, 'x'), "application/octet-stream");
    ASSERT_TRUE(large);
    EXPECT_EQ(large->status, 413);
    EXPECT_EQ(large->body, "This file is larger than 64 MB.\n");
    // Two translations with two entries each; neither the repeated upload nor the one that was too
    // large has added to them.
    EXPECT_EQ(stored().size(), 4u);

    auto removed = c.Delete(prefix + "api/translations?code=sparv1909eb");
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->status, 204);
    auto gone = c.Get(prefix + "api/chapter?book=JHN&chapter=3&translation=sparv1909eb");
    EXPECT_EQ(gone->status, 404);
    EXPECT_EQ(gone->body, "Translation not found\n");
    // An embedded translation is known to the reader but has no stored files to remove, so the
    // answer is 404 with a sentence of its own.
    auto builtIn = c.Delete(prefix + "api/translations?code=kjv");
    EXPECT_EQ(builtIn->status, 404);
    EXPECT_EQ(builtIn->body, "This translation was not added from a file.\n");
    // Removal took both entries of the Spanish translation and left the two of the French one.
    EXPECT_EQ(stored().size(), 2u);
}

}  // namespace
