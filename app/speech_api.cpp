// The read-aloud routes: status, start and stop of the speech engine.
#include "http.h"
#include "server.h"
#include "speech_request.h"

namespace {

constexpr const char* invalidRequest = "Invalid read-aloud request";
constexpr const char* verseNotFound = "Verse not found in this translation";

// The engine pointer may be null; the routes then still answer, with a default state.
speechState currentState(application& app) { return app.speech ? app.speech->State() : speechState{}; }

void sendState(httpResponse& res, const speechState& s) {
    std::string out = "{\"active\":";
    appendJSON(out, s.Active);
    out += ",\"verse\":";
    appendJSON(out, s.Verse);
    // The "error" member is left out altogether when there is no error text.
    if (!s.Error.empty()) {
        out += ",\"error\":";
        appendJSONString(out, s.Error);
    }
    out += '}';
    sendJSONText(res, std::move(out));
}

}  // namespace

void getSpeech(application& app, const httpRequest&, httpResponse& res) { sendState(res, currentState(app)); }

void startSpeech(application& app, const httpRequest& req, httpResponse& res) {
    auto request = decodeReadAloudRequest(req.readBody(speechBodyLimit).text);
    if (!request) return sendError(res, invalidRequest, 400);
    auto verses = app.lookup(request->translation, request->book, request->chapter);
    if (!verses) return sendError(res, verses.error(), 404);
    std::vector<verse> selection;
    // Verse 0 stands for the whole chapter and skips this search. A positive number selects the
    // first verse carrying it, compared by Number rather than by position in the list, and a
    // number that is not found gives 404 before the engine is touched.
    if (request->verse > 0) {
        for (const verse& v : *verses.value()) {
            if (v.Number != request->verse) continue;
            selection.push_back(v);
            break;
        }
        if (selection.empty()) return sendError(res, verseNotFound, 404);
    }
    const std::vector<verse>& spoken = request->verse == 0 ? *verses.value() : selection;
    // Start precedes the state query, so the reply describes the engine after the request. Without
    // an engine nothing is spoken, yet the reply is still a normal state.
    if (app.speech) app.speech->Start(spoken, static_cast<int>(request->rate), request->translation);
    sendState(res, currentState(app));
}

void stopSpeech(application& app, const httpRequest&, httpResponse& res) {
    // Stop is called without asking whether anything is being spoken.
    if (app.speech) app.speech->Stop();
    sendState(res, currentState(app));
}
