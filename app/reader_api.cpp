// The reader's routes: catalogue, chapter, search, and the stored reading state.
#include <algorithm>
#include <charconv>
#include <climits>

#include "files.h"
#include "http.h"
#include "server.h"
#include "text.h"

namespace {

// Bytes of the normalised query, not characters, so an accented letter counts as two or more.
constexpr std::size_t maxQueryBytes = 240;
// Bounds the hits searchAll is asked to collect; the reported total comes from its return value
// instead.
constexpr std::size_t maxHits = 150;
constexpr std::size_t maxWords = 12;

constexpr const char* badSearch = "Choose a translation and enter a search term";
constexpr const char* badMode = "Choose a valid search mode.";
constexpr const char* tooManyWords = "Enter no more than 12 words.";
constexpr const char* cannotOpenTranslation = "Could not open this translation";
constexpr const char* cannotOpenState = "Saved reading data could not be opened";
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
    // A missing parameter and a lone sign both end here as 0.
    if (digits.empty()) return 0;
    std::uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    // from_chars stops at the first character that is not a digit, so "12a" leaves end at the "a"
    // and gives 0. An overflowing number is let through to the loop below, which still rejects
    // trailing junk after its digits.
    if (end != digits.data() + digits.size() && error != std::errc::result_out_of_range) return 0;
    for (const char* p = end; p != digits.data() + digits.size(); ++p)
        if (*p < '0' || *p > '9') return 0;
    // The magnitude is unsigned, so 9223372036854775808 parses without error but exceeds
    // INT64_MAX. With a minus sign it becomes INT64_MIN, which is its exact value; without one it
    // is clamped to INT64_MAX.
    if (error == std::errc::result_out_of_range || magnitude > static_cast<std::uint64_t>(INT64_MAX))
        return negative ? INT64_MIN : INT64_MAX;
    return negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
}

// The words of a normalised query, which holds single spaces only between them.
std::vector<std::string_view> words(std::string_view query) {
    // The views point into the caller's query, which must outlive them. For "a b" the first pass
    // takes "a" and moves from to 2; the second finds no space, takes "b" up to the size 3 and
    // sets from to 4, ending the loop. An empty query would yield one empty word, so getSearch
    // refuses it beforehand.
    std::vector<std::string_view> list;
    for (std::size_t from = 0; from <= query.size();) {
        std::size_t space = std::min(query.find(' ', from), query.size());
        list.push_back(query.substr(from, space - from));
        from = space + 1;
    }
    return list;
}

}  // namespace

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
    // A chapter that is absent or not a number reaches lookup as 0, and lookup's own error text
    // goes out with the 404.
    auto verses = app.lookup(req.query("translation"), req.query("book"), chapterNumber(req.query("chapter")));
    if (!verses) return sendError(res, verses.error(), 404);
    sendJSON(res, *verses.value());
}

void getSearch(application& app, const httpRequest& req, httpResponse& res) {
    // "phrase", or no mode at all, is the search for the query as one piece of text.
    bool allWords = false;
    // An unknown mode is refused rather than taken as a phrase search, and so is one that is
    // present but empty.
    if (req.hasQuery("mode")) {
        std::string mode = req.query("mode");
        if (mode != "all" && mode != "phrase") return sendError(res, badMode, 400);
        allWords = mode == "all";
    }
    // Normalising comes before the checks below, so a query of white space alone counts as empty
    // and runs of spaces do not use up the byte limit.
    std::string query = normaliseForSearch(req.query("q"));
    auto store = app.bibles.find(req.query("translation"));
    if (store == app.bibles.end() || query.empty() || query.size() > maxQueryBytes) return sendError(res, badSearch, 400);
    // A phrase is passed as a list of one, so both modes share the same search call. The views
    // refer to query, which stays unchanged until the function returns.
    std::vector<std::string_view> wanted = allWords ? words(query) : std::vector<std::string_view>{query};
    // Only the "all" mode can exceed this, and repeated words count each time: "the the" is two.
    if (wanted.size() > maxWords) return sendError(res, tooManyWords, 400);
    const auto& bible = store->second->load();
    if (!bible) return sendError(res, cannotOpenTranslation, 500);

    std::vector<translation::match> hits;
    std::size_t total = bible.value()->searchAll(std::move(wanted), maxHits, hits);
    std::string out = "{\"hits\":[";
    for (std::size_t i = 0; i < hits.size(); ++i) {
        // A hit's chapter is an index into app.refs, so refs must keep the same chapter order as
        // the loaded translation.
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
    out += '}';
    sendJSONText(res, std::move(out));
}

void getState(application& app, const httpRequest&, httpResponse& res) {
    // The same mutex putState holds while saving, so a read cannot overlap a save made through
    // that route.
    std::lock_guard lock(app.stateMu);
    auto file = readFile(app.dataDir + "/" + stateFile);
    // No file yet is a normal first start and reads as an empty object. A file that exists but
    // cannot be read or parsed is an error instead, so the page does not mistake damaged data for
    // an empty state.
    if (!file.found) return sendJSONText(res, "{}");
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
    // Taken only now, so that parsing and checking a large body does not hold up other requests
    // for the state.
    std::lock_guard lock(app.stateMu);
    if (!saveState(app.dataDir, document)) return sendError(res, cannotSaveState, 500);
    res.status = 204;
}

// Takes no lock itself; putState calls it with stateMu held. The folder comes first because the
// replacement is written inside it, and if that fails nothing is written.
result<void> saveState(const std::string& dataDir, std::string_view document) {
    if (!makePrivateFolder(dataDir)) return result<void>::failure("could not create the data folder");
    return replaceFile(dataDir, stateFile, stateTempPrefix, document);
}
