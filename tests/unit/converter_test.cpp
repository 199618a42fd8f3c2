// The build-time converter, run on small verse tables that break what the reader relies on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "gzip.h"

namespace fs = std::filesystem;

namespace {

// A temporary folder laid out for the converter, with the input table in kjv/ and the output and
// messages beside it. The name comes from the seed and the running test, so two fixtures of one
// test share a folder and must not be alive together.
struct fixture {
    fs::path dir;
    fixture() {
        dir = fs::temp_directory_path() / ("convert-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir / "kjv");
    }
    ~fixture() { fs::remove_all(dir); }

    // Runs the converter on the rows; returns its exit status and what it printed.
    std::pair<int, std::string> convert(const std::string& rows) {
        // The temporary stream is closed at the end of this statement, so the table is complete on
        // disk before the converter starts.
        std::ofstream(dir / "kjv" / "kjv.tsv.gz", std::ios::binary) << gzipCompress(rows);
        std::string cmd = std::string(CONVERTER) + " translation kjv " + BOOKS_JSON + " " + SOURCES_JSON + " " + dir.string() + " " +
                          (dir / "out.json.gz").string() + " 2>" + (dir / "err.txt").string();
        // std::system gives back only a status, so the shell sends the error output to a file that
        // is read afterwards. The status is a wait status, from which WEXITSTATUS takes the exit
        // code.
        int status = std::system(cmd.c_str());
        std::ifstream err(dir / "err.txt");
        std::string message((std::istreambuf_iterator<char>(err)), {});
        return {WEXITSTATUS(status), message};
    }
};

// Rows for the whole catalogue: each chapter with `verses` verses.
std::string wholeBible(int verses, const std::string& book = "", int chapter = 0, const std::string& extra = "") {
    // Read once and kept for later calls. This is a line scan and not a JSON parse: it needs "id"
    // and "chapters" on lines of their own, with one space after the colon and the id first.
    static const std::vector<std::pair<std::string, int>> books = [] {
        std::vector<std::pair<std::string, int>> out;
        std::ifstream in(BOOKS_JSON);
        std::string line, id;
        while (std::getline(in, line)) {
            // The 7 skips "id": " up to the three-letter code; the 12 on the next line skips
            // "chapters": up to the number, where stoi stops at the first non-digit.
            if (auto at = line.find("\"id\": \""); at != std::string::npos) id = line.substr(at + 7, 3);
            if (auto at = line.find("\"chapters\": "); at != std::string::npos) out.emplace_back(id, std::stoi(line.substr(at + 12)));
        }
        return out;
    }();
    std::string rows;
    for (const auto& [id, chapters] : books)
        for (int c = 1; c <= chapters; ++c) {
            for (int v = 1; v <= verses; ++v) rows += id + "\t" + std::to_string(c) + "\t" + std::to_string(v) + "\tText " + std::to_string(v) + "\t\t\n";
            // The extra rows come straight after the chapter's own. With two verses each, an extra
            // verse 2 is a repeat and an extra verse 1 a step back.
            if (id == book && c == chapter) rows += extra;
        }
    return rows;
}

TEST(Converter, WritesTheTranslationFormat) {
    fixture f;
    auto [status, message] = f.convert(wholeBible(2));
    ASSERT_EQ(status, 0) << message;
    std::ifstream in(f.dir / "out.json.gz", std::ios::binary);
    std::string gz((std::istreambuf_iterator<char>(in)), {});
    auto json = gunzip(gz);
    ASSERT_TRUE(json);
    // The first 64 characters reach into the second chapter, so they also cover the separator
    // between chapters.
    EXPECT_EQ(json.value().substr(0, 64), R"([[{"number":1,"text":"Text 1"},{"number":2,"text":"Text 2"}],[{")");
    EXPECT_EQ(json.value().back(), ']');
}

TEST(Converter, RefusesTablesThatBreakTheFormat) {
    // Each table breaks one rule. For the missing chapter, the text is cut at the last row that
    // starts with REV 22, leaving every other chapter whole.
    const std::pair<std::string, std::string> cases[] = {
        {"repeated verse number", wholeBible(2, "JHN", 3, "JHN\t3\t2\tagain\t\t\n")},
        {"descending verse number", wholeBible(2, "JHN", 3, "JHN\t3\t1\tagain\t\t\n")},
        {"more than 176 verses", wholeBible(177)},
        {"missing last chapter", wholeBible(1).substr(0, wholeBible(1).rfind("REV\t22"))},
        {"book out of order", "EXO\t1\t1\tx\t\t\n" + wholeBible(1)},
        {"too few columns", "GEN\t1\t1\tx\n"},
    };
    for (const auto& [what, rows] : cases) {
        fixture f;
        auto [status, message] = f.convert(rows);
        EXPECT_EQ(status, 1) << what;
        // The message must name the edition, so an exit with status 1 for some other reason does
        // not pass.
        EXPECT_NE(message.find("convert_scripture: kjv"), std::string::npos) << what << ": " << message;
    }
}

}  // namespace
