// The book catalogue, the chapter index and the lazily loaded translation stores.
#include <rapidjson/document.h>

#include <algorithm>
#include <cstring>

#include "builtin_translations.h"
#include "files.h"
#include "gzip.h"
#include "server.h"
#include "text.h"
#include "translation_json.h"

// A copy of the built-in list, filled during static initialisation, so static initialisers in
// other source files can't count on it. Being listed does not mean that the text is embedded;
// newApplication checks that separately.
const std::vector<std::string> translationCodes(std::begin(builtInTranslationCodes), std::end(builtInTranslationCodes));

namespace {

constexpr const char* catalogueFile = "scripture/books.json";
constexpr const char* chapterNotFound = "Chapter not found";
constexpr const char* translationNotFound = "Translation not found";
constexpr const char* cannotOpenTranslation = "Could not open this translation";

using loaded = result<std::shared_ptr<const translation>>;

// The order of the rows is kept and decides each chapter's position in refs. One bad row or one
// known member of the wrong type refuses the whole catalogue, while unknown members are passed
// over.
result<std::vector<book>> decodeBooks(std::string_view text) {
    using failure = result<std::vector<book>>;
    rapidjson::Document doc;
    // Iterative parsing keeps its state on the heap, so the nesting of the input does not use up
    // the call stack.
    doc.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(text.data(), text.size());
    if (doc.HasParseError()) return failure::failure("books.json: malformed JSON");
    if (!doc.IsArray()) return failure::failure("books.json: not an array");
    std::vector<book> books;
    for (const auto& row : doc.GetArray()) {
        if (!row.IsObject()) return failure::failure("books.json: a row is not an object");
        book b;
        for (const auto& m : row.GetObject()) {
            std::string_view name(m.name.GetString(), m.name.GetStringLength());
            // Copies by length, so a string with an escaped NUL in it is kept whole.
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
                ok = m.value.IsInt64();
                if (ok) b.chapters = m.value.GetInt64();
            }
            if (!ok) return failure::failure("books.json: member " + std::string(name) + " has the wrong type");
        }
        books.push_back(std::move(b));
    }
    return books;
}

std::string embeddedFile(std::string_view code) { return "scripture/" + std::string(code) + ".json.gz"; }

// The common path of embedded and added texts: unpack, decode, then compare the chapter count with
// the catalogue's. That last test is what lets lookup index chapters() without a bounds check.
loaded decodeTranslation(std::string_view compressed, const std::string& code, std::size_t chapterCount) {
    auto content = gunzip(compressed);
    if (!content) return loaded::failure(content.error());
    auto chapters = decodeChapters(content.value());
    if (!chapters) return loaded::failure("malformed scripture JSON for " + code);
    if (chapters->size() != chapterCount) return loaded::failure("invalid scripture chapter count for " + code);
    return std::shared_ptr<const translation>(std::make_shared<translation>(std::move(*chapters)));
}

loaded loadTranslation(const fileTree& files, const std::string& code, std::size_t chapterCount) {
    auto file = files.find(embeddedFile(code));
    if (file == files.end()) return loaded::failure("open " + embeddedFile(code) + ": file does not exist");
    return decodeTranslation(file->second, code, chapterCount);
}

// Reads the disk when the store is first loaded, not when the translation is listed, so a file
// that has gone since then shows up as a load failure.
loaded loadAddedTranslation(const std::string& dataDir, const std::string& code, std::size_t chapterCount) {
    auto file = readFile(translationsFolder(dataDir) + "/" + code + translationFileSuffix);
    if (!file.ok) return loaded::failure("cannot read the added translation " + code);
    return decodeTranslation(file.text, code, chapterCount);
}

// The loader holds files by reference, so the tree must outlive the store. The code and count are
// copied, as they may be locals of the caller.
std::shared_ptr<const scripture> embeddedStore(const fileTree& files, const std::string& code, std::size_t chapterCount) {
    return std::make_shared<scripture>([&files, code, chapterCount] { return loadTranslation(files, code, chapterCount); });
}

}  // namespace

// Runs the loader once, with concurrent callers waiting for it, and keeps the outcome, failure
// included, for the life of this store. The returned reference is valid just as long.
const loaded& scripture::load() const {
    std::call_once(once_, [this] { result_ = std::make_unique<loaded>(loader_()); });
    return *result_;
}

translation::translation(std::vector<std::vector<verse>> chapters) : chapters_(std::move(chapters)) {}

