// The reader's routes: catalogue, chapter, search, and the stored reading state.
#include <algorithm>
#include <charconv>
#include <climits>
#include <optional>

#include "files.h"
#include "routes.h"
#include "server.h"
#include "text.h"

namespace {

// Turns query parameters into checked values, reads the shared application data and writes JSON
// answers. A search goes through getSearch, which checks the parameters, then searchScope for the
// chapter range and searchAnswer for the answer's text. The reading state takes its own path:
// putState parses, rewrites and checks a body, saveState replaces the file, and getState reads it
// back. Both handlers hold app.stateMu around the file access, since saveState takes no lock
// itself.
constexpr std::size_t maxQueryBytes = 240;
// Limits one answer, not the search: the total still counts further matches, and offset 150 asks
// for those after the first 150.
constexpr std::size_t maxHits = 150;
// Matters in "all" mode only, as a phrase is passed on as one entry. The number is also written
// out in tooManyWords, so the two must change together.
constexpr std::size_t maxWords = 12;

constexpr const char* badSearch = "Choose a translation and enter a search term";
constexpr const char* badMode = "Choose a valid search mode.";
constexpr const char* tooManyWords = "Enter no more than 12 words.";
constexpr const char* badOffset = "Choose a valid result offset.";
constexpr const char* badScope = "Choose a valid part of the Bible.";
constexpr const char* badCounts = "Choose valid result counts.";
constexpr const char* cannotOpenTranslation = "Could not open this translation";
constexpr const char* cannotOpenState = "Saved reading data could not be opened";
// The size named here goes with stateBodyLimit, 4194304 bytes, and has to follow it when that
// changes.
constexpr const char* stateNotObject = "Reading data must be a valid JSON object under 4 MB";
constexpr const char* stateNotSingle = "Reading data must contain only one JSON object";
constexpr const char* cannotSaveState = "Could not save reading data";

// Decimal with an optional sign; anything else is 0, and out-of-range values saturate.
std::int64_t chapterNumber(const std::string& text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return 0;
    std::uint64_t magnitude = 0;
    // from_chars takes no sign for an unsigned type, so "+-5" gives 0. On overflow it still moves
    // `end` past the whole run of digits, which lets the loop below tell an oversized number from
    // one with other text behind it.
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (end != digits.data() + digits.size() && error != std::errc::result_out_of_range) return 0;
    for (const char* p = end; p != digits.data() + digits.size(); ++p)
        if (*p < '0' || *p > '9') return 0;
    // The magnitude of "-9223372036854775808" is one above INT64_MAX, so it is answered here, and
    // INT64_MIN is its exact value. The negation below cannot overflow after this check.
    if (error == std::errc::result_out_of_range || magnitude > static_cast<std::uint64_t>(INT64_MAX))
        return negative ? INT64_MIN : INT64_MAX;
    return negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
}

// The words of a normalised query, which holds single spaces only between them.
std::vector<std::string_view> words(std::string_view query) {
    // The views point into the caller's text, which must outlive the list.
    std::vector<std::string_view> list;
    // For "god so", `from` goes 0, 4, 7: the last find gives npos, min turns that into the size 6,
    // and 7 ends the loop. An empty query would yield one empty word; getSearch refuses it
    // beforehand.
    for (std::size_t from = 0; from <= query.size();) {
        std::size_t space = std::min(query.find(' ', from), query.size());
        list.push_back(query.substr(from, space - from));
        from = space + 1;
    }
    return list;
}

// A whole number in decimal digits only; one past what a size holds reads as the largest.
std::optional<std::size_t> wholeNumber(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::size_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::size_t>(c - '0');
        // Comparing before multiplying keeps n from wrapping. Once at SIZE_MAX it stays there, but
        // the loop goes on, so a later non-digit still refuses the text.
        n = n > (SIZE_MAX - digit) / 10 ? SIZE_MAX : n * 10 + digit;
    }
    return n;
}

}  // namespace

