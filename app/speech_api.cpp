// The read-aloud routes: status, start and stop of the speech engine.
#include <rapidjson/document.h>

#include "http.h"
#include "server.h"

namespace {

constexpr std::size_t maxRequestBytes = 2048;
constexpr int slowestRate = -3, fastestRate = 3;
constexpr const char* invalidRequest = "Invalid read-aloud request";
constexpr const char* verseNotFound = "Verse not found in this translation";

struct readAloudRequest {
    std::string book;
    std::int64_t chapter = 0;
    std::string translation;
    std::int64_t verse = 0;
    std::int64_t rate = 0;
};

// The first JSON value of the text as a request; what follows it is not looked at. A null
// member counts as absent.
std::optional<readAloudRequest> decodeRequest(const std::string& text) {
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseStopWhenDoneFlag>(text.c_str());
    if (doc.HasParseError() || !doc.IsObject()) return std::nullopt;
    readAloudRequest r;
    for (const auto& m : doc.GetObject()) {
        std::string_view name(m.name.GetString(), m.name.GetStringLength());
        const auto& v = m.value;
        if (v.IsNull()) continue;
        auto text = [&](std::string& into) {
            if (!v.IsString()) return false;
            into.assign(v.GetString(), v.GetStringLength());
            return true;
        };
        auto number = [&](std::int64_t& into) {
            if (!v.IsInt64()) return false;
            into = v.GetInt64();
            return true;
        };
        bool ok = true;
        if (name == "book") ok = text(r.book);
        else if (name == "chapter") ok = number(r.chapter);
        else if (name == "translation") ok = text(r.translation);
        else if (name == "verse") ok = number(r.verse);
        else if (name == "rate") ok = number(r.rate);
        if (!ok) return std::nullopt;
    }
    return r;
}

speechState currentState(application& app) { return app.speech ? app.speech->State() : speechState{}; }

void sendState(httplib::Response& res, const speechState& s) {
    std::string out = "{\"active\":";
    appendJSON(out, s.Active);
    out += ",\"verse\":";
    appendJSON(out, s.Verse);
    if (!s.Error.empty()) {
        out += ",\"error\":";
        appendJSONString(out, s.Error);
    }
    out += '}';
    sendJSONText(res, std::move(out));
}

}  // namespace

void getSpeech(application& app, const httpRequest&, httplib::Response& res) { sendState(res, currentState(app)); }

void startSpeech(application& app, const httpRequest& req, httplib::Response& res) {
    auto request = decodeRequest(req.readBody(maxRequestBytes).text);
    if (!request || request->verse < 0 || request->rate < slowestRate || request->rate > fastestRate)
        return sendError(res, invalidRequest, 400);
    auto verses = app.lookup(request->translation, request->book, request->chapter);
    if (!verses) return sendError(res, verses.error(), 404);
    std::vector<verse> selection;
    if (request->verse > 0) {
        for (const verse& v : *verses.value()) {
            if (v.Number != request->verse) continue;
            selection.push_back(v);
            break;
        }
        if (selection.empty()) return sendError(res, verseNotFound, 404);
    }
    const std::vector<verse>& spoken = request->verse == 0 ? *verses.value() : selection;
    if (app.speech) app.speech->Start(spoken, static_cast<int>(request->rate), request->translation);
    sendState(res, currentState(app));
}

void stopSpeech(application& app, const httpRequest&, httplib::Response& res) {
    if (app.speech) app.speech->Stop();
    sendState(res, currentState(app));
}
