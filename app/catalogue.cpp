// The book catalogue, the chapter index and the lazily loaded translation stores.
#include <rapidjson/document.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <cstring>

#include "gzip.h"
#include "server.h"
#include "text.h"

// newApplication makes a store for each code listed here, whether or not its file exists; lookup
// answers other codes with translationNotFound. The vector is filled during static initialisation,
// so static initialisers in other source files can't count on it.
const std::vector<std::string> translationCodes = {"kjv", "web", "asv", "ibo", "hau", "yor", "fra"};

namespace {

constexpr const char* catalogueFile = "scripture/books.json";
// These texts are lookup's answers; the loader's more detailed error is not passed on.
constexpr const char* chapterNotFound = "Chapter not found";
constexpr const char* translationNotFound = "Translation not found";
constexpr const char* cannotOpenTranslation = "Could not open this translation";

using loaded = result<std::shared_ptr<const translation>>;

// Keeps the books in file order, which later fixes the chapter numbering. Unknown members are
// ignored and absent ones leave their field untouched, but a known member of the wrong type fails
// the whole catalogue, so no partial list comes out.
result<std::vector<book>> decodeBooks(std::string_view text) {
    using failure = result<std::vector<book>>;
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(text.data(), text.size());
    if (doc.HasParseError()) return failure::failure("books.json: malformed JSON");
    if (!doc.IsArray()) return failure::failure("books.json: not an array");
    std::vector<book> books;
    for (const auto& row : doc.GetArray()) {
        if (!row.IsObject()) return failure::failure("books.json: a row is not an object");
        book b;
        for (const auto& m : row.GetObject()) {
            std::string_view name(m.name.GetString(), m.name.GetStringLength());
            auto text = [&](std::string& into) {
                if (!m.value.IsString()) return false;
                into.assign(m.value.GetString(), m.value.GetStringLength());
                return true;
            };
            bool ok = true;
            if (name == "id") ok = text(b.id);
            else if (name == "name") ok = text(b.name);
            else if (name == "testament") ok = text(b.testament);
            else if (name == "chapters") {
                // IsInt64 refuses 3.0 as well as strings and integers beyond 64 bits.
                ok = m.value.IsInt64();
                if (ok) b.chapters = m.value.GetInt64();
            }
            if (!ok) return failure::failure("books.json: member " + std::string(name) + " has the wrong type");
        }
        books.push_back(std::move(b));
    }
    return books;
}

// Streams [[{"number":n,"text":"..."},...],...] straight into chapters, without a DOM.
struct chaptersReader : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, chaptersReader> {
    // The member the next value belongs to: Key sets it, and an accepted value resets it to none.
    enum class field { none, number, text, other };

    // Numbers, booleans and nulls of members other than "number" and "text" are skipped.
    bool Default() { return other(); }
    // A null chapter becomes an empty one and so keeps its place in the numbering; a null member
    // leaves the verse's field as it was. Null in place of the whole file or of a verse fails the
    // parse.
    bool Null() {
        if (depth == 1) chapters.emplace_back();
        return depth == 1 || (depth == 3 && (current = field::none, true));
    }
    bool Int64(std::int64_t n) { return number(n); }
    bool Int(int n) { return number(n); }
    bool Uint(unsigned n) { return number(n); }
    bool Uint64(std::uint64_t n) { return n <= INT64_MAX ? number(static_cast<std::int64_t>(n)) : other(); }
    // Accepts a scalar only as the value of an ignored member. "number" or "text" with a value of
    // the wrong type gives false, which stops the parser with an error.
    bool other() {
        bool ok = depth == 3 && current == field::other;
        current = field::none;
        return ok;
    }
    bool String(const char* s, rapidjson::SizeType n, bool) {
        if (depth != 3 || current != field::text) return other();
        // Both back() calls have an element here: depth 3 is reached only after StartArray has
        // added a chapter and StartObject a verse. A repeated "text" overwrites the earlier one.
        chapters.back().back().Text.assign(s, n);
        current = field::none;
        return true;
    }
    bool Key(const char* s, rapidjson::SizeType n, bool) {
        std::string_view k(s, n);
        current = k == "number" ? field::number : k == "text" ? field::text : field::other;
        return true;
    }
    // Arrays may open only at depth 0 and 1, so an array as a member's value, met at depth 3,
    // fails the parse.
    bool StartArray() {
        if (depth == 1) chapters.emplace_back();
        else if (depth != 0) return false;
        ++depth;
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        --depth;
        return true;
    }
    bool StartObject() {
        if (depth != 2) return false;
        chapters.back().emplace_back();
        ++depth;
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        --depth;
        return true;
    }
    bool number(std::int64_t n) {
        if (depth != 3) return false;
        if (current != field::number) return other();
        chapters.back().back().Number = n;
        current = field::none;
        return true;
    }

    // 0 is outside, 1 in the outer array, 2 in a chapter, 3 in a verse: [[{"text":"a"}]] takes it
    // from 0 up to 3 and back to 0.
    int depth = 0;
    field current = field::none;
    std::vector<std::vector<verse>> chapters;
};

loaded loadTranslation(const fileTree& files, const std::string& code, std::size_t chapterCount) {
    auto file = files.find("scripture/" + code + ".json.gz");
    if (file == files.end()) return loaded::failure("open scripture/" + code + ".json.gz: file does not exist");
    auto content = gunzip(file->second);
    if (!content) return loaded::failure(content.error());
    // The stream reads the string in place up to its closing NUL, so content has to outlive the
    // parse. Because of the stop-when-done flag, text after the outer array is not looked at.
    rapidjson::StringStream stream(content.value().c_str());
    chaptersReader reader;
    rapidjson::Reader parser;
    if (parser.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseValidateEncodingFlag>(stream, reader).IsError())
        return loaded::failure("malformed scripture JSON for " + code);
    // lookup indexes the chapters by a position worked out from the catalogue, without a bounds
    // check of its own, so a file with any other number of chapters has to be refused here.
    if (reader.chapters.size() != chapterCount) return loaded::failure("invalid scripture chapter count for " + code);
    return std::shared_ptr<const translation>(std::make_shared<translation>(std::move(reader.chapters)));
}

}  // namespace

