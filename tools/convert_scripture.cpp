// Build-time converter: verse tables (<code>/<code>.tsv.gz) to the embedded translation files,
// and the two descriptive files beside them.
//
//   convert_scripture translation <code> <books.json> <sources.json> <sources-dir> <out.json.gz>
//   convert_scripture describe <sources.json> <sources-dir> <scripture-dir> <code>...
#include <openssl/sha.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gzip.h"
#include "json.h"
#include "records.h"

namespace {

constexpr int maxVersesInChapter = 176;
constexpr std::size_t expectedBooks = 66;
constexpr std::size_t expectedChapters = 1189;
constexpr std::size_t translationMembers = 8;  // so that the reader inflates a translation on several cores

// Ends the program with status 1. The helpers return no error codes: after a call to this, the
// caller can rely on its condition being met.
[[noreturn]] void fail(const std::string& message) {
    std::cerr << "convert_scripture: " << message << "\n";
    std::exit(1);
}

// Binary mode matters because compressed tables and archives are read this way too, and their
// bytes must arrive unchanged.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    // One test after the write also catches a failed open, because a stream that did not open
    // stays in its failed state.
    if (!out) fail("cannot write " + path);
}

std::string sha256(const std::string& data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        // The high half of the byte comes first, so 0x0a gives "0a" and each byte gives exactly
        // two digits.
        out += hex[b >> 4];
        out += hex[b & 0xf];
    }
    return out;
}

// The document keeps its own copies of the strings, so the text may be a temporary. Callers must
// keep the document as long as they use values from it.
rapidjson::Document parseJSON(const std::string& text, const std::string& what) {
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    if (doc.HasParseError()) fail(what + ": malformed JSON");
    return doc;
}

struct catalogueBook {
    std::string id;
    int chapters;
};

// The order of the books is kept, since readTable demands the rows in this very order.
std::vector<catalogueBook> readCatalogue(const std::string& path) {
    auto doc = parseJSON(readFile(path), path);
    std::vector<catalogueBook> books;
    for (const auto& b : doc.GetArray()) books.push_back({b["id"].GetString(), b["chapters"].GetInt()});
    if (books.size() != expectedBooks) fail(path + ": expected 66 books");
    return books;
}

// Rows grouped into chapters, checked against the catalogue's books and chapter counts.
std::vector<std::vector<verse>> readTable(const std::string& code, const std::string& path, const std::vector<catalogueBook>& books,
                                             bool keepEmpty) {
    auto content = gunzip(readFile(path));
    if (!content) fail(path + ": " + content.error());
    std::vector<std::vector<verse>> chapters;
    // The three counters follow the rows: the current book, its latest chapter and that chapter's
    // latest verse. A 0 in the last two means that none has been seen yet.
    std::size_t bookIndex = 0;
    int chapter = 0;
    long lastVerse = 0;
    std::string where;
    std::istringstream lines(content.value());
    std::string line;
    for (long lineNo = 1; std::getline(lines, line); ++lineNo) {
        where = code + " line " + std::to_string(lineNo);
        std::vector<std::string> cols;
        // Splits at each tab and keeps empty columns, also at the end: "a", tab, "b", tab gives
        // three columns, the last one empty. A row without text therefore still has its six.
        for (std::size_t from = 0;;) {
            std::size_t tab = line.find('\t', from);
            cols.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
            if (tab == std::string::npos) break;
            from = tab + 1;
        }
        if (cols.size() != 6) fail(where + ": expected 6 tab-separated columns");
        const std::string& id = cols[0];
        int c = std::stoi(cols[1]);
        long v = std::stol(cols[2]);
        if (bookIndex >= books.size()) fail(where + ": rows after the last book");
        // A new book may begin only when the one before has all its chapters, and it must be the
        // next in the catalogue. A first row that is not from the first book fails here as well,
        // since that book then has 0 chapters.
        if (id != books[bookIndex].id) {
            if (chapter != books[bookIndex].chapters) fail(where + ": " + books[bookIndex].id + " has " + std::to_string(chapter) + " chapters, the catalogue " + std::to_string(books[bookIndex].chapters));
            ++bookIndex;
            chapter = 0;
            // The index was just raised, so its range is tested before the book is looked up.
            if (bookIndex >= books.size() || id != books[bookIndex].id) fail(where + ": book " + id + " out of catalogue order");
        }
        if (c != chapter) {
            // Chapters may rise by one only: after chapter 3, a row of chapter 5 or 2 stops the
            // run. As chapter is 0 at the start of a book, its first must be 1.
            if (c != chapter + 1) fail(where + ": chapter " + std::to_string(c) + " of " + id + " out of order");
            chapter = c;
            // The list runs on across the books with no marker between them, so a chapter is known
            // by its position alone. One missing or extra entry would shift all that follow.
            chapters.emplace_back();
            lastVerse = 0;
        }
        // Gaps are allowed, repeats are not: 3 then 5 passes, 5 then 5 fails. The first verse must
        // be at least 1.
        if (v <= lastVerse) fail(where + ": verse numbers of " + id + " " + std::to_string(c) + " not ascending");
        lastVerse = v;
        // Skipped after the order check, so an empty verse still has to be in sequence. Its
        // chapter was already added and keeps its position even if no verse remains in it.
        if (!keepEmpty && cols[3].empty()) continue;
        chapters.back().push_back({v, cols[3]});
        if (chapters.back().size() > maxVersesInChapter) fail(where + ": more than 176 verses in " + id + " " + std::to_string(c));
    }
    // The loop compares a book's chapter count when the next book begins, so the last book needs
    // its own check here. An empty table fails here too.
    if (bookIndex != books.size() - 1 || chapter != books.back().chapters) fail(code + ": the table ends before the last chapter of the catalogue");
    // The books now agree with the catalogue, so this tests the catalogue's own chapter counts.
    if (chapters.size() != expectedChapters) fail(code + ": expected 1189 chapters");
    return chapters;
}

