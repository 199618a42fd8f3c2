// The read-aloud routes: status, start and stop of the speech engine.
#include <shared_mutex>

#include "routes.h"
#include "server.h"
#include "speech_request.h"

namespace {

constexpr const char* invalidRequest = "Invalid read-aloud request";
constexpr const char* verseNotFound = "Verse not found in this translation";

// A host without an engine gets a default speechState: not active, verse 0 and no error, so all
// three routes can still answer.
speechState currentState(application& app) { return app.speech ? app.speech->State() : speechState{}; }

// The state as JSON; `voiceless`, for the status alone, lists the translations no installed voice speaks.
void sendState(httpResponse& res, const speechState& s, const std::vector<std::string>* voiceless = nullptr) {
    std::string out = "{\"active\":";
    appendJSON(out, s.Active);
    out += ",\"verse\":";
    appendJSON(out, s.Verse);
    if (!s.Error.empty()) {
        out += ",\"error\":";
        appendJSONString(out, s.Error);
    }
    if (voiceless) {
        out += ",\"voiceless\":";
        appendJSON(out, *voiceless);
    }
    out += '}';
    sendJSONText(res, std::move(out));
}

}  // namespace

void getSpeech(application& app, const httpRequest&, httpResponse& res) {
    // Without an engine the reply has no voiceless member at all, which differs from the empty
    // list sent when every translation has a voice.
    if (!app.speech) return sendState(res, currentState(app));
    std::vector<std::string> voiceless;
    std::vector<std::string> codes = translationCodes;  // registration order, then the added ones
    {
        // The shared lock covers just the copying of codes from app.added; the engine is asked
        // about voices after it is released, so a slow HasVoice holds up no writer.
        std::shared_lock lock(app.biblesMu);
        for (const addedTranslation& t : app.added) codes.push_back(t.code);
    }
    for (const std::string& code : codes)
        if (!app.speech->HasVoice(app.voiceLanguage(code))) voiceless.push_back(code);
    sendState(res, currentState(app), &voiceless);
}

void startSpeech(application& app, const httpRequest& req, httpResponse& res) {
    auto request = decodeReadAloudRequest(req.readBody(speechBodyLimit).text);
    if (!request) return sendError(res, invalidRequest, 400);
    auto verses = app.lookup(request->translation, request->book, request->chapter);
    if (!verses) return sendError(res, verses.error(), 404);
    std::vector<verse> selection;
    // The decoder has refused negative verses, so what is left here is 0, for the whole chapter,
    // or one verse number to find.
    if (request->verse > 0) {
        for (const verse& v : *verses.value()) {
            if (v.Number != request->verse) continue;
            selection.push_back(v);
            break;
        }
        if (selection.empty()) return sendError(res, verseNotFound, 404);
    }
    // A reference, so a whole chapter is not copied; verses and selection must both stay alive
    // until Start returns.
    const std::vector<verse>& spoken = request->verse == 0 ? *verses.value() : selection;
    // The decoder limits rate to -3 to 3, so the narrowing cast loses nothing.
    if (app.speech) app.speech->Start(spoken, static_cast<int>(request->rate), app.voiceLanguage(request->translation));
    sendState(res, currentState(app));
}

void stopSpeech(application& app, const httpRequest&, httpResponse& res) {
    if (app.speech) app.speech->Stop();
    sendState(res, currentState(app));
}