// The first caller runs the loader while concurrent callers wait. A failure is stored just like a
// success, so a translation that did not open is not tried again.
const loaded& scripture::load() const {
    std::call_once(once_, [this] { result_ = std::make_unique<loaded>(loader_()); });
    return *result_;
}

translation::translation(std::vector<std::vector<verse>> chapters) : chapters_(std::move(chapters)) {}

// Built at the first search. Verses normalised to "in the" and "god" give the text "in the\ngod\n"
// and the starts 0, 7, 11; the extra last start lets starts[i + 1] work for the last verse too.
const translation::searchIndex& translation::index() const {
    std::call_once(indexOnce_, [this] {
        for (std::size_t c = 0; c < chapters_.size(); ++c)
            for (const verse& v : chapters_[c]) {
                index_.starts.push_back(index_.text.size());
                index_.verses.push_back({c, &v});
                index_.text += normaliseForSearch(v.Text, true);
                index_.text += '\n';  // normalised text never holds a line break
            }
        index_.starts.push_back(index_.text.size());
    });
    return index_;
}

// Returns the number of verses that hold the query, even beyond limit, which only bounds what is
// collected. The query is compared as it stands, so the caller has to normalise it as the index
// does.
std::size_t translation::search(std::string_view query, std::size_t limit, std::vector<match>& collect) const {
    const searchIndex& ix = index();
    std::size_t total = 0;
    std::string_view all = ix.text;
    std::size_t from = 0;
    while (from < all.size()) {
        std::size_t at = all.find(query, from);
        if (at == std::string_view::npos) break;
        // The verse that holds the start of the hit; a hit running into the next verse is not one.
        std::size_t i = static_cast<std::size_t>(std::upper_bound(ix.starts.begin(), ix.starts.end(), at) - ix.starts.begin()) - 1;
        // With starts 0, 7, 11 a hit at 8 gives i = 1 and verseEnd = 10, the place of the line
        // break: two characters fit (8 + 2 <= 10), three don't.
        std::size_t verseEnd = ix.starts[i + 1] - 1;
        if (at + query.size() <= verseEnd) {
            ++total;
            if (collect.size() < limit) collect.push_back(ix.verses[i]);
            // Going on at the next verse counts a verse with several hits once.
            from = ix.starts[i + 1];
        } else {
            // Moves by one character only, since a hit that counts may begin inside the rejected
            // one.
            from = at + 1;
        }
    }
    return total;
}

result<std::unique_ptr<application>> newApplication(std::string dataDir, speechEngine* speech, reminderService* reminders) {
    return newApplication(std::move(dataDir), speech, reminders, embeddedTree());
}

// The application and its loaders refer to files without copying it, so the tree must outlive
// them. No translation is unpacked here, only the catalogue is read.
result<std::unique_ptr<application>> newApplication(std::string dataDir, speechEngine* speech, reminderService* reminders,
                                                    const fileTree& files) {
    using failure = result<std::unique_ptr<application>>;
    auto app = std::make_unique<application>();
    app->dataDir = std::move(dataDir);
    app->speech = speech;
    app->reminders = reminders;
    app->files = &files;

    auto catalogue = files.find(catalogueFile);
    if (catalogue == files.end()) return failure::failure("open scripture/books.json: file does not exist");
    auto books = decodeBooks(catalogue->second);
    if (!books) return failure::failure(books.error());
    app->books = std::move(books.value());

    for (const book& b : app->books) {
        // Books of 2 and 3 chapters get the offsets 0 and 2, and refs holds 5 entries; chapter 1
        // of the second book is entry 2.
        app->offsets[b.id] = static_cast<std::int64_t>(app->refs.size());
        for (std::int64_t n = 1; n <= b.chapters; ++n) app->refs.push_back({b.id, n});
    }
    std::size_t chapterCount = app->refs.size();
    for (const std::string& code : translationCodes)
        app->bibles[code] = std::make_unique<scripture>([&files, code, chapterCount] { return loadTranslation(files, code, chapterCount); });
    return app;
}

result<const std::vector<verse>*> application::lookup(std::string_view code, std::string_view bookId, std::int64_t chapter) const {
    using answer = result<const std::vector<verse>*>;
    auto offset = offsets.find(bookId);
    if (offset == offsets.end() || chapter <= 0) return answer::failure(chapterNotFound);
    // Subtracting the offset from the size, instead of adding it to chapter, keeps a huge chapter
    // number from overflowing.
    if (chapter > static_cast<std::int64_t>(refs.size()) - offset->second) return answer::failure(chapterNotFound);
    auto i = static_cast<std::size_t>(offset->second + chapter - 1);
    // A chapter past the end of its book lands in a later book's entries: with offsets 0 and 2,
    // chapter 3 of the first book is entry 2, which belongs to the second.
    if (refs[i].book != bookId) return answer::failure(chapterNotFound);
    auto store = bibles.find(code);
    if (store == bibles.end()) return answer::failure(translationNotFound);
    const auto& bible = store->second->load();
    if (!bible) return answer::failure(cannotOpenTranslation);
    return &bible.value()->chapters()[i];
}