// Lays all verses end to end in one buffer with tables to find them again. Chapters of 3, 0 and 2
// verses give chapterStarts 0, 3, 3, 5 and six entries in starts: the extra last entry of each
// table makes "start of the next" valid for the last verse and chapter too.
const translation::searchIndex& translation::index() const {
    std::call_once(indexOnce_, [this] {
        std::size_t verses = 0;
        std::size_t bytes = 0;
        for (const auto& chapter : chapters_) {
            verses += chapter.size();
            for (const verse& v : chapter) bytes += v.Text.size();
        }
        // Written once at the largest size it can take; pages past the end are never touched.
        index_.storage = std::make_unique_for_overwrite<char[]>(bytes * maxNormalisedGrowth + verses);
        index_.starts.reserve(verses + 1);
        index_.verses.reserve(verses);
        index_.chapterStarts.reserve(chapters_.size() + 1);
        char* out = index_.storage.get();
        for (std::size_t c = 0; c < chapters_.size(); ++c) {
            index_.chapterStarts.push_back(index_.verses.size());
            for (const verse& v : chapters_[c]) {
                index_.starts.push_back(static_cast<std::size_t>(out - index_.storage.get()));
                index_.verses.push_back({c, &v});
                // Writes without a bounds check, relying on the size reserved above:
                // maxNormalisedGrowth bytes for each source byte, and one more per verse for the
                // line break.
                out = normaliseInto(out, v.Text, true);
                *out++ = '\n';  // normalised text never holds a line break
            }
        }
        index_.chapterStarts.push_back(index_.verses.size());
        index_.starts.push_back(static_cast<std::size_t>(out - index_.storage.get()));
        // The view points into storage, so the buffer must not be replaced once this is set.
        index_.text = std::string_view(index_.storage.get(), index_.starts.back());
    });
    return index_;
}

// Needs a built index and starts[from] <= offset; with a later from, the search would miss the
// verse. It returns the last verse that starts at or before offset.
std::size_t translation::verseAt(std::size_t offset, std::size_t from) const {
    const auto& starts = index_.starts;
    // Hits come in Bible order, mostly a few verses apart: steps that double from `from` find the
    // stretch that holds the verse, and only that stretch is halved.
    std::size_t low = from, high = from + 1;
    // With starts 0, 10, 20 and so on, from 0 and offset 45, the pair low, high goes 0,1 then 1,2
    // then 2,4 then 4,8 and stops, as starts[8] is 80. The halving between 4 and 8 finds 50 at 5,
    // so the answer is verse 4.
    for (std::size_t step = 1; high < starts.size() && starts[high] <= offset; step *= 2) {
        low = high;
        high = std::min(high + step, starts.size());
    }
    auto begin = starts.begin();
    return static_cast<std::size_t>(std::upper_bound(begin + static_cast<std::ptrdiff_t>(low), begin + static_cast<std::ptrdiff_t>(high), offset) - begin) - 1;
}

std::size_t translation::search(std::string_view query, std::size_t limit, std::vector<match>& collect) const {
    return searchAll({query}, limit, collect);
}

// The words may stand anywhere in a verse and in any order, but all of them must be in the same
// verse. The views are not copied into strings, so their text must live through the call.
std::size_t translation::searchAll(std::vector<std::string_view> words, std::size_t limit, std::vector<match>& collect) const {
    searchQuery query;
    query.words = std::move(words);
    query.limit = limit;
    return find(std::move(query), collect);
}

// Returns the number of matching verses in the chapters from firstChapter up to, not including,
// endChapter, whatever offset and limit say. chapterTotals is added to, not cleared, and must have
// an entry for each chapter in that range, counted from the start of the Bible.
std::size_t translation::find(searchQuery query, std::vector<match>& collect, std::vector<std::size_t>* chapterTotals) const {
    const searchIndex& ix = index();
    std::size_t endChapter = std::min(query.endChapter, chapters_.size());
    if (query.words.empty() || query.firstChapter >= endChapter) return 0;
    auto& words = query.words;
    // The longest word is usually the rarest: it is the one looked for through the whole text,
    // the others only inside the verses that hold it.
    std::stable_sort(words.begin(), words.end(), [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
    auto occurs = query.wholeWords ? findWord : findText;
    std::string_view lead = words.front();
    // The scope's verses are one stretch of the text; each verse, the last included, ends in a line break.
    std::size_t i = ix.chapterStarts[query.firstChapter];
    // Cutting the text at the end of the scope ends the search there, while offsets still count
    // from the start of the whole text and so fit the tables.
    std::string_view text = ix.text.substr(0, ix.starts[ix.chapterStarts[endChapter]]);
    std::size_t total = 0;
    std::size_t from = ix.starts[i];
    while (from < text.size()) {
        std::size_t at = occurs(text, lead, from);
        if (at == std::string_view::npos) break;
        i = verseAt(at, i);
        std::size_t verseEnd = ix.starts[i + 1] - 1;
        // Set before the other words are tested, so the loop moves on even when the verse is
        // dropped, and a verse with several hits counts once.
        from = ix.starts[i + 1];
        // A needle never holds the line break that ends each verse, so a hit stays inside its verse,
        // and the verse's ends are word boundaries as they are in the whole text.
        std::string_view verseText = ix.text.substr(ix.starts[i], verseEnd - ix.starts[i]);
        bool all = true;
        for (std::size_t w = 1; w < words.size() && all; ++w) all = occurs(verseText, words[w], 0) != std::string_view::npos;
        if (!all) continue;
        ++total;
        if (chapterTotals) ++(*chapterTotals)[ix.verses[i].chapter];
        // With offset 20 and limit 10 this collects matches 21 to 30 into an empty list, and the
        // loop still counts the rest.
        if (total > query.offset && collect.size() < query.limit) collect.push_back(ix.verses[i]);
    }
    return total;
}

result<std::unique_ptr<application>> newApplication(std::string dataDir, speechEngine* speech, reminderService* reminders) {
    return newApplication(std::move(dataDir), speech, reminders, embeddedTree());
}

// Builds the chapter positions first, because the stores and refreshAdded take their chapter count
// from refs. The application keeps a pointer to files, so the tree must outlive it.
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
        // Books of 2 and 3 chapters get the offsets 0 and 2, and refs ends with 5 entries.
        app->offsets[b.id] = static_cast<std::int64_t>(app->refs.size());
        for (std::int64_t n = 1; n <= b.chapters; ++n) app->refs.push_back({b.id, n});
    }
    for (const std::string& code : translationCodes) {
        // A listed code gets a store even without a file: asking for it then fails to open instead
        // of being unknown. Only codes with a file go into embedded, which leaves the others free
        // for an added translation.
        app->bibles[code] = embeddedStore(files, code, app->refs.size());
        if (files.contains(embeddedFile(code))) app->embedded.push_back(code);
    }
    app->refreshAdded();
    return app;
}

