// The portable host: catalogue and translation stores, the local web service and its API.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "added_translations.h"
#include "embedded.h"
#include "imports.h"
#include "records.h"
#include "reminders.h"
#include "result.h"
#include "speech.h"

// One translation in memory: chapters indexed like application::refs.
class translation {
public:
    explicit translation(std::vector<std::vector<verse>> chapters);
    const std::vector<std::vector<verse>>& chapters() const { return chapters_; }

    struct match {
        std::size_t chapter;  // index in refs
        const verse* found;
    };
    // Every verse whose normalised text holds the normalised query, in Bible order;
    // `collect` receives at most `limit` of them. Returns the total count.
    std::size_t search(std::string_view normalisedQuery, std::size_t limit, std::vector<match>& collect) const;
    // The same for verses whose normalised text holds every one of the normalised words, in any order.
    std::size_t searchAll(std::vector<std::string_view> words, std::size_t limit, std::vector<match>& collect) const;

    struct searchQuery {
        std::vector<std::string_view> words;  // normalised; a verse matches when it holds every one
        bool wholeWords = false;              // a word counts only with no letter, mark or digit on either side
        std::size_t firstChapter = 0;         // the chapters searched: indexes in refs, end excluded
        std::size_t endChapter = SIZE_MAX;
        std::size_t offset = 0;  // matches passed over before `collect` receives any
        std::size_t limit = 150;
    };
    // The matches of the query in Bible order: `collect` receives those after the first `offset`,
    // at most `limit`; `chapterTotals`, when given, gains one at each matching verse's chapter index.
    // Returns the number of all matches.
    std::size_t find(searchQuery query, std::vector<match>& collect, std::vector<std::size_t>* chapterTotals = nullptr) const;

private:
    struct searchIndex {
        std::unique_ptr<char[]> storage;
        std::string_view text;            // normalised verse texts, each followed by '\n'
        std::vector<std::size_t> starts;  // offset of each verse's text in `text`, then the end
        std::vector<match> verses;        // the verse at the same position
        std::vector<std::size_t> chapterStarts;  // position in `verses` of each chapter's first verse, then the end
    };
    const searchIndex& index() const;
    // The verse whose text holds `offset`, looking from verse `from` on.
    std::size_t verseAt(std::size_t offset, std::size_t from) const;

    std::vector<std::vector<verse>> chapters_;
    mutable std::once_flag indexOnce_;
    mutable searchIndex index_;
};

using translationLoader = std::function<result<std::shared_ptr<const translation>>()>;

// A translation store: runs its loader at most once; every caller gets that one result.
class scripture {
public:
    explicit scripture(translationLoader loader) : loader_(std::move(loader)) {}
    const result<std::shared_ptr<const translation>>& load() const;

private:
    translationLoader loader_;
    mutable std::once_flag once_;
    mutable std::unique_ptr<result<std::shared_ptr<const translation>>> result_;
};

class webServer;

struct application {
    std::vector<book> books;
    std::vector<reference> refs;
    std::map<std::string, std::int64_t, std::less<>> offsets;
    // The stores of the embedded translations, and of those added from files; changed only by
    // refreshAdded, under biblesMu. A store taken out stays in `retired`, for the verses lent out.
    std::map<std::string, std::shared_ptr<const scripture>, std::less<>> bibles;
    std::vector<addedTranslation> added;
    std::vector<std::shared_ptr<const scripture>> retired;
    mutable std::shared_mutex biblesMu;
    std::vector<std::string> embedded;  // the codes whose text is built in, in registration order
    std::string dataDir;
    std::mutex stateMu;
    speechEngine* speech = nullptr;
    reminderService* reminders = nullptr;
    translationImporter* importer = nullptr;

    const fileTree* files = nullptr;

    std::shared_ptr<const scripture> bible(std::string_view code) const;
    // The two-letter language of the voice that reads the translation aloud; "" for English.
    std::string voiceLanguage(std::string_view code) const;
    // Brings the added translations in line with the Translations folder (another process may
    // have added or removed one); an added code never takes the place of an embedded text.
    void refreshAdded();

    result<const std::vector<verse>*> lookup(std::string_view code, std::string_view bookId, std::int64_t chapter) const;

    // Starts the web service on a fresh loopback port behind a fresh secret prefix.
    result<std::unique_ptr<webServer>> start();
};

// The chapters a search scope names, as indexes in refs from `first` to `end` (excluded): "ot" and "nt"
// (the books of one testament), a book id ("PSA"), or two ids in catalogue order joined by "-" ("MAT-JHN").
struct chapterSpan {
    std::size_t first = 0;
    std::size_t end = 0;
};
std::optional<chapterSpan> searchScope(const application& app, std::string_view scope);

// The search answer as JSON text: {"hits":[...],"total":n}, followed by "books", the count in each
// book with matches in catalogue order, when `bookTotals` asks for it.
std::string searchAnswer(const application& app, const translation& bible, translation::searchQuery query, bool bookTotals);

// The embedded translation codes in the order they are registered.
extern const std::vector<std::string> translationCodes;

result<std::unique_ptr<application>> newApplication(std::string dataDir, speechEngine* speech, reminderService* reminders);
// The same over another file tree; tests use it to serve damaged data.
result<std::unique_ptr<application>> newApplication(std::string dataDir, speechEngine* speech, reminderService* reminders,
                                                    const fileTree& files);

// The state file in the data folder, and the start of its temporary names while it is saved.
inline constexpr const char* stateFile = "reading.json";
inline constexpr const char* stateTempPrefix = ".reading-";

// Writes the document text to reading.json atomically and durably.
result<void> saveState(const std::string& dataDir, std::string_view document);

class webServer {
public:
    virtual ~webServer() = default;
    virtual const std::string& baseAddress() const = 0;
    // Stops listening and cuts every open connection at once.
    virtual void close() = 0;
};