std::optional<chapterSpan> searchScope(const application& app, std::string_view scope) {
    auto bookIndex = [&](std::string_view id) -> std::optional<std::size_t> {
        for (std::size_t b = 0; b < app.books.size(); ++b)
            if (app.books[b].id == id) return b;
        return std::nullopt;
    };
    // The chapters of the books from `first` to `last`, which follow one another in refs.
    auto span = [&](std::size_t first, std::size_t last) {
        auto begin = static_cast<std::size_t>(app.offsets.find(app.books[first].id)->second);
        // A negative chapter count is taken as 0. A last book at offset 40 with 28 chapters gives
        // the end 68, one past its last chapter.
        auto end = static_cast<std::size_t>(app.offsets.find(app.books[last].id)->second + std::max<std::int64_t>(app.books[last].chapters, 0));
        return chapterSpan{begin, std::max(begin, end)};
    };
    if (scope == "ot" || scope == "nt") {
        std::string_view testament = scope == "ot" ? "old" : "new";
        std::optional<std::size_t> first, last;
        for (std::size_t b = 0; b < app.books.size(); ++b)
            if (app.books[b].testament == testament) {
                // Only the outermost books are kept, so a testament's books must be adjacent in
                // the catalogue; any other book between them would be searched too.
                if (!first) first = b;
                last = b;
            }
        // A testament without books is a valid scope with no chapters, unlike an unknown id, which
        // gives nullopt and leads to a 400.
        if (!first) return chapterSpan{};
        return span(*first, *last);
    }
    // Without a dash, substr takes the whole text and both ends are the same book. Only the first
    // dash splits; "MAT-MAT" is accepted, and ids in reverse order are refused.
    std::size_t dash = scope.find('-');
    auto first = bookIndex(scope.substr(0, dash));
    auto last = dash == std::string_view::npos ? first : bookIndex(scope.substr(dash + 1));
    if (!first || !last || *last < *first) return std::nullopt;
    return span(*first, *last);
}

std::string searchAnswer(const application& app, const translation& bible, translation::searchQuery query, bool bookTotals) {
    std::vector<translation::match> hits;
    // find counts by chapter index, so there must be one slot for each entry of refs.
    std::vector<std::size_t> chapterTotals(bookTotals ? app.refs.size() : 0);
    std::size_t total = bible.find(std::move(query), hits, bookTotals ? &chapterTotals : nullptr);
    std::string out = "{\"hits\":[";
    for (std::size_t i = 0; i < hits.size(); ++i) {
        const reference& ref = app.refs[hits[i].chapter];
        if (i) out += ',';
        out += "{\"book\":";
        appendJSONString(out, ref.book);
        out += ",\"chapter\":";
        appendJSON(out, ref.chapter);
        out += ",\"number\":";
        appendJSON(out, hits[i].found->Number);
        out += ",\"text\":";
        appendJSONString(out, hits[i].found->Text);
        out += '}';
    }
    out += "],\"total\":";
    appendJSON(out, static_cast<std::int64_t>(total));
    if (bookTotals) {
        out += ",\"books\":[";
        // Books without matches are skipped, so the position in app.books cannot decide where a
        // comma goes.
        bool first = true;
        for (const book& b : app.books) {
            auto offset = app.offsets.find(b.id);
            std::size_t count = 0;
            // Adds up from the book's first chapter until refs names another book or ends;
            // b.chapters plays no part.
            for (auto c = static_cast<std::size_t>(offset->second); c < app.refs.size() && app.refs[c].book == b.id; ++c) count += chapterTotals[c];
            if (count == 0) continue;
            if (!first) out += ',';
            first = false;
            out += "{\"book\":";
            appendJSONString(out, b.id);
            out += ",\"total\":";
            appendJSON(out, static_cast<std::int64_t>(count));
            out += '}';
        }
        out += ']';
    }
    out += '}';
    return out;
}

void appendJSON(std::string& out, const verse& v) {
    out += "{\"number\":";
    appendJSON(out, v.Number);
    out += ",\"text\":";
    appendJSONString(out, v.Text);
    out += '}';
}

void appendJSON(std::string& out, const book& b) {
    out += "{\"id\":";
    appendJSONString(out, b.id);
    out += ",\"name\":";
    appendJSONString(out, b.name);
    out += ",\"chapters\":";
    appendJSON(out, b.chapters);
    out += ",\"testament\":";
    appendJSONString(out, b.testament);
    out += '}';
}

void getBooks(application& app, const httpRequest&, httpResponse& res) { sendJSON(res, app.books); }

