// The reader's routes: catalogue, chapter, search, and the stored reading state.
#include <cerrno>
#include <charconv>
#include <climits>
#include <filesystem>
#include <fstream>
#include <openssl/rand.h>
#include <sstream>

#include "files.h"
#include "http.h"
#include "server.h"
#include "text.h"

namespace {

constexpr std::size_t maxQueryBytes = 240;
constexpr std::size_t maxHits = 150;
constexpr std::size_t maxStateBytes = 4194304;
constexpr const char* stateFile = "reading.json";

constexpr const char* badSearch = "Choose a translation and enter a search term";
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
    if (digits.empty()) return 0;
    std::uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (end != digits.data() + digits.size() && error != std::errc::result_out_of_range) return 0;
    for (const char* p = end; p != digits.data() + digits.size(); ++p)
        if (*p < '0' || *p > '9') return 0;
    if (error == std::errc::result_out_of_range || magnitude > static_cast<std::uint64_t>(INT64_MAX))
        return negative ? INT64_MIN : INT64_MAX;
    return negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
}

std::string randomDigits() {
    std::uint32_t n = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&n), sizeof n);
    return std::to_string(n);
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

void getBooks(application& app, const httpRequest&, httplib::Response& res) { sendJSON(res, app.books); }

void getChapter(application& app, const httpRequest& req, httplib::Response& res) {
    auto verses = app.lookup(req.query("translation"), req.query("book"), chapterNumber(req.query("chapter")));
    if (!verses) return sendError(res, verses.error(), 404);
    sendJSON(res, *verses.value());
}

void getSearch(application& app, const httpRequest& req, httplib::Response& res) {
    std::string query = normaliseForSearch(req.query("q"));
    auto store = app.bibles.find(req.query("translation"));
    if (store == app.bibles.end() || query.empty() || query.size() > maxQueryBytes) return sendError(res, badSearch, 400);
    const auto& bible = store->second->load();
    if (!bible) return sendError(res, cannotOpenTranslation, 500);

    std::vector<translation::match> hits;
    std::size_t total = bible.value()->search(query, maxHits, hits);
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
    out += '}';
    sendJSONText(res, std::move(out));
}

void getState(application& app, const httpRequest&, httplib::Response& res) {
    std::lock_guard lock(app.stateMu);
    std::filesystem::path path = std::filesystem::path(app.dataDir) / stateFile;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) && !ec) return sendJSONText(res, "{}");
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    if (ec || !in || !validJSON(content.view())) return sendError(res, cannotOpenState, 500);
    sendJSONText(res, compactJSON(content.view()));
}

void putState(application& app, const httpRequest& req, httplib::Response& res) {
    auto body = req.readBody(maxStateBytes);
    auto parsed = parseObject(body.text, body.complete);
    if (!parsed.ok) return sendError(res, parsed.error == objectError::notAnObject ? stateNotObject : stateNotSingle, 400);
    std::lock_guard lock(app.stateMu);
    if (saveState(app.dataDir, parsed.members)) return sendError(res, cannotSaveState, 500);
    res.status = 204;
}

std::optional<std::string> saveState(const std::string& dataDir, const std::map<std::string, std::string>& document) {
    namespace fs = std::filesystem;
    if (!makePrivateFolder(dataDir)) return "could not create the data folder";
    fs::path temp;
    std::FILE* file = nullptr;
    for (int attempt = 0; attempt < 10000 && !file; ++attempt) {
        temp = fs::path(dataDir) / (".reading-" + randomDigits() + ".tmp");
        errno = 0;
        file = createNewFile(temp.string());
        if (!file && errno != EEXIST) break;
    }
    if (!file) return "could not create a temporary file";
    struct removeTemp {
        fs::path path;
        ~removeTemp() {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    } cleanup{temp};

    std::string text = writeObject(document) + "\n";
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    bool flushed = written && flushToDisk(file);
    bool closed = std::fclose(file) == 0;
    if (!written || !flushed || !closed) return "could not write the temporary file";
    std::error_code ec;
    fs::rename(temp, fs::path(dataDir) / stateFile, ec);
    if (ec) return "could not replace reading.json";
    return std::nullopt;
}