// Hands out a shared owner, so the lock is needed only for the search in the map and the slow load
// can run outside it.
std::shared_ptr<const scripture> application::bible(std::string_view code) const {
    std::shared_lock lock(biblesMu);
    auto store = bibles.find(code);
    return store == bibles.end() ? nullptr : store->second;
}

// An added translation answers first, even with an empty voice, because it may have taken over a
// built-in code whose text is not embedded.
std::string application::voiceLanguage(std::string_view code) const {
    {
        std::shared_lock lock(biblesMu);
        for (const addedTranslation& t : added)
            if (t.code == code) return t.voice;
    }
    for (const auto& [known, language] : builtInVoiceLanguages)
        if (known == code) return std::string(language);
    return "";
}

// Brings the stores in line with the folder. The disk is read before the lock is taken, so readers
// don't wait for it. Added translations under an embedded code are dropped: the embedded text
// wins.
void application::refreshAdded() {
    std::vector<addedTranslation> now;
    for (addedTranslation& t : listAddedTranslations(dataDir))
        if (std::find(embedded.begin(), embedded.end(), t.code) == embedded.end()) now.push_back(std::move(t));
    std::unique_lock lock(biblesMu);
    auto has = [](const std::vector<addedTranslation>& list, const std::string& code) {
        return std::any_of(list.begin(), list.end(), [&](const addedTranslation& t) { return t.code == code; });
    };
    std::size_t chapterCount = refs.size();
    for (const addedTranslation& gone : added) {
        if (has(now, gone.code)) continue;
        // lookup returns bare pointers into a store, so a replaced store is kept here instead of
        // being freed under a reader.
        retired.push_back(bibles[gone.code]);
        // An emptied slot of the built-in list answers again as a text this build lacks.
        if (std::find(translationCodes.begin(), translationCodes.end(), gone.code) != translationCodes.end())
            bibles[gone.code] = embeddedStore(*files, gone.code, chapterCount);
        else
            bibles.erase(gone.code);
    }
    for (const addedTranslation& t : now) {
        // A code in both lists keeps its store, loaded or not; only its description is renewed.
        if (has(added, t.code)) continue;
        auto previous = bibles.find(t.code);
        if (previous != bibles.end()) retired.push_back(previous->second);
        // The folder and code are copied into the loader, which runs later, when the record t has
        // been moved away.
        bibles[t.code] = std::make_shared<scripture>([dir = dataDir, code = t.code, chapterCount] { return loadAddedTranslation(dir, code, chapterCount); });
    }
    added = std::move(now);
}

// Chapter faults are reported before translation faults, and no text is loaded for a chapter that
// doesn't exist.
result<const std::vector<verse>*> application::lookup(std::string_view code, std::string_view bookId, std::int64_t chapter) const {
    using answer = result<const std::vector<verse>*>;
    auto offset = offsets.find(bookId);
    if (offset == offsets.end() || chapter <= 0) return answer::failure(chapterNotFound);
    // Written as a subtraction so that a huge chapter number can't overflow.
    if (chapter > static_cast<std::int64_t>(refs.size()) - offset->second) return answer::failure(chapterNotFound);
    auto i = static_cast<std::size_t>(offset->second + chapter - 1);
    // With offsets 0 and 2, chapter 3 of the first book would be entry 2, which belongs to the
    // second book.
    if (refs[i].book != bookId) return answer::failure(chapterNotFound);
    auto store = this->bible(code);
    if (!store) return answer::failure(translationNotFound);
    const auto& bible = store->load();
    if (!bible) return answer::failure(cannotOpenTranslation);
    return &bible.value()->chapters()[i];
}