// Each check in readTable runs before the output is opened, so a bad table leaves an existing file
// untouched.
int convert(const std::string& code, const std::string& booksPath, const std::string& sourcesPath, const std::string& sourcesDir,
            const std::string& outPath) {
    auto sources = parseJSON(readFile(sourcesPath), sourcesPath);
    if (!sources.HasMember(code.c_str())) fail("no source entry for " + code);
    const auto& entry = sources[code.c_str()];
    // The table's path is relative to the sources directory. The entry itself decides whether
    // verses without text are kept.
    auto chapters = readTable(code, sourcesDir + "/" + entry["table"].GetString(), readCatalogue(booksPath), entry["keepEmpty"].GetBool());
    writeFile(outPath, gzipCompressInMembers(translationFileText(chapters), translationMembers));
    return 0;
}

// Chapter and verse counts of a shipped file.
std::pair<std::size_t, std::size_t> counts(const std::string& shipped) {
    auto content = gunzip(shipped);
    if (!content) fail("shipped file: " + content.error());
    auto doc = parseJSON(content.value(), "shipped file");
    std::size_t verses = 0;
    // The file is an array of chapters, each an array of verses, so the inner sizes add up to the
    // verse count.
    for (const auto& c : doc.GetArray()) verses += c.GetArray().Size();
    return {doc.GetArray().Size(), verses};
}

// The value goes in as it is and must be valid JSON already: strings pass through quoted first,
// while numbers, true and null do not. The first member of an object leaves out the comma.
void member(std::string& out, const char* name, const std::string& value, bool first = false) {
    if (!first) out += ",";
    out += "\n    ";
    appendJSONString(out, name);
    out += ": ";
    out += value;
}

std::string quoted(const std::string& s) {
    std::string out;
    appendJSONString(out, s);
    return out;
}

// Goes through the entries of the sources file in their order, not through the given codes. A code
// without an entry there has no effect, and an entry whose code was not given is described as not
// shipped.
int describe(const std::string& sourcesPath, const std::string& sourcesDir, const std::string& scriptureDir, const std::vector<std::string>& present) {
    auto sources = parseJSON(readFile(sourcesPath), sourcesPath);
    std::string manifest = "{";
    std::string provenance = "{";
    for (auto it = sources.MemberBegin(); it != sources.MemberEnd(); ++it) {
        std::string code = it->name.GetString();
        const auto& e = it->value;
        bool shipped = std::find(present.begin(), present.end(), code) != present.end();
        std::string file;
        // These stay 0 for a translation that is not shipped, and its hashes become null.
        std::size_t chapters = 0, verses = 0;
        if (shipped) {
            file = readFile(scriptureDir + "/" + code + ".json.gz");
            std::tie(chapters, verses) = counts(file);
        }
        std::string body;
        member(body, "shipped", shipped ? "true" : "false", true);
        member(body, "chapters", std::to_string(chapters));
        member(body, "verses", std::to_string(verses));
        member(body, "sourceTable", quoted(e["table"].GetString()));
        // The table is read only for a shipped translation, so the table of an unshipped one need
        // not be on disk.
        member(body, "sourceTableSha256", shipped ? quoted(sha256(readFile(sourcesDir + "/" + e["table"].GetString()))) : "null");
        member(body, "shippedFileSha256", shipped ? quoted(sha256(file)) : "null");
        // The credit member decides the file: entries with it go to the manifest with language,
        // archive and licence, the others to the provenance file with just a name.
        std::string& into = e.HasMember("credit") ? manifest : provenance;
        if (e.HasMember("credit")) {
            std::string archive = e["sourceArchive"].GetString();
            member(body, "language", quoted(e["language"].GetString()));
            member(body, "sourceArchive", quoted(archive));
            member(body, "sourceArchiveSha256", shipped ? quoted(sha256(readFile(sourcesDir + "/" + archive))) : "null");
            member(body, "credit", quoted(e["credit"].GetString()));
            member(body, "licence", quoted(e["licence"].GetString()));
            member(body, "attribution", quoted(e["attribution"].GetString()));
            member(body, "note", quoted(e["note"].GetString()));
        } else {
            member(body, "name", quoted(e["name"].GetString()));
        }
        // Each text starts as the single character "{", so a size above 1 means that an entry is
        // already there and a comma is needed.
        into += (into.size() > 1 ? ",\n  " : "\n  ") + quoted(code) + ": {" + body + "\n  }";
    }
    // Both files are written after the whole loop, so a failure on any entry leaves the earlier
    // pair as it was.
    writeFile(scriptureDir + "/language-source-manifest.json", manifest + "\n}\n");
    writeFile(scriptureDir + "/provenance.json", provenance + "\n}\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 6 && args[0] == "translation") return convert(args[1], args[2], args[3], args[4], args[5]);
    // Four arguments are enough, as the list of codes may be empty; every entry is then described
    // as not shipped.
    if (args.size() >= 4 && args[0] == "describe")
        return describe(args[1], args[2], args[3], std::vector<std::string>(args.begin() + 4, args.end()));
    std::cerr << "usage: convert_scripture translation <code> <books.json> <sources.json> <sources-dir> <out.json.gz>\n"
                 "       convert_scripture describe <sources.json> <sources-dir> <scripture-dir> <code>...\n";
    // Status 2 marks a wrong call, apart from the 1 that a failed conversion gives.
    return 2;
}