void getChapter(application& app, const httpRequest& req, httpResponse& res) {
    // Text that is no number reaches lookup as chapter 0, so it gets no 400 of its own; a failed
    // lookup is a 404 with the lookup's message.
    auto verses = app.lookup(req.query("translation"), req.query("book"), chapterNumber(req.query("chapter")));
    if (!verses) return sendError(res, verses.error(), 404);
    sendJSON(res, *verses.value());
}

void getSearch(application& app, const httpRequest& req, httpResponse& res) {
    // "phrase", or no mode at all, is the search for the query as one piece of text.
    bool allWords = false;
    if (req.hasQuery("mode")) {
        std::string mode = req.query("mode");
        if (mode != "all" && mode != "phrase") return sendError(res, badMode, 400);
        allWords = mode == "all";
    }
    // Without these three the answer is the plain search's, byte for byte.
    bool wholeWords = req.hasQuery("words");
    if (wholeWords && req.query("words") != "whole") return sendError(res, badMode, 400);
    bool bookTotals = req.hasQuery("counts");
    if (bookTotals && req.query("counts") != "books") return sendError(res, badCounts, 400);
    // The search words are views into this string, so it must stay unchanged until searchAnswer
    // returns. The length limit below counts its normalised bytes, not what was typed.
    std::string query = normaliseForSearch(req.query("q"));
    // Holding this pointer keeps the store, and the result that `bible` refers to below, alive for
    // the whole request.
    auto store = app.bible(req.query("translation"));
    if (!store || query.empty() || query.size() > maxQueryBytes) return sendError(res, badSearch, 400);
    std::vector<std::string_view> wanted = allWords ? words(query) : std::vector<std::string_view>{query};
    if (wanted.size() > maxWords) return sendError(res, tooManyWords, 400);
    // A missing offset means 0, while one that is present but empty is refused by wholeNumber.
    std::optional<std::size_t> offset = req.hasQuery("offset") ? wholeNumber(req.query("offset")) : 0;
    if (!offset) return sendError(res, badOffset, 400);
    std::optional<chapterSpan> scope = chapterSpan{0, app.refs.size()};
    if (req.hasQuery("scope")) scope = searchScope(app, req.query("scope"));
    if (!scope) return sendError(res, badScope, 400);
    // Comes after the parameter checks, so a refused request does not set off the loader here.
    const auto& bible = store->load();
    if (!bible) return sendError(res, cannotOpenTranslation, 500);

    translation::searchQuery search;
    search.words = std::move(wanted);
    search.wholeWords = wholeWords;
    search.firstChapter = scope->first;
    search.endChapter = scope->end;
    search.offset = *offset;
    search.limit = maxHits;
    sendJSONText(res, searchAnswer(app, *bible.value(), std::move(search), bookTotals));
}

void getState(application& app, const httpRequest&, httpResponse& res) {
    std::lock_guard lock(app.stateMu);
    auto file = readFile(app.dataDir + "/" + stateFile);
    // Before anything has been saved, the page gets an empty object and not an error.
    if (!file.found) return sendJSONText(res, "{}");
    // compactJSON expects valid text, so this check has to come before it.
    if (!file.ok || !validJSON(file.text)) return sendError(res, cannotOpenState, 500);
    sendJSONText(res, compactJSON(file.text));
}

void putState(application& app, const httpRequest& req, httpResponse& res) {
    auto body = req.readBody(stateBodyLimit);
    auto parsed = parseObject(body.text, body.complete);
    if (!parsed.ok) return sendError(res, parsed.error == objectError::notAnObject ? stateNotObject : stateNotSingle, 400);
    // What goes to the disk is checked itself, so that nothing the next start cannot read is stored.
    std::string document = writeObject(parsed.members) + "\n";
    if (!validJSON(document)) return sendError(res, stateNotObject, 400);
    // Taken only after the body is read and checked, so a slow upload does not hold up other state
    // requests.
    std::lock_guard lock(app.stateMu);
    if (!saveState(app.dataDir, document)) return sendError(res, cannotSaveState, 500);
    res.status = 204;
}

result<void> saveState(const std::string& dataDir, std::string_view document) {
    // The folder has to exist before replaceFile can put the file there. putState answers with its
    // own message, not with either failure text.
    if (!makePrivateFolder(dataDir)) return result<void>::failure("could not create the data folder");
    return replaceFile(dataDir, stateFile, stateTempPrefix, document);
}
