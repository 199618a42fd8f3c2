// The translations routes: the translations present (built in and added), the SWORD Bibles of this
// computer not yet added, adding one from an uploaded file or an installed module, and removing one.
#include <rapidjson/document.h>

#include <algorithm>

#include "files.h"
#include "routes.h"
#include "server.h"

namespace {

// Answers the translation routes by building JSON text by hand from the application's list of
// added translations and its built-in codes. Both ways of adding, an uploaded file and an
// installed module, end in the importer's Add and share one answer function. The list is shared
// between requests, so it is read under a shared lock on biblesMu. Handlers refresh it before
// reading it and again after a change, so that an answer reflects the change. The assertion stops
// the build if the upload limit and the importer's limit drift apart.
static_assert(translationBodyLimit == maxSourceBytes, "the route takes what an import reads");
constexpr const char* notAdded = "This translation was not added from a file.";
constexpr const char* cannotRemove = "The translation could not be removed.";
constexpr const char* badModuleRequest = "Choose a SWORD Bible to add.";

// Writes one complete object with no comma around it, so the caller places the separators. The
// list and the answer to an add both use it and so have the same shape.
void appendAdded(std::string& out, const addedTranslation& t) {
    out += "{\"code\":";
    appendJSONString(out, t.code);
    out += ",\"added\":true,\"label\":";
    appendJSONString(out, t.label);
    out += ",\"language\":";
    appendJSONString(out, t.language);
    out += ",\"voice\":";
    appendJSONString(out, t.voice);
    out += ",\"copyright\":";
    appendJSONString(out, t.copyright);
    out += ",\"licence\":";
    appendJSONString(out, t.licence);
    out += ",\"attribution\":";
    appendJSON(out, t.attribution);
    out += ",\"format\":";
    appendJSONString(out, t.format);
    out += ",\"source\":";
    appendJSONString(out, t.source);
    out += ",\"books\":";
    appendJSON(out, t.books);
    out += ",\"leftOut\":";
    appendJSON(out, t.leftOut);
    out += ",\"verses\":";
    appendJSON(out, t.verses);
    out += '}';
}

// The answer to an add: the translation as the list shows it, or its one sentence.
void sendAdded(application& app, const result<addedTranslation>& added, httpResponse& res) {
    // Only the cannotAdd message counts as the server's failure and gives 500; other errors are
    // put down to the source and give 400.
    if (!added) return sendError(res, added.error(), added.error() == cannotAdd ? 500 : 400);
    app.refreshAdded();
    std::string out;
    appendAdded(out, added.value());
    sendJSONText(res, std::move(out));
}

// Matches on the module name kept as the source, since the code may differ from it. An uploaded
// file with the same source name does not count, because its format is not SWORD. Takes biblesMu
// itself, so the caller must not hold it already.
bool alreadyAdded(const application& app, const installedBible& module) {
    std::shared_lock lock(app.biblesMu);
    return std::any_of(app.added.begin(), app.added.end(), [&](const addedTranslation& t) { return t.format == "SWORD" && t.source == module.module; });
}

}  // namespace

void getTranslations(application& app, const httpRequest&, httpResponse& res) {
    app.refreshAdded();
    std::string out = "{\"translations\":[";
    bool first = true;
    std::shared_lock lock(app.biblesMu);
    for (const std::string& code : app.embedded) {
        // An added translation hides a built-in one with the same code, so a code is not listed
        // from both sides. With built-in a and b and added b, the answer holds a as built in, then
        // b as added.
        if (std::any_of(app.added.begin(), app.added.end(), [&](const addedTranslation& t) { return t.code == code; })) continue;
        out += first ? "{\"code\":" : ",{\"code\":";
        appendJSONString(out, code);
        out += ",\"added\":false}";
        first = false;
    }
    // The flag carries over from the first loop: if that wrote nothing, the first added entry
    // still goes out without a comma.
    for (const addedTranslation& t : app.added) {
        if (!first) out += ',';
        appendAdded(out, t);
        first = false;
    }
    out += "]}";
    sendJSONText(res, std::move(out));
}

void getInstalledTranslations(application& app, const httpRequest&, httpResponse& res) {
    std::vector<installedBible> modules;
    // Without an importer the answer is an empty list, not an error.
    if (app.importer) {
        auto installed = app.importer->Installed();
        if (!installed) return sendError(res, installed.error(), 500);
        modules = std::move(installed.value());
    }
    app.refreshAdded();
    std::string out = "{\"modules\":[";
    bool first = true;
    for (const installedBible& m : modules) {
        if (alreadyAdded(app, m)) continue;
        out += first ? "{\"module\":" : ",{\"module\":";
        appendJSONString(out, m.module);
        out += ",\"label\":";
        appendJSONString(out, m.label);
        out += ",\"language\":";
        appendJSONString(out, m.language);
        out += '}';
        first = false;
    }
    out += "]}";
    sendJSONText(res, std::move(out));
}

void putTranslation(application& app, const httpRequest& req, httpResponse& res) {
    auto body = req.readBody(translationBodyLimit);
    // A body past the limit arrives cut short, so this must come before any use of its text.
    if (!body.complete) return sendError(res, fileTooLarge, 413);
    if (body.text.empty()) return sendError(res, noBibleBooks, 400);
    if (!app.importer) return sendError(res, cannotAdd, 500);
    const std::string folder = translationsFolder(app.dataDir);
    if (!makePrivateFolder(folder)) return sendError(res, cannotAdd, 500);
    auto upload = writeTemporaryFile(folder, uploadTempPrefix, body.text);
    if (!upload) return sendError(res, cannotAdd, 500);
    // Lets go of this copy of the upload before the import reads the file.
    body.text = std::string();
    auto added = app.importer->Add({upload.value(), req.query("name"), "", req.query("slot")});
    // The temporary file goes before the result is looked at, so a refused import leaves none
    // behind either.
    removeFile(upload.value());
    sendAdded(app, added, res);
}

void addInstalledTranslation(application& app, const httpRequest& req, httpResponse& res) {
    auto body = req.readBody(moduleRequestBodyLimit);
    rapidjson::Document doc;
    doc.Parse(body.text.c_str(), body.text.size());
    // The order matters: RapidJSON's member access needs an object that has the member, and its
    // length a string.
    if (!body.complete || doc.HasParseError() || !doc.IsObject() || !doc.HasMember("module") || !doc["module"].IsString() ||
        doc["module"].GetStringLength() == 0)
        return sendError(res, badModuleRequest, 400);
    // The slot is optional; a missing one or one that is not a string becomes empty.
    std::string slot = doc.HasMember("slot") && doc["slot"].IsString() ? doc["slot"].GetString() : "";
    if (!app.importer) return sendError(res, cannotAdd, 500);
    sendAdded(app, app.importer->Add({"", "", doc["module"].GetString(), slot}), res);
}

void deleteTranslation(application& app, const httpRequest& req, httpResponse& res) {
    app.refreshAdded();
    std::string code = req.query("code");
    bool added;
    {
        // The lock ends with this block, before the removal and the second refresh.
        std::shared_lock lock(app.biblesMu);
        added = std::any_of(app.added.begin(), app.added.end(), [&](const addedTranslation& t) { return t.code == code; });
    }
    // A built-in code without an added translation, or no code at all, ends here with 404.
    if (!added) return sendError(res, notAdded, 404);
    if (!removeAddedTranslation(app.dataDir, code)) return sendError(res, cannotRemove, 500);
    app.refreshAdded();
    res.status = 204;
}
